/*
 * Defines the start-up error hook, null until a program sets it.
 */
#include "door/problem_hook.h"

DoorProblemHook door_problem_hook = nullptr;
