// The local screen as text: how a PC attribute looks on a terminal, the
// stand-ins for CP437 characters on terminals without Unicode, and the whole
// frame as plain terminal text (left on the terminal at exit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// How a PC attribute looks on a terminal.
enum class TerminalColours { none, eight, sixteen };

struct CellStyle {
    int fg = 7;  // PC colour 0-15 (bit 3 bright)
    int bg = 0;  // PC colour 0-7
    bool bright = false;
    bool blink = false;
    bool underline = false;
    bool reverse = false;
    bool invisible = false;
};

// The look of attribute `attr` on a colour adapter or, with `monochrome`, on
// a monochrome one (underline, reverse and invisible attributes).
[[nodiscard]] CellStyle cell_style(uint8_t attr, bool monochrome);

// Writes the 80 x 25 frame as plain terminal text: SGR colour sequences for
// `colours`, characters as UTF-8 (or ASCII stand-ins without `utf8`), CR LF
// after each row, trailing blanks in attribute 07h and trailing empty rows
// left out. Allocates nothing and calls nothing but arithmetic, so a signal
// handler may use it. Returns the bytes written (at most out_size).
size_t format_frame_as_text(const uint8_t* cells, bool monochrome, TerminalColours colours,
                            bool utf8, char* out, size_t out_size);

// The ANSI (and curses) colour number of PC colour 0-7.
[[nodiscard]] int ansi_colour(int pc_colour);

// A CP437 character on a terminal without Unicode: the VT100 alternate
// character set's character for it, and a plain ASCII one.
struct StandIn {
    char acs;
    char ascii;
    const char* cp437;  // the CP437 characters it stands for
};
// The stand-in of a line-drawing or symbol character, or null.
[[nodiscard]] const StandIn* stand_in_for(uint8_t ch);
// The ASCII character shown for `ch`: itself, its stand-in, or '?'.
[[nodiscard]] char ascii_stand_in(uint8_t ch);

// Console text, in CP437, in the host's character set: the characters
// 80h-FFh as UTF-8 with `utf8`, else as their ASCII stand-ins; ASCII and the
// control characters (line ends, bell, backspace) as they are.
[[nodiscard]] std::string console_text_for_host(std::string_view cp437, bool utf8);

// Bounded text output without the C library, usable in a signal handler:
// what does not fit is dropped.
struct TextOut {
    char* at;
    char* end;
    void put(char c) {
        if (at < end) *at++ = c;
    }
    void put(const char* s) {
        while (*s != '\0') put(*s++);
    }
    void put_number(int n) {
        char digits[12];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0 && count < 12);
        while (count > 0) put(digits[--count]);
    }
};

}  // namespace pc
