#include "pc/posix/terminal_text.h"

#include "pc/cp437.h"
#include "pc/screen_geometry.h"

namespace pc {
namespace {

// ANSI colour number (and curses colour number) of each PC colour 0-7.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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

bool plain_ascii(uint8_t ch) {
    return ch >= 0x20 && ch < 0x7F;
}

// Starts from a reset, so nothing carries over from the previous style. Attribute 0x1F, bright
// white on blue, gives 0;97;44 with sixteen colours; with fewer, bold stands for bright and it
// gives 0;1;37;44.
void put_sgr(TextOut& out, const CellStyle& style, TerminalColours colours) {
    out.put("\x1b[0");
    const bool bold = style.bright && colours != TerminalColours::sixteen;
    if (bold) out.put(";1");
    if (style.underline) out.put(";4");
    if (style.blink) out.put(";5");
    // Without colours a background other than black is shown in reverse, so highlighted bars stay
    // visible.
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

// The attribute counts too: a space on a coloured background is visible and must not be trimmed.
bool is_plain_blank(const uint8_t* cell) {
    return (cell[0] == ' ' || cell[0] == 0x00) && cell[1] == 0x07;
}

}  // namespace

int ansi_colour(int pc_colour) {
    return kAnsiColour[pc_colour & 7];
}

const StandIn* stand_in_for(uint8_t ch) {
    for (const StandIn& s : kStandIns) {
        for (const char* p = s.cp437; *p != '\0'; ++p) {
            // Plain char may be signed, and 0xB3 would then compare as a negative number.
            if (static_cast<uint8_t>(*p) == ch) return &s;
        }
    }
    return nullptr;
}

char ascii_stand_in(uint8_t ch) {
    if (ch == 0x00 || ch == 0xFF) return ' ';
    if (plain_ascii(ch)) return static_cast<char>(ch);
    const StandIn* s = stand_in_for(ch);
    return s != nullptr ? s->ascii : '?';
}

std::string console_text_for_host(std::string_view cp437, bool utf8) {
    std::string text;
    text.reserve(cp437.size());
    for (const char c : cp437) {
        const auto ch = static_cast<uint8_t>(c);
        // Passed through unchanged so that newlines and other controls still act; in a frame the
        // same codes are drawn as glyphs.
        if (ch < 0x80) {
            text.push_back(c);
        } else if (utf8) {
            char bytes[4];
            text.append(bytes, cp437_to_utf8(ch, bytes));
        } else {
            text.push_back(ascii_stand_in(ch));
        }
    }
    return text;
}

CellStyle cell_style(uint8_t attr, bool monochrome) {
    CellStyle style;
    style.bright = (attr & 0x08) != 0;
    style.blink = (attr & 0x80) != 0;
    if (!monochrome) {
        style.fg = attr & 0x0F;
        // Three bits only, as the top bit of the attribute is blink.
        style.bg = (attr >> 4) & 0x07;
        return style;
    }
    // Monochrome adapter: only these attributes differ from normal text.
    switch (attr & 0x77) {
        // The mask drops bright and blink, so 0xF0 is still reverse and 0x09 still underlined.
        case 0x00:
            style.invisible = true;
            break;
        case 0x70:
            style.reverse = true;
            break;
        case 0x01:
            style.underline = true;
            break;
        default:
            break;
    }
    style.fg = 7 | (attr & 0x08);
    return style;
}

size_t format_frame_as_text(const uint8_t* cells, bool monochrome, TerminalColours colours,
                            bool utf8, char* out, size_t out_size) {
    TextOut text{out, out + out_size};
    int last_row = kScreenRows - 1;
    // Length of the row without its trailing blanks; 0 means that the row is empty.
    auto row_length = [cells](int row) {
        int length = kScreenColumns;
        while (length > 0 && is_plain_blank(cells + (row * kScreenColumns + length - 1) * 2))
            --length;
        return length;
    };
    while (last_row >= 0 && row_length(last_row) == 0) --last_row;
    for (int row = 0; row <= last_row; ++row) {
        const int length = row_length(row);
        // Matches no attribute byte, so the first cell of a row writes its style; after that only
        // a change of attribute does.
        int current_attr = -1;
        for (int col = 0; col < length; ++col) {
            const uint8_t* cell = cells + (row * kScreenColumns + col) * 2;
            if (cell[1] != current_attr) {
                current_attr = cell[1];
                put_sgr(text, cell_style(cell[1], monochrome), colours);
            }
            const bool hidden = cell_style(cell[1], monochrome).invisible;
            // The escape sequence carries no hidden style, so the text itself is replaced, keeping
            // later cells in their columns.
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
        // Reset before the line ends, so that a background colour does not spill into the next
        // line.
        if (current_attr >= 0) text.put("\x1b[0m");
        text.put("\r\n");
    }
    // The number of bytes written, with no terminating NUL; 0 for a blank screen.
    return static_cast<size_t>(text.at - out);
}

}  // namespace pc
