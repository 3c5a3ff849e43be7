// Typing through an input mask: what the answer holds and what the caller
// sees, key by key.
#include "verify/mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The echo as text; a colour change shows as {fg,bg}.
class RecordedEcho : public MaskEcho {
  public:
    void put(int ch) override { text += static_cast<char>(ch); }
    void color(int fg, int bg) override {
        text += "{" + std::to_string(fg) + "," + std::to_string(bg) + "}";
    }
    std::string text;
};

// What one run of type() produced; keys_taken includes the key that ended the answer.
struct Typed {
    std::string answer;
    std::string echo;  // after the template
    size_t keys_taken = 0;
};

// Plays the keys through a fresh field and stops at the first one that ends the answer; keys after
// it are not delivered.
Typed type(const char* mask, const std::string& keys, bool store_literals = true) {
    RecordedEcho echo;
    char answer[kAnswerSize];
    // With a buffer full of 'x', the answer compares equal only if end() puts the terminator in
    // the right place; a zeroed buffer would hide a missing one.
    std::memset(answer, 'x', sizeof answer);
    MaskedField field(mask, answer, sizeof answer, store_literals, echo);
    field.begin();
    // "{15,0}" is the change to white on black that closes the template, six characters long.
    // Leading literals come after it, so they would count as part of the echo.
    const size_t template_end = echo.text.find("{15,0}") + 6;
    Typed typed;
    for (const char key : keys) {
        ++typed.keys_taken;
        // The cast passes a byte such as \xFF as 255 even where char is signed.
        if (field.take_key(static_cast<unsigned char>(key))) break;
    }
    field.end();
    typed.answer = answer;
    typed.echo = echo.text.substr(template_end);
    return typed;
}

TEST(MaskedField, TemplateDrawnThenWhiteForTheAnswer) {
    RecordedEcho echo;
    char answer[kAnswerSize] = {};
    MaskedField phone("999-999-9999", answer, sizeof answer, true, echo);
    phone.begin();
    EXPECT_EQ(echo.text, "___-___-____: {15,0}");

    RecordedEcho leading;
    MaskedField bracketed("(999)", answer, sizeof answer, true, leading);
    bracketed.begin();
    EXPECT_EQ(leading.text, "(___): {15,0}(")
        << "literals before the first input place come at once";
}

// keys is a std::string because one row contains a NUL, which would cut a C string short.
// store_literals comes last so that rows can leave it out.
struct MaskCase {
    const char* name;
    const char* mask;
    std::string keys;
    const char* answer;
    std::string echo;
    bool store_literals = true;
};

const char* const kPhone = "999-999-9999";
const char* const kBirthdate = "99/99/99";
// One character wiped on screen: step back, overwrite with a space, step back again. A backspace
// that also crosses a separator shows it twice.
const std::string kErase = "\b \b";

// Each row is typed into a new field. In "backspace then retype", 555 gives "555-", the backspace
// removes the separator and the third 5 to leave "55", and 9 fills the place and brings the
// separator back: "559-". In "unstored backspace" the screen shows "123-4" while the answer holds
// "1234", so one erase leaves "123".
TEST(MaskedField, Keys) {
    const MaskCase cases[] = {
        {"whole number", kPhone, "5551234567\r", "555-123-4567", "555-123-4567"},
        {"separator by itself", kPhone, "555\r", "555-", "555-"},
        {"enter at once", kPhone, "\r", "", ""},
        {"line feed ends", kPhone, "55\n", "55", "55"},
        {"full mask refuses more digits", kPhone, "555123456789\r", "555-123-4567", "555-123-4567"},
        {"backspace over a separator", kPhone, "555\b\r", "55", "555-" + kErase + kErase},
        {"backspace then retype", kPhone, "555\b9\r", "559-", "555-" + kErase + kErase + "9-"},
        {"backspace mid-group", kPhone, "5551\b\r", "555-", "555-1" + kErase},
        {"backspace with nothing typed", kPhone, "\b\b1\r", "1", "1"},
        {"backspace past the start", kPhone, "1\b\b\b2\r", "2", "1" + kErase + "2"},
        {"letters and DEL refused", kPhone,
         "5a5\x7f"
         "5Z\r",
         "555-", "555-"},
        {"bytes from 80h refused", kPhone,
         "\x80\xFF"
         "1\r",
         "1", "1"},
        {"controls refused", kPhone, std::string("\0\x1b\t", 3) + "1\r", "1", "1"},
        {"birthdate", kBirthdate, "010270\r", "01/02/70", "01/02/70"},
        {"letters upper-cased at A", "AAa?", "bcD!\r", "BCD!", "BCD!"},
        {"digit refused at a letter place", "A", "1b\r", "B", "B"},
        {"? takes any printable", "???", " ~5\r", " ~5", " ~5"},
        {"literals shown, not stored", kPhone, "123456\r", "123456", "123-456-", false},
        {"unstored backspace", kPhone, "1234\b\r", "123", "123-4" + kErase, false},
        {"empty mask", "", "123\b\r", "", ""},
    };
    for (const MaskCase& c : cases) {
        const Typed typed = type(c.mask, c.keys, c.store_literals);
        EXPECT_EQ(typed.answer, c.answer) << c.name;
        EXPECT_EQ(typed.echo, c.echo) << c.name;
        // The line end is the last key of each row, so a smaller count would mean that an earlier
        // key ended the answer.
        EXPECT_EQ(typed.keys_taken, c.keys.size()) << c.name << ": ends at the line end";
    }
}

// An extended local key (256 + scan code) counts by its low byte.
TEST(MaskedField, ExtendedKeysCountByTheirLowByte) {
    RecordedEcho echo;
    char answer[kAnswerSize] = {};
    MaskedField field("?9", answer, sizeof answer, true, echo);
    field.begin();
    // 0x13B keeps only 0x3B once cut to a byte, which the "?" place takes as a printable
    // character.
    EXPECT_FALSE(field.take_key(256 + 0x3B));  // F1: ';'
    EXPECT_FALSE(field.take_key(256 + 0x31));  // '1'
    // 0x10D is cut to 0x0D, the carriage return, so it ends the answer.
    EXPECT_TRUE(field.take_key(256 + 0x0D));
    field.end();
    EXPECT_STREQ(answer, ";1");
}

// However the mask ends, the answer keeps within its buffer.
TEST(MaskedField, AnswerBoundedByItsBuffer) {
    RecordedEcho echo;
    // Room for three characters and the terminator, which "12" and its trailing "-" already fill.
    char answer[4];
    MaskedField field("99-", answer, sizeof answer, true, echo);
    field.begin();
    // The mask ends in a literal, so each retyped digit tries to store a "-" as well; store() has
    // to refuse whatever no longer fits.
    for (const char key : std::string("12\b3\b4\b5\b6")) (void)field.take_key(key);
    field.end();
    EXPECT_LT(std::strlen(answer), sizeof answer);
}

}  // namespace
