// The program's run sequence: the banner, and the sequence itself from
// command line to exit code.
#pragma once

#include <cstdint>

#include "verify/run_status.h"

inline constexpr char kProductTitle[] = "Doorward 10.0";
static_assert(sizeof kProductTitle == 14);

// Exit codes of the process.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNoConfigName = 2;

// The product title and the two credit lines on a cleared screen.
void show_banner();

// The whole run on a booted machine: door start-up, banner, configuration,
// data files, greeting, look-up, challenge and hang-up. Returns the exit code
// (the runtime itself ends the process on its own start-up errors, lost
// carrier, time-outs and the sysop's quit key).
[[nodiscard]] int doorward_run(int argc, char** argv);

// The exit code for run_status at the end of the run.
[[nodiscard]] int exit_code_for(RunStatus status);

// Back to the state before a run: run status, configuration, look-up and
// answers (for tests, fuzz targets and benchmarks).
void verify_reset();
