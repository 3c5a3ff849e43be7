// Door output: every character goes to the local screen (through the local
// ANSI interpreter) and, for a remote caller with carrier, to the modem.
#pragma once

#include <cstddef>
#include <cstdint>

// The caller's clear screen when the caller has no ANSI.
inline constexpr int kFormFeed = 12;

void door_putc(int ch);
void door_puts(const char* s);
// door_putc of each of the `length` bytes of `text`, NULs included.
void door_write(const char* text, size_t length);
int door_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void door_color(int fg, int bg);
void door_cls();
void door_gotoxy(int col, int row);
[[nodiscard]] int16_t door_current_fg();
[[nodiscard]] int16_t door_current_bg();
