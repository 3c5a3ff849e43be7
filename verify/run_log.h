// The sysop's log (LOG=): every run appends one line, whatever its end,
//
//   2026-12-26 00:27:13 node 1 Jane Doe #2 level 10: failed the phone number;
//   level set to 5; hung up; alert 1 in conference 1 (34 s)
//
// (one line): the local date and time, the node and the caller's name as
// looked up (control and non-ASCII bytes as \xNN), the record number (-1
// until found) and the level before the check, what happened, the seconds
// the run took. The run notes its outcome here as it goes; the line is
// composed and written by an exit handler, so runs that the runtime ends from
// inside a wait (lost carrier, time-outs, the BBS's signals, F9) and
// start-up and data-file errors are logged too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "verify/run_status.h"

// Notes the run's start, reads LOG= from the configuration file (so runs
// that end before read_config are logged too) and arms the exit handler that
// writes the line. Sets the runtime's and the data layer's problem hooks.
void run_log_start(const char* config_file_name);

// The line for the run as recorded so far, ended by a line feed.
[[nodiscard]] std::string run_log_line();

// Appends the line to LOG= (when given) at most once a run; a log that
// cannot be opened or written is named once on the console, nothing else
// changes.
void run_log_write();

// Back to the state before a run (for tests).
void run_log_reset();
