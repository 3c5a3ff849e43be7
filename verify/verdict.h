// The failure verdict: the caller told, the level optionally set, the
// disconnection decided, and the alert posted to the sysop.
#pragma once

#include <cstddef>

inline constexpr size_t kAlertSize = 40000;
inline constexpr char kAlertSubject[] = "Login Validation Failure!";

inline constexpr int kAlertAnswers = 3;

// For the caller in caller_record who answered one question wrongly three
// times (the answers); `expected` is the value on file. `tries`: the
// answers of this call to show, fewer when the strikes (verify/strikes.h)
// brought the verdict sooner. The caller's strikes are cleared afterwards.
void fail_caller(const char* reason, const char* expected, int tries = kAlertAnswers);

// The alert text into `text` (size bytes, NUL-terminated): the header line,
// who failed and why, the answers under each other (`tries` of them, none
// for 0), the strikes with STRIKES=, the value on file. Each line ends in a
// carriage return; an empty line is a blank. Each line is formatted in
// line_buffer first; an answer shows at most 60 characters (the masks give
// 12).
void compose_alert(char* text, size_t size, const char* name, int record, const char* reason,
                   const char* expected, int tries = kAlertAnswers);
