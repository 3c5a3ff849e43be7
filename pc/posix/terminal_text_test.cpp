/*
 * Pins down how PC text attributes and CP437 characters come out on a terminal. The style tests
 * check single attribute bytes on colour and monochrome adapters. The FrameText fixture holds a
 * whole 80 x 25 frame, lets a test place a few cells in it and compares the formatted text byte
 * for byte, colour sequences included. The last test runs console text through both character
 * sets. Expected strings are written out in full, so a change in the order of the SGR codes fails
 * here too.
 */
#include "pc/posix/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

// --- how attributes look ---

TEST(TerminalStyle, ColourAttributes) {
    // 1Eh splits into background 1 and foreground Eh = 14, whose bit 3 makes it bright.
    const CellStyle yellow_on_blue = cell_style(0x1E, false);
    EXPECT_EQ(yellow_on_blue.fg, 14);
    EXPECT_EQ(yellow_on_blue.bg, 1);
    EXPECT_TRUE(yellow_on_blue.bright);
    EXPECT_FALSE(yellow_on_blue.blink);
    const CellStyle blinking = cell_style(0xC7, false);
    EXPECT_EQ(blinking.fg, 7);
    EXPECT_EQ(blinking.bg, 4);  // bit 7 is blink, not background
    EXPECT_TRUE(blinking.blink);
    EXPECT_FALSE(blinking.underline || blinking.reverse || blinking.invisible);
}

TEST(TerminalStyle, MonochromeAttributes) {
    // The look is chosen with the blink and bright bits masked out, so 09h is underlined like 01h
    // and bright as well, and 87h is normal text that blinks.
    EXPECT_TRUE(cell_style(0x01, true).underline);
    EXPECT_TRUE(cell_style(0x09, true).underline);
    EXPECT_TRUE(cell_style(0x09, true).bright);
    EXPECT_TRUE(cell_style(0x70, true).reverse);
    EXPECT_TRUE(cell_style(0x00, true).invisible);
    EXPECT_TRUE(cell_style(0x87, true).blink);
    const CellStyle normal = cell_style(0x07, true);
    EXPECT_FALSE(normal.underline || normal.reverse || normal.invisible || normal.bright);
    EXPECT_EQ(normal.fg, 7);
    EXPECT_EQ(normal.bg, 0);
}

// --- the last frame as text ---

class FrameText : public ::testing::Test {
  protected:
    FrameText() {
        // Spaces in attribute 07h are what the formatter trims, so the output holds little more
        // than the cells a test puts.
        for (int i = 0; i < 2000; ++i) {
            cells_[i * 2] = ' ';
            cells_[i * 2 + 1] = 0x07;
        }
    }
    void put(int row, int col, uint8_t ch, uint8_t attr) {
        cells_[(row * 80 + col) * 2] = ch;
        cells_[(row * 80 + col) * 2 + 1] = attr;
    }
    std::string text(TerminalColours colours, bool utf8 = true, bool mono = false) {
        char out[64 * 1024];
        const size_t n = format_frame_as_text(cells_, mono, colours, utf8, out, sizeof out);
        // The formatter writes no terminator, so the length has to come from its return value.
        return std::string(out, n);
    }
    uint8_t cells_[4000] = {};
};

TEST_F(FrameText, BlankFrameLeavesNothing) {
    EXPECT_EQ(text(TerminalColours::sixteen), "");
}

TEST_F(FrameText, ColoursForEachKindOfTerminal) {
    put(0, 0, 'A', 0x1E);
    // Foreground 14 is the bright form of PC colour 6, which is ANSI 3, and PC blue 1 is ANSI 4.
    // That gives 93;44, bold with 33;44 on eight colours, and bold with reverse without colours.
    EXPECT_EQ(text(TerminalColours::sixteen), "\x1b[0;93;44mA\x1b[0m\r\n");
    EXPECT_EQ(text(TerminalColours::eight), "\x1b[0;1;33;44mA\x1b[0m\r\n");
    EXPECT_EQ(text(TerminalColours::none), "\x1b[0;1;7mA\x1b[0m\r\n");
    put(0, 0, 'B', 0x8F);
    EXPECT_EQ(text(TerminalColours::sixteen), "\x1b[0;5;97;40mB\x1b[0m\r\n");
}

