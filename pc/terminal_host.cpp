/*
 * Shows a PC text screen on a terminal through curses and turns what is typed there into BIOS
 * keys. present() compares a frame with shadow_, the copy of the last one drawn, and draws the
 * cells that differ; the same copy is written as plain text when the display closes or a fatal
 * signal ends it. Input goes from curses through read_terminal_input() into keys_, from which
 * poll_key() takes one key at a time. screen_ is null while no display is open, and time, waiting
 * and console text work without it. Methods that use curses select screen_ with set_term() first.
 */
#include "pc/terminal_host.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "pc/cp437.h"
#include "pc/posix_file_host.h"

namespace pc {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kCells = kRows * kColumns;
constexpr int kEscapeDelayMs = 25;  // a lone ESC is a key after this long
constexpr size_t kMaxWaitingKeys = 256;  // typed ahead beyond the BIOS buffer

// ANSI colour number (and curses colour number) of each PC colour 0-7.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr BiosKey kEscKey{0x1B, 0x01};

// US keyboard scan codes of the printable characters 20h-7Eh.
constexpr uint8_t kPrintableScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D,  //  !"#$%&'()*+
    0x33, 0x0C, 0x34, 0x35, 0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // ,-./01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03, 0x1E, 0x30, 0x2E,  // 89:;<=>?@ABC
    0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // DEFGHIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A,  // PQRSTUVWXYZ[
    0x2B, 0x1B, 0x07, 0x0C, 0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // \]^_`abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F,  // hijklmnopqrs
    0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // tuvwxyz{|}~
};

// ch must be in 20h-7Eh, as the table is indexed unchecked. Characters typed with the same key
// share its code: 'a' and 'A' both give 1Eh.
uint8_t printable_scan(int ch) { return kPrintableScan[ch - 0x20]; }

// Control characters as the keys that type them.
std::optional<BiosKey> control_key(int ch) {
    switch (ch) {
        case 0x00: return BiosKey{0x00, 0x03};  // Ctrl-@
        case 0x08: return BiosKey{0x08, 0x0E};  // Backspace
        case 0x09: return BiosKey{0x09, 0x0F};  // Tab
        case 0x0D: return BiosKey{0x0D, 0x1C};  // Enter
        case 0x1B: return kEscKey;
        case 0x1C: return BiosKey{0x1C, 0x2B};  // Ctrl-backslash
        case 0x1D: return BiosKey{0x1D, 0x1B};  // Ctrl-]
        case 0x1E: return BiosKey{0x1E, 0x07};  // Ctrl-^
        case 0x1F: return BiosKey{0x1F, 0x0C};  // Ctrl-_
        case 0x7F: return BiosKey{0x08, 0x0E};  // terminals send DEL for Backspace
        default: break;
    }
    if (ch >= 0x01 && ch <= 0x1A) {  // Ctrl+letter
        // Ctrl+C (03h) keeps its character and takes the scan code of 'a' + 3 - 1 = 'c'.
        return BiosKey{static_cast<uint8_t>(ch), printable_scan('a' + ch - 1)};
    }
    return std::nullopt;
}

// Function keys: KEY_F(n) for n in [first, first + count) give scan codes
// from `scan` on. Terminals number shifted, Ctrl and Alt function keys on
// from F13, F25 and F49.
struct FunctionKeyRun {
    int first;
    int count;
    uint8_t scan;
};
constexpr FunctionKeyRun kFunctionKeys[] = {
    {1, 10, 0x3B},  {11, 2, 0x85},  // F1-F10, F11-F12
    {13, 10, 0x54}, {23, 2, 0x87},  // Shift
    {25, 10, 0x5E}, {35, 2, 0x89},  // Ctrl
    {49, 10, 0x68}, {59, 2, 0x8B},  // Alt
};

struct EditingKey {
    int code;
    uint8_t scan;
};
// One key can reach curses under several names: Home comes as KEY_HOME, KEY_A1 or KEY_FIND, and
// they all give 47h. KEY_BTAB is Shift+Tab, which has Tab's scan code and differs from it by
// character 0.
constexpr EditingKey kEditingKeys[] = {
    {KEY_HOME, 0x47},  {KEY_A1, 0x47},   {KEY_FIND, 0x47}, {KEY_UP, 0x48},
    {KEY_PPAGE, 0x49}, {KEY_A3, 0x49},   {KEY_LEFT, 0x4B}, {KEY_B2, 0x4C},
    {KEY_RIGHT, 0x4D}, {KEY_END, 0x4F},  {KEY_C1, 0x4F},   {KEY_SELECT, 0x4F},
    {KEY_DOWN, 0x50},  {KEY_NPAGE, 0x51}, {KEY_C3, 0x51},  {KEY_IC, 0x52},
    {KEY_DC, 0x53},    {KEY_BTAB, 0x0F},
};

