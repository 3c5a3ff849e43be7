/*
 * Runs a small state machine over a mask string: position_ is the place in the mask, write_ the
 * next slot of the answer, and direction_ tells walk() which way to pass over literals. begin()
 * has to come first, since it draws the template and then parks the field on its first input
 * place. Each accepted key or backspace changes one typed character and walks on to the next
 * place, and end() terminates the answer. masked_input() connects this loop to the door's keys and
 * output.
 */
#include "verify/mask.h"

#include <cstdint>
#include <cstring>

#include "door/colors.h"
#include "door/input.h"
#include "door/output.h"
#include "pc/text.h"

namespace {

constexpr int kLineFeed = 10;  // ends an answer as Enter does

// strchr also matches the terminator, so walk() halts at the mask's end instead of running past
// it, and take_key() has no rule that accepts a character there.
bool is_input_place(char mask_char) {
    return std::strchr("90Aa?", mask_char) != nullptr;
}
bool is_digit(int ch) {
    return ch >= '0' && ch <= '9';
}
bool is_upper(int ch) {
    return ch >= 'A' && ch <= 'Z';
}
bool is_letter(int ch) {
    return is_upper(ch) || (ch >= 'a' && ch <= 'z');
}

}  // namespace

// An empty mask gets last_ = 0 because strlen(mask) - 1 would wrap round in size_t. Mask, buffer
// and echo are not copied, so they must outlive the field.
MaskedField::MaskedField(const char* mask, char* answer, size_t answer_size, bool store_literals,
                         MaskEcho& echo)
    : mask_(mask),
      last_(mask[0] == '\0' ? 0 : std::strlen(mask) - 1),
      answer_(answer),
      answer_size_(answer_size),
      store_literals_(store_literals),
      echo_(echo) {}

void MaskedField::begin() {
    walk();
}

// Walks the mask in the current direction, showing (and storing) literals,
// until it stops at an input place. The first walk draws the template.
void MaskedField::walk() {
    while (direction_ != stopped) {
        const char mask_char = at_position();
        bool stopped_here = false;
        if (is_input_place(mask_char)) {  // the mask's end counts as one
            if (drawing_) {
                echo_.put('_');
            } else {
                direction_ = stopped;
                stopped_here = true;
            }
        } else if (direction_ == backward) {
            // Going back over the separator of "555-": the key itself took write_ from 4 to 3, and
            // this takes it to 2, leaving "55".
            if (store_literals_ && write_ > 0) --write_;
            erase_on_screen();
        } else {
            if (store_literals_) store(mask_char);
            echo_.put(static_cast<unsigned char>(mask_char));
        }
        if (!stopped_here) move();
        if (drawing_ && direction_ == stopped) {
            echo_.put(':');
            echo_.put(' ');
            echo_.color(kWhite, kBlack);
            drawing_ = false;
            // Rewinding write_ drops the literals stored while drawing; the forward direction
            // keeps the loop running for a second pass, which shows and stores the leading
            // literals again.
            position_ = 0;
            if (store_literals_) write_ = 0;
            direction_ = forward;
        }
    }
}

void MaskedField::move() {
    if (direction_ == backward && position_ == 0) {
        direction_ = forward;
    } else if (direction_ == forward && position_ >= last_) {
        direction_ = stopped;
    } else {
        position_ = direction_ == forward ? position_ + 1 : position_ - 1;
    }
}

// The answer never outgrows its buffer, whatever the mask.
void MaskedField::store(char ch) {
    if (write_ + 1 < answer_size_) answer_[write_++] = ch;
}

void MaskedField::accept(char ch) {
    store(ch);
    // Not move(), which stops at last_: after the final place the position must reach the
    // terminator, or that place would take another character.
    ++position_;
    ++typed_;
    echo_.put(static_cast<unsigned char>(ch));
    direction_ = forward;
    walk();
}

void MaskedField::erase_on_screen() {
    echo_.put('\b');
    echo_.put(' ');
    echo_.put('\b');
}

bool MaskedField::take_key(int key) {
    const int ch = static_cast<int8_t>(static_cast<uint8_t>(key));  // keys from 80h up are negative
    const char mask_char = at_position();
    if (ch == kKeyBackspace) {
        // typed_ leaves literals out, so a backspace cannot eat into those before the first input
        // place.
        if (typed_ > 0 && position_ > 0) {
            if (write_ > 0) --write_;
            --position_;
            --typed_;
            erase_on_screen();
            direction_ = backward;
            walk();
        }
    } else if (ch == kLineFeed || ch == kKeyEnter) {
        return true;
    } else if (is_digit(ch) && (mask_char == '9' || mask_char == '0' || mask_char == '?')) {
        accept(static_cast<char>(ch));
    } else if (is_letter(ch) && mask_char == 'A') {
        accept(pc::ascii_upper(static_cast<char>(ch)));
    } else if (is_letter(ch) && (mask_char == 'a' || mask_char == '?')) {
        accept(static_cast<char>(ch));
    } else if (mask_char == '?' && ch >= 0x20 && ch <= 0x7E) {
        accept(static_cast<char>(ch));
    }
    return false;
}

void MaskedField::end() {
    // store() keeps write_ below answer_size_, so the terminator fits in any buffer of at least
    // one byte.
    answer_[write_] = '\0';
}

namespace {

// The field's echo on both sides, through the door's output.
class DoorEcho : public MaskEcho {
  public:
    void put(int ch) override { door_putc(ch); }
    void color(int fg, int bg) override { door_color(fg, bg); }
};

}  // namespace

void masked_input(const char* prompt, const char* mask, char (&answer)[kAnswerSize],
                  bool store_literals) {
    door_color(kCyan, kBlack);
    door_putc('\n');
    door_printf("%s ", prompt);
    DoorEcho echo;
    MaskedField field(mask, answer, sizeof answer, store_literals, echo);
    field.begin();
    while (!field.take_key(door_getkey())) {
    }
    field.end();
}