TEST_F(FrameText, MonochromeAttributes) {
    put(0, 0, 'r', 0x70);
    put(0, 1, 'u', 0x01);
    // An invisible character is written as a space, and the cell is not trimmed because its
    // attribute is not 07h.
    put(0, 2, 'h', 0x00);
    EXPECT_EQ(text(TerminalColours::sixteen, true, true),
              "\x1b[0;7;37;40mr\x1b[0;4;37;40mu\x1b[0;37;40m \x1b[0m\r\n");
}

TEST_F(FrameText, TrailingBlanksAndRowsAreLeftOut) {
    put(0, 0, 'x', 0x07);
    put(2, 1, 'y', 0x07);
    put(2, 3, ' ', 0x17);  // a blank in colour counts
    EXPECT_EQ(text(TerminalColours::sixteen),
              "\x1b[0;37;40mx\x1b[0m\r\n"
              "\r\n"
              "\x1b[0;37;40m y \x1b[0;37;44m \x1b[0m\r\n");
}

TEST_F(FrameText, LineDrawingAsUnicodeOrStandIns) {
    const uint8_t box[] = {0xC9, 0xCD, 0xBB, 0xB3, 0xB0, 0xDB, 0x82, 0x01};
    for (int i = 0; i < 8; ++i) put(0, i, box[i], 0x07);
    EXPECT_EQ(text(TerminalColours::sixteen), "\x1b[0;37;40m╔═╗│░█é☺\x1b[0m\r\n");
    EXPECT_EQ(text(TerminalColours::sixteen, false), "\x1b[0;37;40m+-+|##??\x1b[0m\r\n");
}

TEST_F(FrameText, OutputStaysInsideTheBuffer) {
    // The attribute is i modulo 256, so it changes at every cell and each one needs its own colour
    // sequence, while C9h takes three bytes in UTF-8.
    for (int i = 0; i < 2000; ++i) put(i / 80, i % 80, 0xC9, static_cast<uint8_t>(i));
    char full[64 * 1024];
    const size_t whole =
        format_frame_as_text(cells_, false, TerminalColours::sixteen, true, full, sizeof full);
    EXPECT_LT(whole, sizeof full);  // the largest frame fits the signal handler's buffer
    char small[100];
    const size_t n =
        format_frame_as_text(cells_, false, TerminalColours::sixteen, true, small, sizeof small);
    EXPECT_EQ(n, sizeof small);
    EXPECT_EQ(std::string(small, n), std::string(full, n));
}

// --- console text in the host's character set ---

TEST(ConsoleText, Cp437InTheHostsCharacterSet) {
    const struct {
        const char* name;
        // A std::string with an explicit length, because one case has a NUL inside its text.
        std::string cp437;
        const char* utf8;
        const char* ascii;
    } cases[] = {
        {"the door's message mark", "\xFE ERROR: C:\\NODE1\\TRIBBS.SYS not found!\n",
         "\u25A0 ERROR: C:\\NODE1\\TRIBBS.SYS not found!\n",
         "o ERROR: C:\\NODE1\\TRIBBS.SYS not found!\n"},
        {"letters and line drawing",
         "\x82t\xE9 \xC9\xCD\xBB \x9C"
         "5",
         "\u00E9t\u0398 \u2554\u2550\u2557 \u00A35", "?t? +-+ L5"},
        {"control characters stay", std::string("\a\b\r\n\t\x1b\x00\x7F", 8), "", ""},
    };
    for (const auto& c : cases) {
        // An empty expectation in the table stands for text that must come back unchanged.
        const std::string utf8 = *c.utf8 != '\0' ? c.utf8 : c.cp437;
        const std::string ascii = *c.ascii != '\0' ? c.ascii : c.cp437;
        EXPECT_EQ(console_text_for_host(c.cp437, true), utf8) << c.name;
        EXPECT_EQ(console_text_for_host(c.cp437, false), ascii) << c.name;
    }
}

}  // namespace
}  // namespace pc