std::optional<BiosKey> function_key_code(int code) {
    // Backspace and Enter carry a character, so that they equal the keys control_key() makes of
    // 08h and 0Dh. The keys from the tables have character 0 and are known by their scan code
    // alone.
    if (code == KEY_BACKSPACE) return BiosKey{0x08, 0x0E};
    if (code == KEY_ENTER) return BiosKey{0x0D, 0x1C};
    for (const FunctionKeyRun& run : kFunctionKeys) {
        // KEY_F(14) falls into the run that starts at 13 and gives 54h + 1 = 55h, Shift+F2.
        if (code >= KEY_F(run.first) && code < KEY_F(run.first + run.count)) {
            return BiosKey{0, static_cast<uint8_t>(run.scan + (code - KEY_F(run.first)))};
        }
    }
    for (const EditingKey& key : kEditingKeys) {
        if (code == key.code) return BiosKey{0, key.scan};
    }
    return std::nullopt;
}

// The CP437 character of a typed Unicode character, if it has one.
std::optional<uint8_t> cp437_of(int code) {
    // Codes below 80h never get here from bios_key_for_input(), so the search starts at 80h. A
    // typed é (U+00E9) is found at 82h.
    for (int ch = 0x80; ch <= 0xFF; ++ch) {
        if (cp437_to_unicode(static_cast<uint8_t>(ch)) == static_cast<char32_t>(code)) {
            return static_cast<uint8_t>(ch);
        }
    }
    return std::nullopt;
}

// Stand-ins for CP437 line drawing and symbols on terminals without Unicode:
// the VT100 alternate character and an ASCII character.
struct StandIn {
    char acs;
    char ascii;
    const char* cp437;
};
constexpr StandIn kStandIns[] = {
    {'x', '|', "\xB3\xBA"},
    {'q', '-', "\xC4\xCD"},
    {'l', '+', "\xDA\xC9\xD5\xD6"},
    {'k', '+', "\xBF\xBB\xB8\xB7"},
    {'m', '+', "\xC0\xC8\xD4\xD3"},
    {'j', '+', "\xD9\xBC\xBE\xBD"},
    {'t', '+', "\xC3\xCC\xC6\xC7"},
    {'u', '+', "\xB4\xB9\xB5\xB6"},
    {'w', '+', "\xC2\xCB\xD1\xD2"},
    {'v', '+', "\xC1\xCA\xCF\xD0"},
    {'n', '+', "\xC5\xCE\xD7\xD8"},
    {'a', '#', "\xB0\xB1\xB2"},
    {'0', '#', "\xDB\xDC\xDD\xDE\xDF"},
    {'~', 'o', "\x07\xF9\xFA\xFE"},
    {'f', 'o', "\xF8"},
    {'g', '+', "\xF1"},
    {'y', '<', "\xF3"},
    {'z', '>', "\xF2"},
    {'{', '*', "\xE3"},
    {'}', 'L', "\x9C"},
    {'-', '^', "\x18\x1E"},
    {'.', 'v', "\x19\x1F"},
    {'+', '>', "\x10\x1A"},
    {',', '<', "\x11\x1B"},
    {'`', '*', "\x04"},
};

const StandIn* stand_in_for(uint8_t ch) {
    for (const StandIn& s : kStandIns) {
        for (const char* p = s.cp437; *p != '\0'; ++p) {
            // Without the cast a signed char would make B3h negative, and it would never equal ch.
            if (static_cast<uint8_t>(*p) == ch) return &s;
        }
    }
    return nullptr;
}

bool plain_ascii(uint8_t ch) { return ch >= 0x20 && ch < 0x7F; }

