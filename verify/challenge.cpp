/*
 * Decides whether this caller is questioned and puts the questions. challenge_caller loads the
 * strikes, filters by band and draw, reads the user record and then runs each enabled question
 * through ask, which compares the answer by way of the Question's own rule. run_status is the
 * shared gate: each later step runs only while it is STATUS_OK, and run_record collects the
 * outcome for the rest of the run.
 */
#include "verify/challenge.h"

#include <cstring>

#include "bbsdata/files.h"
#include "bbsdata/strikes.h"
#include "door/colors.h"
#include "door/output.h"
#include "door/session.h"
#include "pc/dos.h"
#include "pc/text.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/otp_question.h"
#include "verify/record_text.h"
#include "verify/run_status.h"
#include "verify/strikes.h"
#include "verify/verdict.h"

// The slots are shared by all questions and refilled from slot 0, so only as many as the current
// question took tries belong to it.
char answers[kTries][kAnswerSize] = {};

namespace {

// "555-123-4567" has 12 characters with its hyphens; the first 10 are "555-123-45", so the last
// two digits are not compared.
constexpr size_t kPhoneKeptLength = 12;  // a number of this length is compared on 10
constexpr size_t kPhoneComparedLength = 10;

// Everything that differs between questions sits here, so ask can treat them alike.
struct Question {
    const char* asked;  // as the log names it
    const char* prompt;
    const char* mask;
    bool (*passes)(const char* answer, const char* on_file);
    const char* reason;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The rule is chosen when an answer is judged, because the constant question below exists before
// PHONE= has been read.
bool phone_passes(const char* answer, const char* on_file) {
    return verify_config.phone_whole ? whole_phone_answer_passes(answer, on_file)
                                     : phone_answer_passes(answer, on_file);
}

constexpr Question kPhoneQuestion = {"the phone number", "Enter your phone number", "999-999-9999",
                                     phone_passes, "failed to enter the correct phone number"};
constexpr Question kBirthdateQuestion = {"the birthdate", "Enter your birthdate", "99/99/99",
                                         birthdate_answer_passes,
                                         "failed to enter the correct birthdate"};
constexpr Question kCodeQuestion = {
    "the code", "Enter the 6-digit code from your authenticator app:", "999999", code_answer_passes,
    "failed to enter the correct code from the authenticator app"};

// Up to three tries, the answers in slots 0, 1, 2, each wrong one a strike;
// a failed question goes to fail_caller with the tries it took.
bool ask(const Question& question, const char* on_file) {
    run_record.question = question.asked;
    int tries = 0;
    for (char(&answer)[kAnswerSize] : answers) {
        // The open and closed calls bracket only the wait for input; the answer is judged after
        // the question is closed.
        strike_question_open(question.asked, question.reason, on_file);
        masked_input(question.prompt, question.mask, answer, true);
        strike_question_closed();
        ++tries;
        if (question.passes(answer, on_file)) return true;
        ++run_record.wrong_answers;
        // A true result ends the question early, so the tries passed on below run from 1 to 3:
        // with STRIKES=3 and two strikes counted already, the first wrong answer ends it at 1.
        if (strike_wrong_answer(answer)) break;
    }
    fail_caller(question.reason, on_file, tries);
    return false;
}

// The value on file that `question` compares with, into `on_file`.
void value_on_file(const Question& question, char (&on_file)[kAnswerSize]) {
    // Questions are told apart by address, not content, so callers must pass one of the three
    // constants; a copy would fall through to the code branch.
    if (&question == &kPhoneQuestion) {
        record_text(on_file, users_dat.record.phone_number);
    } else if (&question == &kBirthdateQuestion) {
        record_text(on_file, users_dat.record.birthdate);
    } else {
        pc::copy_text(on_file, kCodeOnFile);
    }
}

// Strikes already at STRIKES when the call begins bring the verdict before
// anything is asked, for the question of the newest strike (the phone
// number when none names another); the alert lists them.
void fail_at_strike_limit() {
    const Question* question = &kPhoneQuestion;
    // The phone number is the fallback. The match is on the `asked` text, so rewording it also
    // changes which strikes are recognised.
    for (const Question* other : {&kBirthdateQuestion, &kCodeQuestion}) {
        if (newest_strike_is_at(other->asked)) question = other;
    }
    run_record.question = question->asked;
    char on_file[kAnswerSize];
    value_on_file(*question, on_file);
    // Zero tries, since this call asked nothing.
    fail_caller(question->reason, on_file, 0);
}

}  // namespace

bool in_band(int16_t level, int16_t low, int16_t high) {
    // Limits the wrong way round, such as 9 to 1, hold no level at all.
    return level >= low && level <= high;
}

bool draw_selects(int draw, int16_t percent) {
    // The division drops the fraction, so share runs from 0 to 99: draw 3276 gives 327600 / 32768
    // = 9 and is selected at 10 percent, draw 3277 gives 10 and is not. A percent of 100 or more
    // selects every draw, 0 or less none.
    const int32_t share = (int32_t{100} * draw) / 32768;
    return share < percent;
}

uint32_t clock_seed() {
    const pc::DosDate date = pc::dos_getdate();
    const pc::DosTime time = pc::dos_gettime();
    return local_clock_seconds(date, time) & 0xFFFF;
}

bool phone_answer_passes(const char* answer, const char* on_file) {
    if (std::strcmp(answer, on_file) == 0) return true;
    // Any other length on file needs the exact match above. A shorter answer fails by itself,
    // because strncmp meets its terminator within the 10 characters.
    return std::strlen(on_file) == kPhoneKeptLength &&
           std::strncmp(answer, on_file, kPhoneComparedLength) == 0;
}

bool whole_phone_answer_passes(const char* answer, const char* on_file) {
    for (;;) {
        while (*answer != '\0' && !is_digit(*answer)) ++answer;
        while (*on_file != '\0' && !is_digit(*on_file)) ++on_file;
        // Both pointers now stand on a digit or the terminator. If one text runs out of digits
        // first, its terminator differs from the other's digit, so the end test below is reached
        // only when both end together.
        if (*answer != *on_file) return false;
        if (*answer == '\0') return true;
        ++answer;
        ++on_file;
    }
}

bool birthdate_answer_passes(const char* answer, const char* on_file) {
    return std::strcmp(answer, on_file) == 0;
}

void challenge_caller() {
    // Must come first: the strike tests below depend on what is loaded here.
    load_caller_strikes();
    // A caller with a strike is asked, whatever band and draw would say.
    const bool struck = caller_has_strikes();
    if (!struck && !in_band(door_session.security_level, verify_config.low, verify_config.high)) {
        run_record.outcome = RunOutcome::not_in_band;
        return;
    }
    if (!struck) {
        ClassicRandom random(clock_seed());
        if (!draw_selects(random.draw(), verify_config.percent)) {
            run_record.outcome = RunOutcome::not_drawn;
            return;
        }
    }

    // Settled before the announcement, because the wording depends on the number of questions and
    // a run stopped here should announce none.
    const bool code_asked = code_asked_of_caller() == CodeAsked::yes;
    if (run_status != STATUS_OK) return;
    door_color(kYellow, kBlack);
    door_printf("\nCongratulations!  You have been randomly selected by the BBS Warden.\n");
    const int questions = (verify_config.ask_phone != 0 ? 1 : 0) +
                          (verify_config.ask_birth != 0 ? 1 : 0) + (code_asked ? 1 : 0);
    door_printf("In order to continue your login, I need to ask you a %s.\n",
                questions >= 2 ? "couple of questions" : "question");

    // Both the strike-limit verdict and value_on_file take their values from this record, so it is
    // read ahead of them.
    users_dat.read_record(caller_record);
    if (caller_strikes_at_limit()) {
        fail_at_strike_limit();
        return;
    }
    char on_file[kAnswerSize];
    // The result of ask is dropped on purpose: the later steps look at run_status to learn whether
    // to go on.
    if (verify_config.ask_phone != 0) {
        value_on_file(kPhoneQuestion, on_file);
        (void)ask(kPhoneQuestion, on_file);
    }
    if (run_status == STATUS_OK && verify_config.ask_birth != 0) {
        value_on_file(kBirthdateQuestion, on_file);
        (void)ask(kBirthdateQuestion, on_file);
    }
    if (run_status == STATUS_OK && code_asked) {
        value_on_file(kCodeQuestion, on_file);
        (void)ask(kCodeQuestion, on_file);
    }
    // Strikes are cleared only after every enabled question has passed, not after each one.
    if (run_status == STATUS_OK) {
        clear_caller_strikes();
        run_record.outcome = RunOutcome::passed;
        door_color(kGreen, kBlack);
        door_printf("\nCorrect!\n");
        door_color(kYellow, kBlack);
        offer_code_enrolment();
    }
}
