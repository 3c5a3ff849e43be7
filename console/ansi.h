// The local ANSI interpreter: shows on the door window what the caller's
// terminal shows, and maps PC attributes to ANSI SGR strings and back.
#pragma once

#include <cstddef>
#include <cstdint>

struct AnsiState {
    char seq[255] = {};
    int16_t seq_len = 0;  // 0 text, 1 after ESC, 2 after ESC[, 3+ parameters
    int16_t saved_row = 0, saved_col = 0;
    int16_t fg = 7;
    int16_t bg = 0;
    bool operator==(const AnsiState&) const = default;
};
extern AnsiState ansi_state;

// Redraws the sysop's status line. The door runtime sets it at start-up; the
// interpreter calls it after it has put a stray cursor back into the window,
// and door_cls after every clear. Null until then.
extern void (*status_line_hook)();

void ansi_putc(int ch);
void ansi_puts(const char* s);
// ansi_putc of each of the `length` bytes (NUL included), with the same
// screen, cursor and state after it; runs of text go to the screen at once.
void ansi_write(const char* text, size_t length);
void ansi_color(int fg, int bg);
char* ansi_attr_to_sgr(int attr, char* out);  // out holds at least 15 bytes
[[nodiscard]] int ansi_apply_sgr(int attr, int code);
const char* ansi_parse_number(const char* p, int* n);
[[nodiscard]] int ansi_is_digit(int ch);
char* append_char(char* s, int ch);