char ascii_stand_in(uint8_t ch) {
    // Both are blank on a PC screen. Neither is in kStandIns, so without this line they would come
    // out as '?'.
    if (ch == 0x00 || ch == 0xFF) return ' ';
    if (plain_ascii(ch)) return static_cast<char>(ch);
    const StandIn* s = stand_in_for(ch);
    return s != nullptr ? s->ascii : '?';
}

// --- bounded text output without the C library (usable in a signal handler) ---

struct TextOut {
    // The next free byte, never beyond end. Its distance from the start of the buffer is the
    // number of bytes written, even when text was dropped.
    char* at;
    char* end;
    void put(char c) {
        if (at < end) *at++ = c;
    }
    void put(const char* s) {
        while (*s != '\0') put(*s++);
    }
    // n must not be negative. Digits are collected lowest first and written in reverse: 93 is
    // stored as '3', '9'. The loop body runs once even for 0, so that 0 gives one digit.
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

// Each sequence starts with 0, which resets the terminal's attributes, so nothing carries over
// from the cell before. Attribute 1Eh on a colour adapter gives 0;93;44 with sixteen colours,
// 0;1;33;44 with eight and 0;1;7 with none.
void put_sgr(TextOut& out, const CellStyle& style, TerminalColours colours) {
    out.put("\x1b[0");
    // With sixteen colours brightness is part of the colour code (90-97); otherwise bold has to
    // stand for it.
    const bool bold = style.bright && colours != TerminalColours::sixteen;
    if (bold) out.put(";1");
    if (style.underline) out.put(";4");
    if (style.blink) out.put(";5");
    // Without colours, reverse video is what sets a coloured background apart from black.
    if (style.reverse || (colours == TerminalColours::none && style.bg != 0)) out.put(";7");
    if (colours != TerminalColours::none) {
        const bool bright_code = style.bright && colours == TerminalColours::sixteen;
        out.put(';');
        out.put_number((bright_code ? 90 : 30) + kAnsiColour[style.fg & 7]);
        out.put(';');
        out.put_number(40 + kAnsiColour[style.bg & 7]);
    }
    out.put('m');
}

bool is_plain_blank(const uint8_t* cell) {
    // The attribute has to be 07h: a space in 17h shows as a blue cell and must not be trimmed.
    return (cell[0] == ' ' || cell[0] == 0x00) && cell[1] == 0x07;
}

// write() may take only part of the data or be interrupted, so the loop goes on from where it
// stopped. Any other failure ends it without a report, as the callers are just leaving the
// terminal. It uses nothing but write(), which a signal handler may call.
void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

uint64_t microseconds(const timespec& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

// What a fatal signal needs to put the terminal back; set up while a display
// is open.
constexpr size_t kFrameTextMax = 64 * 1024;  // 2000 cells of at most ~25 bytes
struct SignalRestore {
    // Null while there is nothing to restore. It is set after the other fields are filled in, and
    // both ways of leaving the display clear it before they begin.
    TerminalHost* volatile host = nullptr;
    int fd = -1;
    // The modes as they were before newterm() changed them.
    termios modes{};
    char leave[256] = {};  // leaves curses' screen modes
    size_t leave_size = 0;
    TerminalColours colours = TerminalColours::none;
    bool utf8 = false;
};
SignalRestore signal_restore;
// Static, so that a signal handler needs no 64 KB of stack. close_display() uses it too, but only
// after clearing signal_restore.host, which keeps the handler away from it.
char frame_text[kFrameTextMax];

}  // namespace

CellStyle cell_style(uint8_t attr, bool monochrome) {
    CellStyle style;
    style.bright = (attr & 0x08) != 0;
    style.blink = (attr & 0x80) != 0;
    if (!monochrome) {
        style.fg = attr & 0x0F;
        // Three bits only, because bit 7 is blink: C7h is foreground 7 on background 4, blinking.
        style.bg = (attr >> 4) & 0x07;
        return style;
    }
    // Monochrome adapter: only these attributes differ from normal text.
    switch (attr & 0x77) {
        // The mask 77h takes out the blink and bright bits, so 81h and 09h are underlined like
        // 01h, and F0h is reversed like 70h.
        case 0x00: style.invisible = true; break;
        case 0x70: style.reverse = true; break;
        case 0x01: style.underline = true; break;
        default: break;
    }
    // The colour bits are not passed on: 04h looks like 07h, and 0Fh becomes foreground 15 on
    // background 0.
    style.fg = 7 | (attr & 0x08);
    return style;
}

size_t format_frame_as_text(const uint8_t* cells, bool monochrome, TerminalColours colours,
                            bool utf8, char* out, size_t out_size) {
    TextOut text{out, out + out_size};
    int last_row = kRows - 1;
    // The length of a row without the plain blanks at its end, 0 for an empty row. Empty rows at
    // the bottom are dropped, but one between others still gets its line end, so that the rows
    // below it keep their place.
    auto row_length = [cells](int row) {
        int length = kColumns;
        while (length > 0 && is_plain_blank(cells + (row * kColumns + length - 1) * 2)) --length;
        return length;
    };
    while (last_row >= 0 && row_length(last_row) == 0) --last_row;
    for (int row = 0; row <= last_row; ++row) {
        const int length = row_length(row);
        // No attribute byte equals -1, so the first cell of a row always sends its colours. In an
        // empty row the value stays -1, and no reset is written after it.
        int current_attr = -1;
        for (int col = 0; col < length; ++col) {
            const uint8_t* cell = cells + (row * kColumns + col) * 2;
            if (cell[1] != current_attr) {
                current_attr = cell[1];
                put_sgr(text, cell_style(cell[1], monochrome), colours);
            }
            const bool hidden = cell_style(cell[1], monochrome).invisible;
            if (hidden) {
                text.put(' ');
            } else if (utf8) {
                char bytes[4];
                const size_t n = cp437_to_utf8(cell[0], bytes);
                for (size_t i = 0; i < n; ++i) text.put(bytes[i]);
            } else {
                text.put(ascii_stand_in(cell[0]));
            }
        }
        // The reset comes before the line end, so that a background colour does not run on into
        // the next line.
        if (current_attr >= 0) text.put("\x1b[0m");
        text.put("\r\n");
    }
    return static_cast<size_t>(text.at - out);
}

std::optional<BiosKey> bios_key_for_input(int code, bool function_key) {
    // Curses key codes and Unicode characters overlap in their numbers, so only the flag can tell
    // which one code is.
    if (function_key) return function_key_code(code);
    if (code >= 0x20 && code < 0x7F) {
        return BiosKey{static_cast<uint8_t>(code), printable_scan(code)};
    }
    if (code < 0x20 || code == 0x7F) return control_key(code);
    // A character outside ASCII gets scan code 0, as the table covers only 20h-7Eh. One that CP437
    // lacks gives no key at all.
    if (const std::optional<uint8_t> ch = cp437_of(code)) return BiosKey{*ch, 0};
    return std::nullopt;
}

std::optional<BiosKey> alt_bios_key_for(int code) {
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    if (code >= 'a' && code <= 'z') return BiosKey{0, printable_scan(code)};
    // Alt+1 to Alt+9 have the codes 78h to 80h, and Alt+0 follows with 81h. '3' gives 78h + 2 =
    // 7Ah.
    if (code >= '1' && code <= '9') return BiosKey{0, static_cast<uint8_t>(0x78 + code - '1')};
    if (code == '0') return BiosKey{0, 0x81};
    return std::nullopt;
}

TerminalHost::TerminalHost(Console console) {
    if (console == Console::terminal) open_display();
}

TerminalHost::~TerminalHost() { close_display(); }

// A failure is reported on stderr and leaves screen_ null; the host then runs on without a
// display.
void TerminalHost::open_display() {
    // Characters are drawn as Unicode when the terminal's locale is UTF-8.
    // Only the character type is taken from it, and only then: a UTF-8
    // locale classifies and converts the bytes 80h-FFh as the C locale does,
    // so the program's own character tests see no difference. Other locales
    // keep the C locale and draw with line-drawing and ASCII stand-ins.
    std::setlocale(LC_CTYPE, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!utf8_) std::setlocale(LC_CTYPE, "C");

    std::FILE* in = stdin;
    out_ = stdout;
    // When standard input or output is redirected, the screen goes to the controlling terminal
    // instead.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        tty_file_ = std::fopen("/dev/tty", "r+");
        if (tty_file_ == nullptr) {
            std::fprintf(stderr, "no terminal for the local screen: /dev/tty: %s\n",
                         std::strerror(errno));
            return;
        }
        in = out_ = tty_file_;
    }
    in_fd_ = fileno(in);
    out_fd_ = fileno(out_);
    // This has to come before newterm(), which changes the modes. If they cannot be read, no
    // restore is set up for signals, as there would be nothing to put back.
    const bool have_modes = tcgetattr(in_fd_, &signal_restore.modes) == 0;

