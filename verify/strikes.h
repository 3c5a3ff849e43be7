// Strikes that outlive a call (STRIKES=, STRIKEHOURS=, STRIKEFILE=). Every
// wrong answer to a question, and a question left open when the call ends
// (carrier lost, the BBS's hang-up signal, the time limit, the keyboard
// time-out), is a strike against the caller's user record in the strike
// file (bbsdata/strikes.h), which every node that names it shares. A caller
// with a strike in the last STRIKEHOURS hours is asked whatever the band and
// the draw say; STRIKES strikes in the window carry out the failure verdict
// at once, also from the exit path of a call that ended at a question, and
// before the first question of a call that finds them on file.
// Passing every question clears them, and so does the verdict (its alert
// lists them). Without STRIKES= none of this does anything.
//
// A question takes part with three calls around each try:
//
//   strike_question_open("the code", reason, expected);  // before the prompt
//   masked_input(...);
//   strike_question_closed();                             // an answer came
//   if (!passes && strike_wrong_answer(answer)) { the verdict, at once }
//
// (challenge.cpp's ask() makes them for each question it asks).
#pragma once

#include <cstddef>
#include <string>

// STRIKES= is given (and, the run going on, valid).
[[nodiscard]] bool strikes_kept();

// After the look-up: the caller's strikes read from the strike file
// (created when missing); from now on a question open when the run ends is
// a strike. A file that cannot be opened or read ends the run as a data
// file does ("Unable to open: %s").
void load_caller_strikes();
// The caller has a strike within the window: asked whatever band and draw say.
[[nodiscard]] bool caller_has_strikes();
// The caller's strikes within the window are already at STRIKES (a run cut
// short before its verdict, or a verdict whose alert was not posted, left
// them): the verdict is due before anything is asked.
[[nodiscard]] bool caller_strikes_at_limit();
// The newest of the caller's strikes within the window is at `question`
// (as strike_question_open names it).
[[nodiscard]] bool newest_strike_is_at(const char* question);

// The question about to be asked: its name as the log and the alert show it
// ("the phone number", at most 23 characters kept), the verdict's reason
// and the value on file for the alert. The texts are copied.
void strike_question_open(const char* question, const char* reason, const char* expected);
// An answer to the open question came: the end of the call is no strike now.
void strike_question_closed();
// `typed`, a wrong answer to the last question opened, is a strike; true
// when the caller's strikes in the window have now reached STRIKES, so the
// verdict is due. A strike file that cannot be written ends the run as a
// data file does.
[[nodiscard]] bool strike_wrong_answer(const char* typed);

// The caller's strikes gone (every question passed, or the verdict given).
void clear_caller_strikes();

// The alert's list of the caller's strikes in the window, appended to
// `text`: "Strikes: 2 of 3 within 24 hours:" and a line for each, "  <time>
// node <n>, <question>: '<typed>'" (outside text shown as \xNN). Nothing
// without STRIKES=.
void append_strike_list(char* text, size_t size);

// For the log: "2 strikes of 5", the caller's strikes in the window as the
// run leaves them; empty without STRIKES= or before the look-up.
[[nodiscard]] std::string strikes_left_text();

// Back to the state before a run (for tests).
void strikes_reset();
