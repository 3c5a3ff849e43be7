// Answers typed through an input mask: "9" and "0" take a digit, "A" a
// letter (upper-cased), "a" a letter, "?" any printable character; every
// other mask character is a literal that fills itself in.
#pragma once

#include <cstddef>

inline constexpr size_t kAnswerSize = 129;  // 128 characters and the terminator

// Where the field's echo goes: the door's output, or a test's record of it.
class MaskEcho {
  public:
    virtual ~MaskEcho() = default;
    virtual void put(int ch) = 0;
    virtual void color(int fg, int bg) = 0;
};

// One answer being typed, key by key, without any input of its own.
class MaskedField {
  public:
    // `answer` holds answer_size bytes; with `store_literals` the literals
    // go into the answer as well as onto the screen.
    MaskedField(const char* mask, char* answer, size_t answer_size, bool store_literals,
                MaskEcho& echo);

    // Draws the template (underscores for the input places, the literals),
    // then shows the literals before the first input place.
    void begin();
    // Acts on one key as door_getkey returns it; true once the key ended the
    // answer (line feed or carriage return). Refused keys show nothing.
    bool take_key(int key);
    // Terminates the answer where the typing left it.
    void end();

  private:
    enum Direction { backward = -1, stopped = 0, forward = 1 };

    void walk();
    void move();
    void store(char ch);
    void accept(char ch);
    void erase_on_screen();
    [[nodiscard]] char at_position() const { return mask_[position_]; }

    const char* mask_;
    size_t last_;  // the mask's final position
    char* answer_;
    size_t answer_size_;
    bool store_literals_;
    MaskEcho& echo_;
    size_t position_ = 0;
    size_t write_ = 0;
    int direction_ = forward;
    int typed_ = 0;
    bool drawing_ = true;
};

// Shows the prompt and reads one answer through `mask` with door_getkey;
// the answer is at most the mask's length.
void masked_input(const char* prompt, const char* mask, char (&answer)[kAnswerSize],
                  bool store_literals);