    // newterm() returns null on a terminal it cannot drive, where initscr() would end the program.
    screen_ = newterm(nullptr, out_, in);
    if (screen_ == nullptr) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "cannot drive the terminal (TERM=%s): no local screen\n",
                     term != nullptr ? term : "");
        if (tty_file_ != nullptr) std::fclose(tty_file_);
        tty_file_ = nullptr;
        return;
    }
    set_term(screen_);
    // In raw mode Ctrl+C and Ctrl+Z arrive as characters instead of raising signals. nonl() below
    // keeps Enter as 0Dh; translated to 0Ah it would reach control_key() as Ctrl+J.
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Reads return ERR at once when nothing is waiting, which is what ends the loop in
    // read_terminal_input().
    nodelay(stdscr, TRUE);
    set_escdelay(kEscapeDelayMs);
    setup_colours();

    // With rmcup the frame disappears together with the alternate screen and has to be written
    // again as text. tigetstr() returns null for an absent capability and -1 for a name that is
    // not a string capability.
    const char* leave_alternate = tigetstr("rmcup");
    leaves_alternate_screen_ = leave_alternate != nullptr &&
                               leave_alternate != reinterpret_cast<char*>(-1) &&
                               *leave_alternate != '\0';
    // glyphs_ holds what draw_cell() hands to curses: a Unicode character with utf8_, else a
    // chtype that includes the alternate character set bit where one is needed. NCURSES_ACS reads
    // a table that newterm() fills, so this must come after it.
    for (int ch = 0; ch < 256; ++ch) {
        const auto cp = static_cast<uint8_t>(ch);
        const char32_t u = cp437_to_unicode(cp);
        if (utf8_) {
            // A glyph that does not take exactly one column would shift the rest of its row, so
            // '?' replaces it.
            glyphs_[ch] = wcwidth(static_cast<wchar_t>(u)) == 1 ? u : U'?';
        } else if (const StandIn* s = stand_in_for(cp)) {
            glyphs_[ch] = static_cast<uint32_t>(NCURSES_ACS(s->acs));
        } else {
            glyphs_[ch] = static_cast<uint8_t>(ascii_stand_in(cp));
        }
    }
    if (have_modes) prepare_signal_restore();
}

