// The code from the caller's authenticator app (OTP=): a picked caller who
// has a line in the users file (bbsdata/otp_users.h) is asked, after the
// birthdate, for the app's current 6-digit code. A code of the step now, or
// one step (30 seconds) early or late, passes once: accepting it records
// its step in the caller's line under the file's lock, and a code of that
// step or an earlier one is refused from then on, on every node. With
// OTPENROL=Y a caller who passes and has no line may set an app up.
#pragma once

// The caller's place in the users file, looked up before the questions.
enum class CodeAsked {
    no,   // no OTP=, or the caller has no line
    yes,  // the caller has a line: the code is asked
};

// Looks the caller up in the users file. A file that cannot be read, or a
// line of the caller that is no 30-second 6-digit code, is a configuration
// problem (the caller is not let through without the code).
[[nodiscard]] CodeAsked code_asked_of_caller();

// The code question's test of one answer; the second argument is unused.
[[nodiscard]] bool code_answer_passes(const char* answer, const char* unused);

// What the verdict's alert shows for the value on file: never the secret.
inline constexpr char kCodeOnFile[] = "the current code of the caller's authenticator app";

// OTPENROL=: for a caller who passed and has no line, the offer to set up
// an app, and the setting-up: the key as a QR code on the caller's screen
// and in base32, and the app's current code asked (three tries) before the
// caller's line is written. Changes neither the verdict nor the exit code.
void offer_code_enrolment();

// Back to the state before a run (for tests).
void otp_question_reset();
