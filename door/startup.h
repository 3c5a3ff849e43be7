// Door start-up and shutdown: door_start brings the machine, the caller's
// facts and the serial port into a known state before the program runs;
// door_finish, its exit handler, tidies up however the program ends.
#pragma once

// Runs once, before any other door operation. A start-up error (configuration,
// drop file, nonstandard IRQ) prints its message and ends the program with
// exit code 1, leaving the screen and the serial port as they were.
void door_start(int argc, char** argv);

// The exit handler: resets the colours on both sides, lets the caller's
// terminal settle, closes the serial port (without hanging up) and blanks the
// local screen.
void door_finish();