void TerminalHost::setup_colours() {
    colours_ = TerminalColours::none;
    if (!has_colors() || start_color() == ERR) return;
    int colour_count = 0;
    // Every foreground needs a pair with each of the 8 backgrounds: 128 pairs for sixteen colours,
    // 64 for eight. With fewer the screen is drawn without colours.
    if (COLORS >= 16 && COLOR_PAIRS >= 8 * 16) {
        colours_ = TerminalColours::sixteen;
        colour_count = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
        colours_ = TerminalColours::eight;
        colour_count = 8;
    } else {
        return;
    }
    // Pair 0 cannot be changed; when every combination needs a pair, white
    // on black, the colours curses gives pair 0, takes it.
    pair_zero_used_ = COLOR_PAIRS <= 8 * colour_count;
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < colour_count; ++fg) {
            const int pair = colour_pair(fg, bg);
            if (pair != 0) init_pair(static_cast<short>(pair), static_cast<short>(fg),
                                     static_cast<short>(bg));
        }
    }
}

// fg and bg are curses colour numbers.
int TerminalHost::colour_pair(int fg, int bg) const {
    const int count = colours_ == TerminalColours::sixteen ? 16 : 8;
    const int index = bg * count + fg;
    // The exclusive-or maps white on black (index 7) to pair 0 and black on black (index 0) to
    // pair 7, and still gives each combination a pair of its own. Otherwise pair 0 stays unused:
    // with sixteen colours, foreground 11 on background 4 is index 4 * 16 + 11 = 75, pair 76.
    return pair_zero_used_ ? (index ^ 7) : index + 1;
}

