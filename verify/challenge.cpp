/*
 * Decides whether a caller is questioned and puts the questions. The level is checked against the
 * band first, then one draw, seeded from the clock, against the percentage; a caller who drops out
 * at either leaves with that outcome in run_record. Otherwise the user record is read once and ask
 * compares up to three answers with each field wanted. A failure goes to fail_caller, and
 * run_status then decides whether the next question and the closing message still follow.
 */
#include "verify/challenge.h"

#include <cstring>

#include "bbsdata/files.h"
#include "door/colors.h"
#include "door/output.h"
#include "door/session.h"
#include "pc/dos.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/record_text.h"
#include "verify/run_status.h"
#include "verify/verdict.h"

char answers[kTries][kAnswerSize] = {};

namespace {

constexpr size_t kPhoneKeptLength = 12;  // a number of this length is compared on 10
constexpr size_t kPhoneComparedLength = 10;

// One kind of question as data, so that ask can serve them all; reason is what fail_caller is
// given when every try was wrong.
struct Question {
    const char* asked;  // as the log names it
    const char* prompt;
    const char* mask;
    bool (*passes)(const char* answer, const char* on_file);
    const char* reason;
};

constexpr Question kPhoneQuestion = {"the phone number", "Enter your phone number", "999-999-9999",
                                     phone_answer_passes,
                                     "failed to enter the correct phone number"};
constexpr Question kBirthdateQuestion = {"the birthdate", "Enter your birthdate", "99/99/99",
                                         birthdate_answer_passes,
                                         "failed to enter the correct birthdate"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_since_1970(int year, int month, int day) {
    // January and February count as the end of the year before, which puts the leap day last. For
    // 1970-01-01 the year is 1969, era 4, year 369 of it and day 306, giving 584388 + 135080 -
    // 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return int64_t{era} * 146097 + day_of_era - 719468;
}

// Up to three tries; true when one passed. The answers go to slots 0, 1, 2.
bool ask(const Question& question, const char* on_file) {
    run_record.question = question.asked;
    for (char(&answer)[kAnswerSize] : answers) {
        masked_input(question.prompt, question.mask, answer, true);
        // Returning early leaves the later slots as they were; only a failed question has filled
        // all three itself.
        if (question.passes(answer, on_file)) return true;
    }
    return false;
}

}  // namespace

bool in_band(int16_t level, int16_t low, int16_t high) {
    return level >= low && level <= high;
}

bool draw_selects(int draw, int16_t percent) {
    // The division rounds down: with 10 percent, draw 3276 gives 9 and is selected, while 3277
    // gives 10 and is not.
    const int32_t share = (int32_t{100} * draw) / 32768;
    return share < percent;
}

uint32_t clock_seed() {
    const pc::DosDate date = pc::dos_getdate();
    const pc::DosTime time = pc::dos_gettime();
    const int64_t seconds = days_since_1970(date.year, date.month, date.day) * 86400 +
                            int64_t{time.hour} * 3600 + int64_t{time.minute} * 60 + time.second;
    // The seed starts over every 65536 seconds, a little over 18 hours.
    return static_cast<uint32_t>(seconds) & 0xFFFF;
}

bool phone_answer_passes(const char* answer, const char* on_file) {
    if (std::strcmp(answer, on_file) == 0) return true;
    // Only the length on file is tested. An answer of 10 characters can pass, but a shorter one
    // differs at its terminator.
    return std::strlen(on_file) == kPhoneKeptLength &&
           std::strncmp(answer, on_file, kPhoneComparedLength) == 0;
}

bool birthdate_answer_passes(const char* answer, const char* on_file) {
    return std::strcmp(answer, on_file) == 0;
}

void challenge_caller() {
    if (!in_band(door_session.security_level, verify_config.low, verify_config.high)) {
        run_record.outcome = RunOutcome::not_in_band;
        return;
    }
    ClassicRandom random(clock_seed());
    if (!draw_selects(random.draw(), verify_config.percent)) {
        run_record.outcome = RunOutcome::not_drawn;
        return;
    }

    door_color(kYellow, kBlack);
    door_printf("\nCongratulations!  You have been randomly selected by the BBS Warden.\n");
    const bool both = verify_config.ask_phone != 0 && verify_config.ask_birth != 0;
    door_printf("In order to continue your login, I need to ask you a %s.\n",
                both ? "couple of questions" : "question");

    // Both questions take their field from this one record, so it must be read before either.
    users_dat.read_record(caller_record);
    char on_file[kAnswerSize];
    if (verify_config.ask_phone != 0) {
        record_text(on_file, users_dat.record.phone_number);
        if (!ask(kPhoneQuestion, on_file)) fail_caller(kPhoneQuestion.reason, on_file);
    }
    // A caller who failed on the phone number is not asked for the birthdate once run_status has
    // left STATUS_OK.
    if (run_status == STATUS_OK && verify_config.ask_birth != 0) {
        record_text(on_file, users_dat.record.birthdate);
        if (!ask(kBirthdateQuestion, on_file)) fail_caller(kBirthdateQuestion.reason, on_file);
    }
    if (run_status == STATUS_OK) {
        run_record.outcome = RunOutcome::passed;
        door_color(kGreen, kBlack);
        door_printf("\nCorrect!\n");
        door_color(kYellow, kBlack);
    }
}
