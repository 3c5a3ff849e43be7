// The program's configuration file: six fixed lines (BBS type, drop-file
// directory, BBS name, sysop name, locked baud rate, a reserved line), then
// keyword lines up to the first empty line. The door runtime has read lines
// 1-5 already; read_config reads the whole file again for the program's own
// settings and the BBS directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/dos_files.h"

inline constexpr size_t kLineBufferSize = 129;  // 128 characters and the terminator

inline constexpr int32_t kMostStrikes = 99;
inline constexpr int32_t kMostStrikeHours = 8760;  // a year

// The keyword settings.
struct VerifyConfig {
    int16_t conf = 0;       // CONF=: conference of the alert
    int16_t low = -1;       // LOW=: -1 takes lower_level + 1 of the system record
    int16_t high = -1;      // HIGH=: -1 takes upper_level - 1 of the system record
    int16_t ask_phone = 1;  // ASKPHONE=
    int16_t ask_birth = 1;  // ASKBIRTH=
    int16_t hangup = 0;     // HANGUP=
    int16_t level = 0;      // LEVEL=: 0 leaves the caller's level alone
    int16_t percent = 10;   // PERCENT=
    // Beyond the door's classic settings, each off unless given:
    bool strikes_given = false;  // a STRIKES= line was read
    int32_t strikes = 0;         // STRIKES=: strikes within the window that fail the user
    int32_t strike_hours = 24;   // STRIKEHOURS=: the window
    bool phone_whole = false;    // PHONE=WHOLE: every digit of the number on file
    int16_t otp_enrol = 0;       // OTPENROL=: a caller who passes may set up an app
};
extern VerifyConfig verify_config;

// LOG=: the file every run appends its line to (a DOS or host path); empty:
// nothing is logged. A value longer than 80 characters is not cut into
// another path: log_file stays empty and log_value_length keeps its length,
// so that the run can say why nothing is logged.
inline constexpr size_t kLogFileSize = 81;
extern char log_file[kLogFileSize];
extern size_t log_value_length;

// STRIKEFILE=: the strike file (a DOS path), wanted with STRIKES=.
extern char strike_file[kLogFileSize];

// OTP=: the one-time-code users file (a DOS or host path); empty: no code
// is asked.
extern char otp_file[kLogFileSize];

// The subsystem's one line buffer: configuration lines, the caller's name
// during the look-up, each alert line while it is composed.
extern char line_buffer[kLineBufferSize];

// Fills verify_config and bbs_dir from the file; problems go to
// config_problem.
void read_config(const char* file_name);

// LOG= and NODE1= alone, before the runtime starts (the log must know the
// board's files even when the run ends early): the file's keyword section
// read quietly (nothing reported, every other setting untouched).
void read_log_keyword(const char* file_name);

// One line into `destination`, cut to its first n - 1 characters (the rest of
// a longer line is skipped, never read as the next line), trailing line
// ends, blanks and tabs removed. At end of file: with a label, the
// missing-line problem is reported and `destination` kept; without one,
// `destination` becomes empty.
void read_config_line(pc::DosFile* file, int n, char* destination, const char* label);

// Takes one keyword line into verify_config or bbs_dir; a line that is no
// keyword changes nothing.
void apply_config_keyword(const char* line);