void TerminalHost::prepare_signal_restore() {
    TextOut text{signal_restore.leave, signal_restore.leave + sizeof signal_restore.leave - 1};
    // Looked up while the display is open, because the signal handler must not call curses. In
    // order they turn attributes off, show the cursor, leave keypad mode and leave the alternate
    // screen.
    const char* sequences[] = {tigetstr("sgr0"), tigetstr("cnorm"), tigetstr("rmkx"),
                               tigetstr("rmcup")};
    for (const char* s : sequences) {
        if (s != nullptr && s != reinterpret_cast<char*>(-1)) text.put(s);
    }
    if (!leaves_alternate_screen_) {
        // The frame stays where it is; put the cursor below it.
        text.put("\x1b[");
        // Rows count from 1 here, so this is the last row of the frame, or of the terminal if that
        // is shorter.
        text.put_number(std::min(LINES, kRows));
        text.put(";1H\r\n");
    }
    signal_restore.leave_size = static_cast<size_t>(text.at - signal_restore.leave);
    signal_restore.fd = out_fd_;
    signal_restore.colours = colours_;
    signal_restore.utf8 = utf8_;
    // Until this is set, restore_terminal_from_signal() returns without touching the terminal.
    signal_restore.host = this;
}

// The signal may have interrupted curses or the allocator halfway, so this keeps to write(),
// tcsetattr() and formatting that allocates nothing.
void TerminalHost::restore_terminal_from_signal() {
    TerminalHost* host = signal_restore.host;
    if (host == nullptr) return;
    // Cleared first, so that a second signal during the restore returns above instead of starting
    // it again.
    signal_restore.host = nullptr;
    write_all(signal_restore.fd, signal_restore.leave, signal_restore.leave_size);
    if (host->leaves_alternate_screen_ && host->shadow_valid_) {
        const size_t n = format_frame_as_text(host->shadow_, host->shadow_monochrome_,
                                              signal_restore.colours, signal_restore.utf8,
                                              frame_text, sizeof frame_text);
        write_all(signal_restore.fd, frame_text, n);
    }
    tcsetattr(host->in_fd_, TCSANOW, &signal_restore.modes);
}

void TerminalHost::close_display() {
    // A second call does nothing: wait_for_input() may have closed the display before the
    // destructor does.
    if (screen_ == nullptr) return;
    signal_restore.host = nullptr;
    set_term(screen_);
    endwin();
    // endwin has left the alternate screen, where the frame was; show it
    // again on the normal screen so it stays readable after the program.
    if (leaves_alternate_screen_ && shadow_valid_) {
        // The frame goes straight to the descriptor, past stdio, so whatever out_ still buffers
        // has to leave first.
        std::fflush(out_);
        const size_t n = format_frame_as_text(shadow_, shadow_monochrome_, colours_, utf8_,
                                              frame_text, sizeof frame_text);
        write_all(out_fd_, frame_text, n);
    }
    delscreen(screen_);
    screen_ = nullptr;
    // Closed only after delscreen(), because the screen was opened on this stream.
    if (tty_file_ != nullptr) std::fclose(tty_file_);
    tty_file_ = nullptr;
    shadow_valid_ = false;
}

uint64_t TerminalHost::monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return microseconds(now);
}

LocalTime TerminalHost::local_time() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm t{};
    localtime_r(&now.tv_sec, &t);
    LocalTime local;
    // tm counts years from 1900 and months from 0.
    local.year = t.tm_year + 1900;
    local.month = t.tm_mon + 1;
    local.day = t.tm_mday;
    local.weekday = t.tm_wday;
    local.hour = t.tm_hour;
    local.minute = t.tm_min;
    local.second = std::min(t.tm_sec, 59);  // a leap second is shown as :59
    // A hundredth is 10,000,000 ns, so the result is 0-99.
    local.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
    return local;
}

