// The program's run sequence: the run status that carries the outcome from
// step to step, the one report of configuration and look-up problems, the
// banner, and the sequence itself from command line to exit code.
#pragma once

#include <cstdint>

// The outcome of the run so far; it decides each later step, the hang-up and
// the exit code.
enum RunStatus : uint8_t {
    STATUS_CONFIG_PROBLEM = 0,  // a problem was reported; no further step runs
    STATUS_OK = 1,              // passed so far, or not selected
    STATUS_FAILED = 2,          // failed a question, stays connected
    STATUS_DISCONNECT = 3,      // failed a question, to be disconnected
};
extern RunStatus run_status;

inline constexpr char kProductTitle[] = "Doorward 10.0";
static_assert(sizeof kProductTitle == 14);

// Exit codes of the process.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNoConfigName = 2;

// Prints the problem on the local console only, shows the caller the fixed
// problem line and sets run_status to STATUS_CONFIG_PROBLEM. Never ends the
// process.
void config_problem(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
