// What the run has come to: the one-byte run status that decides each later
// step, the hang-up and the exit code; the record of the outcome that the
// sysop's log reports; and the one report of configuration and look-up
// problems.
#pragma once

#include <cstddef>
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

enum class RunOutcome : uint8_t {
    unfinished,   // nothing decided yet (or a problem, see RunRecord::problem)
    not_in_band,  // the level lies outside LOW= to HIGH=
    not_drawn,    // in the band, not picked by the draw
    passed,
    failed,
    not_found,  // in neither USERS.IDX nor ALIAS.IDX
};

// What the run noted as it went, for the sysop's log.
struct RunRecord {
    RunOutcome outcome = RunOutcome::unfinished;
    const char* question = nullptr;  // "the phone number", "the birthdate", "the code" while asked
    int wrong_answers = 0;           // answers that did not pass, of every question asked
    bool level_set = false;
    bool app_set_up = false;   // the caller set up an authenticator app (OTPENROL=)
    int32_t alert_number = 0;  // the alert's message number; 0: none posted
    static constexpr size_t kProblemSize = 160;
    char problem[kProblemSize] = {};  // the first problem reported, without bullet and bells
    uint32_t started_ms = 0;
};
extern RunRecord run_record;

// Prints the problem on the local console only, shows the caller the fixed
// problem line and sets run_status to STATUS_CONFIG_PROBLEM. Never ends the
// process.
void config_problem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keeps `message` as the run's problem unless one is kept already.
void note_run_problem(const char* message);
