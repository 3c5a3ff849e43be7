// The local ANSI interpreter. `seq_len` is its whole state: 0 text, 1 after
// ESC, 2 after ESC[, 3 or more while parameters are collected. It draws on
// the door window (rows 1-23) through the local screen; rows 24-25 belong to
// the status line and are only touched when a stray cursor is put back.

#include "console/ansi.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "console/screen.h"
#include "pc/console_io.h"

AnsiState ansi_state;
void (*status_line_hook)() = nullptr;

namespace {

constexpr int kWindowTop = 1;
constexpr int kWindowBottom = 23;
constexpr int kStatusTop = 24;
constexpr int kStatusBottom = 25;
constexpr int kFirstCol = 1;
constexpr int kLastCol = 80;
constexpr int kTabWidth = 8;

constexpr int kBlank = ' ';
constexpr int kPlainAttr = 0x07;
constexpr int kStatusAttr = 0x70;

constexpr int kBel = 0x07;
constexpr int kBs = 0x08;
constexpr int kTab = 0x09;
constexpr int kLf = 0x0A;
constexpr int kFf = 0x0C;
constexpr int kCr = 0x0D;
constexpr int kEsc = 0x1B;
constexpr int kDel = 0x7F;

// The named values of `seq_len`.
enum class Phase { text, escape, bracket, parameters };
constexpr int16_t kLenText = 0;
constexpr int16_t kLenEscape = 1;
constexpr int16_t kLenBracket = 2;
constexpr size_t kParamsStart = 2;  // parameters follow ESC and "["
constexpr size_t kSeqCapacity = sizeof(AnsiState::seq);

Phase phase_of(int16_t seq_len) {
    switch (seq_len) {
        case kLenEscape:
            return Phase::escape;
        case kLenBracket:
            return Phase::bracket;
        default:
            return seq_len > kLenBracket ? Phase::parameters : Phase::text;
    }
}

// PC colour order to ANSI digit; the permutation is its own inverse, so the
// two bit tables below serve the other direction.
constexpr char kAnsiDigitForPc[] = "04261537";
constexpr uint8_t kPcFgForAnsi[8] = {0x00, 0x04, 0x02, 0x06, 0x01, 0x05, 0x03, 0x07};
constexpr uint8_t kPcBgForAnsi[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

// Stores one character of the sequence while `keep_free` places stay free
// after it; false when there is no such room (nothing is written).
[[nodiscard]] bool seq_store(int ch, size_t keep_free) {
    const auto len = static_cast<size_t>(ansi_state.seq_len);
    if (len + keep_free >= kSeqCapacity) return false;
    ansi_state.seq[len] = static_cast<char>(ch);
    ansi_state.seq_len = static_cast<int16_t>(len + 1);
    return true;
}

// Every cursor position the interpreter sets lies in the door window. A row
// or column of 0 counts as 1, as in ANSI X3.64.
void cursor_to(int row, int col) {
    scr_cursor_move(std::clamp(row, kWindowTop, kWindowBottom),
                    std::clamp(col, kFirstCol, kLastCol));
}

void clear_window() {
    scr_fill(kWindowTop, kFirstCol, kWindowBottom, kLastCol, kBlank, kPlainAttr);
    scr_cursor_move(kWindowTop, kFirstCol);
}

// Something left the cursor in the status area or off the screen: scroll the
// window by one line, blank the status rows, continue at the window's last
// row and let the door draw its status line again.
void put_back_stray_cursor() {
    scr_move(kWindowTop + 1, kFirstCol, kWindowBottom, kLastCol, kWindowTop, kFirstCol);
    scr_fill(kWindowBottom, kFirstCol, kWindowBottom, kLastCol, kBlank, kPlainAttr);
    scr_fill(kStatusTop, kFirstCol, kStatusBottom, kLastCol, kBlank, kStatusAttr);
    scr_cursor_move(kWindowBottom, kFirstCol);
    if (status_line_hook != nullptr) status_line_hook();
}

// CUU, CUD, CUF, CUB: `count` rows or columns, stopping at the window's
// edge. Any other final character does nothing.
void move_relative(int final, int count, int row) {
    switch (final) {
        case 'A':
            cursor_to(row - count, scr_cursor_col());
            break;
        case 'B':
            cursor_to(row + count, scr_cursor_col());
            break;
        case 'C':
            cursor_to(row, scr_cursor_col() + count);
            break;
        case 'D':
            cursor_to(row, scr_cursor_col() - count);
            break;
        default:
            break;
    }
}

void text_char(int ch) {
    switch (ch) {
        case kEsc:
            ansi_state.seq[0] = static_cast<char>(kEsc);
            ansi_state.seq_len = kLenEscape;
            break;
        case kBel:
            pc::con_write("\a");
            break;
        case kBs:
        case kDel:
            scr_tty_putc(kBs);
            break;
        case kTab: {
            // Blanks up to the next tab stop (columns 9, 17, ... 73, then
            // column 1 of the next row); a TAB on a stop moves a full stop on.
            const int blanks = kTabWidth - (scr_cursor_col() - 1) % kTabWidth;
            for (int i = 0; i < blanks; ++i) scr_tty_putc(kBlank);
            break;
        }
        case kLf:
            scr_tty_putc(kLf);
            scr_tty_putc(kCr);
            break;
        case kFf:
            clear_window();
            break;
        default:  // CR included
            scr_tty_putc(ch);
            break;
    }
}

void escape_char(int ch) {
    if (ch == '[') {
        ansi_state.seq[1] = '[';
        ansi_state.seq_len = kLenBracket;
        return;
    }
    // Not a control sequence: show the ESC glyph. A second ESC may start one.
    scr_tty_putc(kEsc);
    if (ch == kEsc) return;
    scr_tty_putc(ch);
    ansi_state.seq_len = kLenText;
}

// ESC[ followed directly by its final character.
void bracket_char(int ch, int row) {
    if (ansi_is_digit(ch)) {
        ansi_state.seq[kParamsStart] = static_cast<char>(ch);
        ansi_state.seq_len = kLenBracket + 1;
        return;
    }
    ansi_state.seq_len = kLenText;
    switch (ch) {
        case 's':  // SCP
            ansi_state.saved_row = static_cast<int16_t>(row);
            ansi_state.saved_col = static_cast<int16_t>(scr_cursor_col());
            break;
        case 'u':  // RCP
            cursor_to(ansi_state.saved_row, ansi_state.saved_col);
            break;
        case 'K':  // EL
            scr_fill(row, scr_cursor_col(), row, kLastCol, kBlank, kPlainAttr);
            break;
        case 'H':  // CUP without parameters: home
        case 'f':
            scr_cursor_move(kWindowTop, kFirstCol);
            break;
        default:  // CUU, CUD, CUF, CUB by one; anything else is swallowed
            move_relative(ch, 1, row);
            break;
    }
}

// SGR: each parameter in turn; an empty one counts as 0.
void select_graphic_rendition(const char* p) {
    int attr = ansi_state.bg * 16 + ansi_state.fg;
    for (;;) {
        int code = 0;
        p = ansi_parse_number(p, &code);
        attr = ansi_apply_sgr(attr, code);
        if (*p != ';') break;
        ++p;
    }
    ansi_state.fg = static_cast<int16_t>(attr & 0x0F);
    ansi_state.bg = static_cast<int16_t>((attr >> 4) & 0x0F);
}

// CUP: row;column, both clamped to the window. "row;" without a column is
// not a position at all and is ignored.
void cursor_position(const char* p) {
    int row = 0;
    p = ansi_parse_number(p, &row);
    int col = kFirstCol;
    if (*p == ';') {
        if (!ansi_is_digit(p[1])) return;
        ansi_parse_number(p + 1, &col);
    }
    cursor_to(row, col);
}

// Runs ESC[ parameters final. The parameters are digits and ";" only and the
// final character follows them in `seq`, so every parse stops inside it.
void run_final(int final, int row) {
    const char* params = ansi_state.seq + kParamsStart;
    int n = 0;
    ansi_parse_number(params, &n);
    switch (final) {
        case 'H':
        case 'f':
            cursor_position(params);
            break;
        case 'J':  // ED: only "entire screen", which here is the door window
            if (n == 2) clear_window();
            break;
        case 'm':
            select_graphic_rendition(params);
            break;
        case 'n':  // DSR 6: no reply goes anywhere locally; back to the saved place
            if (n == 6) cursor_to(ansi_state.saved_row, ansi_state.saved_col);
            break;
        default:
            move_relative(final, n, row);
            break;
    }
}

void parameter_char(int ch, int row) {
    if (ansi_is_digit(ch) || ch == ';') {
        // Keep one place for the final character; without it the whole
        // sequence is abandoned and this character dropped.
        if (!seq_store(ch, 1)) ansi_state.seq_len = kLenText;
        return;
    }
    const bool stored = seq_store(ch, 0);
    ansi_state.seq_len = kLenText;
    if (stored) run_final(ch, row);
}

}  // namespace

void ansi_putc(int ch) {
    ch &= 0xFF;  // the byte that goes to the modem, also from a signed char
    int row = scr_cursor_row();
    if (row > kWindowBottom) {
        put_back_stray_cursor();
        row = kWindowBottom;
    }
    switch (phase_of(ansi_state.seq_len)) {
        case Phase::text:
            text_char(ch);
            break;
        case Phase::escape:
            escape_char(ch);
            break;
        case Phase::bracket:
            bracket_char(ch, row);
            break;
        case Phase::parameters:
            parameter_char(ch, row);
            break;
    }
}

void ansi_puts(const char* s) {
    for (; *s != '\0'; ++s) ansi_putc(static_cast<unsigned char>(*s));
}

void ansi_color(int fg, int bg) {
    char sgr[16];
    ansi_puts(ansi_attr_to_sgr(fg + bg * 16, sgr));
}

char* ansi_attr_to_sgr(int attr, char* out) {
    char* p = out;
    *p++ = static_cast<char>(kEsc);
    *p++ = '[';
    *p++ = '0';  // reset first, so the string describes the whole attribute
    if ((attr & 0x80) != 0) {
        *p++ = ';';
        *p++ = '5';
    }
    if ((attr & 0x08) != 0) {
        *p++ = ';';
        *p++ = '1';
    }
    *p++ = ';';
    *p++ = '3';
    *p++ = kAnsiDigitForPc[attr & 0x07];
    *p++ = ';';
    *p++ = '4';
    *p++ = kAnsiDigitForPc[(attr >> 4) & 0x07];
    *p++ = 'm';
    *p = '\0';
    return out;
}

int ansi_apply_sgr(int attr, int code) {
    if (code == 0) return kPlainAttr;
    if (code == 1) return attr | 0x08;
    if (code == 5) return attr | 0x80;
    if (code >= 30 && code <= 37) return (attr & 0xF8) | kPcFgForAnsi[code - 30];
    if (code >= 40 && code <= 47) return (attr & 0x8F) | kPcBgForAnsi[code - 40];
    return attr;
}

const char* ansi_parse_number(const char* p, int* n) {
    uint16_t value = 0;  // 16-bit arithmetic: larger numbers wrap
    for (; ansi_is_digit(*p); ++p) value = static_cast<uint16_t>(value * 10 + (*p - '0'));
    *n = value;
    return p;
}

int ansi_is_digit(int ch) {
    return ch >= '0' && ch <= '9' ? 1 : 0;
}

char* append_char(char* s, int ch) {
    const size_t len = std::strlen(s);
    s[len] = static_cast<char>(ch);
    s[len + 1] = '\0';
    return s;
}