void TerminalHost::sleep_us(uint64_t us) {
    timespec left{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
    // nanosleep() stores the time still to go in left, so an interrupted sleep goes on with the
    // remainder instead of starting over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void TerminalHost::wait_for_input(uint32_t timeout_ms) {
    // Keys already in keys_ and input a source already holds might not make any descriptor
    // readable, so they are checked before blocking in poll().
    if (!keys_.empty()) return;
    for (const WaitSource* source : sources_) {
        if (source->input_ready()) return;
    }
    poll_fds_.clear();
    // The terminal has to be the first entry, because the check for a hangup below looks at
    // poll_fds_[0].
    if (screen_ != nullptr) poll_fds_.push_back(pollfd{in_fd_, POLLIN, 0});
    for (const WaitSource* source : sources_) {
        if (source->wait_fd() >= 0) poll_fds_.push_back(pollfd{source->wait_fd(), POLLIN, 0});
    }
    // poll() takes a signed timeout and waits without limit when it is negative, so the unsigned
    // value is capped at 2^30 ms. An interrupted poll() ends the wait early.
    const int ready = poll(poll_fds_.data(), poll_fds_.size(),
                           static_cast<int>(std::min<uint32_t>(timeout_ms, 1u << 30)));
    if (ready > 0 && screen_ != nullptr &&
        (poll_fds_[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // The terminal is gone: run on without a display instead of waking
        // up at once on every wait.
        close_display();
    }
}

std::optional<BiosKey> TerminalHost::poll_key() {
    // curses is read only once keys_ has run empty, so keys come out in the order they were typed.
    if (keys_.empty() && screen_ != nullptr) read_terminal_input();
    if (keys_.empty()) return std::nullopt;
    const BiosKey key = keys_.front();
    keys_.pop_front();
    return key;
}

// Takes everything curses has read, so that no key waits inside curses
// while the machine blocks in poll().
void TerminalHost::read_terminal_input() {
    set_term(screen_);
    wint_t code = 0;
    int kind = 0;
    // Each turn adds at most one key, so the queue never grows past the limit; what is left over
    // stays for a later call.
    while (keys_.size() < kMaxWaitingKeys && (kind = wget_wch(stdscr, &code)) != ERR) {
        const bool function_key = kind == KEY_CODE_YES;
        const int input = static_cast<int>(code);
        // curses reports a new terminal size as a key, which must not reach the program as one.
        if (function_key && input == KEY_RESIZE) {
            redraw_all();
            continue;
        }
        if (!function_key && input == 0x1B) {
            // ESC and a character at once is Alt+character; ESC alone (curses
            // has waited the escape delay) is the Esc key.
            wint_t next = 0;
            const int next_kind = wget_wch(stdscr, &next);
            if (next_kind == OK) {
                if (const std::optional<BiosKey> alt = alt_bios_key_for(static_cast<int>(next))) {
                    keys_.push_back(*alt);
                    continue;
                }
                // Not an Alt key, so it goes back and the next turn reads it as a key of its own,
                // after the Esc. ESC with 'x' gives Alt+X, while ESC with Enter gives Esc and then
                // Enter.
                unget_wch(static_cast<wchar_t>(next));
            } else if (next_kind == KEY_CODE_YES) {
                // A function key has to go back through ungetch(), as unget_wch() would return it
                // as a character.
                ungetch(static_cast<int>(next));
            }
            keys_.push_back(kEscKey);
            continue;
        }
        if (const std::optional<BiosKey> key = bios_key_for_input(input, function_key)) {
            keys_.push_back(*key);
        }
    }
}

// Changes only curses' window; the terminal sees it at the next wrefresh().
void TerminalHost::draw_cell(int row, int col, uint8_t ch, uint8_t attr, bool monochrome) {
    // On a terminal smaller than the frame, the cells that do not fit are skipped.
    if (row >= LINES || col >= COLS) return;
    const CellStyle style = cell_style(attr, monochrome);
    attr_t attrs = A_NORMAL;
    int pair = 0;
    if (style.blink) attrs |= A_BLINK;
    if (style.underline) attrs |= A_UNDERLINE;
    if (style.reverse) attrs |= A_REVERSE;
    // These are the choices put_sgr() makes, so the frame left behind as text looks like the live
    // one. A change here belongs there too.
    if (colours_ == TerminalColours::none) {
        if (style.bright) attrs |= A_BOLD;
        if (style.bg != 0) attrs |= A_REVERSE;
    } else {
        int fg = kAnsiColour[style.fg & 7];
        if (style.bright) {
            if (colours_ == TerminalColours::sixteen) {
                fg += 8;
            } else {
                attrs |= A_BOLD;
            }
        }
        pair = colour_pair(fg, kAnsiColour[style.bg & 7]);
    }
    const uint8_t shown = style.invisible ? ' ' : ch;
    if (utf8_) {
        const wchar_t text[2] = {static_cast<wchar_t>(glyphs_[shown]), L'\0'};
        cchar_t cell{};
        setcchar(&cell, text, attrs, static_cast<short>(pair), nullptr);
        // Unlike the addch family, this neither wraps nor scrolls, so the bottom right cell can be
        // written like any other.
        mvadd_wchnstr(row, col, &cell, 1);
    } else {
        const chtype cell = static_cast<chtype>(glyphs_[shown]) | attrs |
                            static_cast<chtype>(COLOR_PAIR(pair));
        mvaddchnstr(row, col, &cell, 1);
    }
}

void TerminalHost::present(const DisplayFrame& frame) {
    if (screen_ == nullptr || frame.cells == nullptr) return;
    set_term(screen_);
    bool changed = false;
    // The same bytes look different on the other kind of adapter, so a change of monochrome
    // redraws every cell.
    const bool all = !shadow_valid_ || frame.monochrome != shadow_monochrome_;
    // frame.cells must be as long as shadow_, since the comparison and the copy below read that
    // many bytes.
    if (all || std::memcmp(shadow_, frame.cells, sizeof shadow_) != 0) {
        for (int i = 0; i < kCells; ++i) {
            const uint8_t ch = frame.cells[i * 2];
            const uint8_t attr = frame.cells[i * 2 + 1];
            if (!all && shadow_[i * 2] == ch && shadow_[i * 2 + 1] == attr) continue;
            draw_cell(i / kColumns, i % kColumns, ch, attr, frame.monochrome);
        }
        std::memcpy(shadow_, frame.cells, sizeof shadow_);
        shadow_valid_ = true;
        shadow_monochrome_ = frame.monochrome;
        changed = true;
    }
    const int visible = frame.cursor_visible ? 1 : 0;
    if (visible != shown_cursor_visible_) {
        curs_set(visible);
        shown_cursor_visible_ = visible;
        changed = true;
    }
    // A cursor outside the frame goes to the nearest edge: row 25 becomes 24.
    const int row = std::clamp(frame.cursor_row, 0, kRows - 1);
    const int col = std::clamp(frame.cursor_col, 0, kColumns - 1);
    if (row != shown_cursor_row_ || col != shown_cursor_col_) {
        shown_cursor_row_ = row;
        shown_cursor_col_ = col;
        changed = true;
    }
    if (!changed) return;
    // Drawing cells has moved curses' cursor, so it is placed last, just before the refresh.
    wmove(stdscr, row, col);
    wrefresh(stdscr);
}

// After a resize curses keeps what it can; paint the whole frame again.
void TerminalHost::redraw_all() {
    if (!shadow_valid_) return;
    for (int i = 0; i < kCells; ++i) {
        draw_cell(i / kColumns, i % kColumns, shadow_[i * 2], shadow_[i * 2 + 1],
                  shadow_monochrome_);
    }
    // This makes the next refresh repaint the whole terminal instead of only what curses believes
    // has changed.
    clearok(curscr, TRUE);
    // The terminal may now be smaller than the frame, and wmove() fails outside the window.
    wmove(stdscr, std::min(shown_cursor_row_, LINES - 1), std::min(shown_cursor_col_, COLS - 1));
    wrefresh(stdscr);
}

void TerminalHost::beep() {
    if (screen_ == nullptr) return;
    set_term(screen_);
    ::beep();
}

void TerminalHost::write_console(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Returns false only when input ends before a single character; an empty line gives true and an
// empty string.
bool TerminalHost::read_console_line(char* buffer, size_t size) {
    size_t length = 0;
    int ch = 0;
    bool any = false;
    while ((ch = std::getc(stdin)) != EOF) {
        any = true;
        if (ch == '\n') break;
        // An overlong line is read to its end and the surplus dropped, so that it is not taken for
        // the next line. With size 4, "hello" gives "hel".
        if (length + 1 < size) buffer[length++] = static_cast<char>(ch);
    }
    if (length > 0 && buffer[length - 1] == '\r') --length;
    if (size > 0) buffer[length] = '\0';
    return any;
}

FileHost& TerminalHost::files() { return posix_file_host(); }

void TerminalHost::add_wait_source(WaitSource* source) {
    // The host does not own its sources. Each is listed once, so that it is polled once; its owner
    // must remove it before it goes, because wait_for_input() calls into it.
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
        sources_.push_back(source);
    }
}

void TerminalHost::remove_wait_source(WaitSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

}  // namespace pc
