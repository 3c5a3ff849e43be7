// The selection (band, draw, percentage) and the answer comparisons.
#include "verify/challenge.h"

#include <gtest/gtest.h>

#include <ctime>

#include "verify/record_text.h"
#include "verify/testing/verify_fixture.h"

namespace {

using verify_testing::VerifyTest;

TEST(Selection, BandLimitsAreInclusive) {
    struct Case {
        int16_t level, low, high;
        bool candidate;
    };
    // Besides the edges, the cases cover negative levels, the largest 16-bit level and a band
    // whose low limit lies above its high one.
    const Case cases[] = {
        {10, 11, 99, false},  {11, 11, 99, true},      {99, 11, 99, true},
        {100, 11, 99, false}, {0, 0, 0, true},         {-1, 0, 5, false},
        {-5, -10, -1, true},  {32767, 0, 32767, true}, {5, 9, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_band(c.level, c.low, c.high), c.candidate)
            << c.level << " in " << c.low << "-" << c.high;
    }
}

TEST(Selection, PercentOfAllDraws) {
    struct Case {
        int16_t percent;
        int selected;
    };
    // Each count is percent * 32768 / 100 rounded up, because draw 0 counts too: 1 percent is
    // 327.68, so draws 0 to 327 pass, which makes 328. Negative percentages select nothing and
    // those above 100 select everything.
    const Case cases[] = {{0, 0},      {-5, 0},     {1, 328},     {10, 3277},
                          {50, 16384}, {99, 32441}, {100, 32768}, {300, 32768}};
    for (const Case& c : cases) {
        int selected = 0;
        // Tries every value ClassicRandom::draw can return, so the counts are exact and not a
        // sample.
        for (int r = 0; r < 32768; ++r) selected += draw_selects(r, c.percent) ? 1 : 0;
        EXPECT_EQ(selected, c.selected) << c.percent << "%";
    }
    EXPECT_TRUE(draw_selects(3276, 10));
    EXPECT_FALSE(draw_selects(3277, 10));
}

TEST(Selection, ClassicGenerator) {
    ClassicRandom one(1);
    // The first draw can be checked by hand: 1 * 22695477 + 1 = 22695478, and shifting that right
    // by 16 bits leaves 346.
    const int expected[] = {346, 130, 10982, 1090, 11656, 7117, 17595, 6415, 22948, 31126};
    for (const int r : expected) EXPECT_EQ(one.draw(), r);

    // 0xFFFF is the largest seed clock_seed can return.
    ClassicRandom top(0xFFFF);
    for (int i = 0; i < 1000; ++i) {
        const int r = top.draw();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

// Adds nothing to the fixture but a suite name; the tests need its host_ to set the machine's
// clock.
class ClockSeed : public VerifyTest {};

TEST_F(ClockSeed, LowSixteenBitsOfTheMachinesSecondsSince1970) {
    host_.set_local_time({2026, 12, 24, 4, 18, 40, 15, 0});
    // std::tm counts years from 1900 and months from 0, so 11 is December. timegm applies no time
    // zone, so the test expects the machine's local time to be counted as it stands.
    std::tm civil{};
    civil.tm_year = 2026 - 1900;
    civil.tm_mon = 11;
    civil.tm_mday = 24;
    civil.tm_hour = 18;
    civil.tm_min = 40;
    civil.tm_sec = 15;
    EXPECT_EQ(clock_seed(), static_cast<uint32_t>(timegm(&civil)) & 0xFFFF);

    host_.set_local_time({1970, 1, 1, 4, 0, 0, 7, 0});
    // Seven seconds after the start of 1970 the mask changes nothing, so the seed is the plain
    // count.
    EXPECT_EQ(clock_seed(), 7u);
}

// An answer, the value on file, and whether the rule lets the answer pass.
struct AnswerCase {
    const char* answer;
    const char* on_file;
    bool passes;
};

// Taking the array by reference keeps its length N, and taking the rule as a pointer lets both
// phone rules share this loop.
template <size_t N>
void expect_answers(bool (*rule)(const char*, const char*), const AnswerCase (&cases)[N]) {
    for (const AnswerCase& c : cases) {
        EXPECT_EQ(rule(c.answer, c.on_file), c.passes) << c.answer << " against " << c.on_file;
    }
}

TEST(Answers, PhoneNumber) {
    // "555-123-45" is just long enough to pass and "555-123-4" one character too short. Numbers on
    // file of 10, 11 or 13 characters show that the shortened comparison is for 12 alone.
    const AnswerCase cases[] = {
        {"555-123-4567", "555-123-4567", true},
        {"555-123-4599", "555-123-4567", true},
        {"555-123-45", "555-123-4567", true},
        {"555-123-4", "555-123-4567", false},
        {"555-124-4567", "555-123-4567", false},
        {"", "", true},
        {"", "555-123-4567", false},
        {"5551234567", "5551234567", true},
        {"555-123-4567", "5551234567", false},
        {"555-123-45", "555-123-456", false},
        {"555-123-4567", "555-123-45678", false},
        {"ABC", "abc", false},
    };
    expect_answers(phone_answer_passes, cases);
}

// PHONE=WHOLE: what the default rule lets through is refused; the digits
// count, not the way the number on file is written.
TEST(Answers, WholePhoneNumberEveryDigit) {
    // The second and third cases pass under the default rule and must fail here. "555-" against an
    // empty number fails because a digit meets the end of the text.
    const AnswerCase cases[] = {
        {"555-123-4567", "555-123-4567", true},
        {"555-123-4599", "555-123-4567", false},
        {"555-123-45", "555-123-4567", false},
        {"555-123-4566", "555-123-4567", false},
        {"555-123-4567", "5551234567", true},
        {"555-123-4567", "(555) 123-4567", true},
        {"555-123-4567", "555-123-45678", false},
        {"555-123-456", "555-123-4567", false},
        {"", "", true},
        {"", "555-123-4567", false},
        {"555-", "", false},
    };
    expect_answers(whole_phone_answer_passes, cases);
}

TEST(Answers, BirthdateOnlyExactly) {
    EXPECT_TRUE(birthdate_answer_passes("01/02/70", "01/02/70"));
    EXPECT_FALSE(birthdate_answer_passes("01/02/7", "01/02/70"));
    EXPECT_FALSE(birthdate_answer_passes("01/02/71", "01/02/70"));
    EXPECT_TRUE(birthdate_answer_passes("", ""));
    // An empty answer passes only against an empty birthdate, as the line above shows.
    EXPECT_FALSE(birthdate_answer_passes("", "01/02/70"));
}

}  // namespace

namespace {

TEST(RecordText, NeverReadsBeyondTheField) {
    // The bytes after this array are not part of it, so record_text has to stop at the field's
    // size and add the terminator itself.
    const char field[4] = {'a', 'b', 'c', 'd'};  // a field the file left without its terminator
    char wide[kAnswerSize];
    record_text(wide, field);
    EXPECT_STREQ(wide, "abcd");
    char narrow[3];
    record_text(narrow, field);
    // Three bytes hold two characters and the terminator, so the copy is cut to the destination as
    // well.
    EXPECT_STREQ(narrow, "ab");
    const char terminated[8] = "xy";
    // With a terminator inside the field, the copy ends there and not at the field's full size.
    record_text(wide, terminated);
    EXPECT_STREQ(wide, "xy");
}

}  // namespace
