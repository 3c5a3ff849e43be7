// The door runtime's report of a start-up error to the program above it:
// every file of the runtime that ends the run at start-up tells the hook
// first. A file of its own, below its users, so that they need not include
// each other for it.
#pragma once

// Told the message of a start-up error just before the run ends, so the
// program above can record it (unset: nobody is told).
using DoorProblemHook = void (*)(const char* message);
extern DoorProblemHook door_problem_hook;
