// Whether the caller is questioned, and the questions: callers whose level
// lies in the configured band are picked at random at the configured
// percentage and asked for the phone number and the birthdate on file, three
// tries each.
#pragma once

#include <cstdint>

#include "verify/mask.h"

// The answers of the question being asked, try 1 to 3; after a failed
// question they hold its three wrong answers.
inline constexpr int kTries = 3;
extern char answers[kTries][kAnswerSize];

// The classic linear congruential generator: draws 0 ... 32767.
class ClassicRandom {
  public:
    explicit ClassicRandom(uint32_t seed) : state_(seed) {}
    [[nodiscard]] int draw() {
        state_ = state_ * 22695477u + 1u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

  private:
    uint32_t state_;
};

// Both limits inclusive.
[[nodiscard]] bool in_band(int16_t level, int16_t low, int16_t high);
// A draw r selects when (100 * r) / 32768 lies below percent.
[[nodiscard]] bool draw_selects(int draw, int16_t percent);
// The seed: the low 16 bits of the machine's clock in seconds since 1970.
[[nodiscard]] uint32_t clock_seed();

// An answer to the phone question passes when it equals the number on file,
// or, for a 12-character number, when their first 10 characters agree.
[[nodiscard]] bool phone_answer_passes(const char* answer, const char* on_file);
// PHONE=WHOLE: the answer passes only when its digits are the digits of
// the number on file, every one ("555-123-4567" matches "(555) 123-4567").
[[nodiscard]] bool whole_phone_answer_passes(const char* answer, const char* on_file);
[[nodiscard]] bool birthdate_answer_passes(const char* answer, const char* on_file);

// The band, the draw, the announcement and the questions; a failed question
// goes to fail_caller. With STRIKES=, a caller with a strike is asked
// whatever band and draw say, each wrong answer is a strike, the verdict
// comes as soon as the strikes reach STRIKES (before the first question
// when the call finds them there already), and a pass clears them.
void challenge_caller();
