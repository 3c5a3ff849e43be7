// Door output: every character goes to the local screen (through the local
// ANSI interpreter) and, for a remote caller with carrier, to the modem.
#pragma once

#include <cstddef>
#include <cstdint>

// The caller's clear screen when the caller has no ANSI.
inline constexpr int kFormFeed = 12;
// The ANSI caller's: erase the screen and home the cursor, which a terminal
// of the xterm family does not do on the erase alone.
inline constexpr char kAnsiClear[] = "\x1b[2J\x1b[H";

void door_putc(int ch);
void door_puts(const char* s);
// door_putc of each of the `length` bytes of `text`, NULs included.
void door_write(const char* text, size_t length);
int door_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void door_color(int fg, int bg);
// Clears the text area on both sides and homes the cursor (the ANSI clear for
// an ANSI caller, a form feed for any other); the status line stays.
void door_clear();
// door_clear, then the status line is drawn again.
void door_cls();
void door_gotoxy(int col, int row);
[[nodiscard]] int16_t door_current_fg();
[[nodiscard]] int16_t door_current_bg();
