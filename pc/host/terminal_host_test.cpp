/*
 * Checks how terminal input becomes BIOS keys, how screen attributes become terminal styles, how a
 * frame of cells is written out as text, and how the host behaves when it has no terminal. The
 * first three call plain functions and compare exact results, so they need no terminal. The frame
 * tests share a fixture with an 80 by 25 screen of character and attribute pairs. The last group
 * runs a real TerminalHost without a console, with pipes as its input; one of its tests replaces
 * the process's standard input and must put it back for the tests that follow.
 */
#include "pc/host/terminal_host.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace pc {
namespace {

// --- keys ---

struct KeyCase {
    const char* name;
    int code;
    // Tells a curses KEY_ code from a character. The two ranges overlap, since KEY_ codes start
    // just above 255 where Unicode characters lie too, so the number alone is ambiguous.
    bool function_key;
    uint8_t ascii;
    // Zero for characters that no key of the PC keyboard gives directly, such as those typed in
    // Unicode.
    uint8_t scan;
};

// Upper and lower case share a scan code. Curses numbers modified function keys in blocks of
// twelve: Shift-F1 is 12 + 1 = 13, Ctrl-F1 is 24 + 1 = 25 and Alt-F10 is 48 + 10 = 58.
const KeyCase kKeyCases[] = {
    {"a", 'a', false, 'a', 0x1E},
    {"A", 'A', false, 'A', 0x1E},
    {"d", 'd', false, 'd', 0x20},
    {"z", 'z', false, 'z', 0x2C},
    {"digit 1", '1', false, '1', 0x02},
    {"digit 0", '0', false, '0', 0x0B},
    {"space", ' ', false, ' ', 0x39},
    {"tilde", '~', false, '~', 0x29},
    {"backslash", '\\', false, '\\', 0x2B},
    {"question mark", '?', false, '?', 0x35},
    {"Enter (CR)", 0x0D, false, 0x0D, 0x1C},
    {"keypad Enter", KEY_ENTER, true, 0x0D, 0x1C},
    {"Backspace (DEL)", 0x7F, false, 0x08, 0x0E},
    {"Backspace (BS)", 0x08, false, 0x08, 0x0E},
    {"Backspace key", KEY_BACKSPACE, true, 0x08, 0x0E},
    {"Tab", 0x09, false, 0x09, 0x0F},
    {"Shift-Tab", KEY_BTAB, true, 0x00, 0x0F},
    {"Esc", 0x1B, false, 0x1B, 0x01},
    {"Ctrl-A", 0x01, false, 0x01, 0x1E},
    {"Ctrl-D", 0x04, false, 0x04, 0x20},
    {"Ctrl-J", 0x0A, false, 0x0A, 0x24},
    {"Ctrl-Z", 0x1A, false, 0x1A, 0x2C},
    {"F1", KEY_F(1), true, 0, 0x3B},
    {"F6", KEY_F(6), true, 0, 0x40},
    {"F10", KEY_F(10), true, 0, 0x44},
    {"F11", KEY_F(11), true, 0, 0x85},
    {"F12", KEY_F(12), true, 0, 0x86},
    {"Shift-F1", KEY_F(13), true, 0, 0x54},
    {"Ctrl-F1", KEY_F(25), true, 0, 0x5E},
    {"Alt-F10", KEY_F(58), true, 0, 0x71},
    {"Home", KEY_HOME, true, 0, 0x47},
    {"End", KEY_END, true, 0, 0x4F},
    {"PgUp", KEY_PPAGE, true, 0, 0x49},
    {"PgDn", KEY_NPAGE, true, 0, 0x51},
    {"Up", KEY_UP, true, 0, 0x48},
    {"Down", KEY_DOWN, true, 0, 0x50},
    {"Left", KEY_LEFT, true, 0, 0x4B},
    {"Right", KEY_RIGHT, true, 0, 0x4D},
    {"Ins", KEY_IC, true, 0, 0x52},
    {"Del", KEY_DC, true, 0, 0x53},
    {"e acute typed in Unicode", 0xE9, false, 0x82, 0},
    {"light shade typed in Unicode", 0x2591, false, 0xB0, 0},
};

TEST(TerminalKeys, DecodeIntoBiosKeys) {
    for (const KeyCase& c : kKeyCases) {
        const std::optional<BiosKey> key = bios_key_for_input(c.code, c.function_key);
        ASSERT_TRUE(key.has_value()) << c.name;
        EXPECT_EQ(key->ascii, c.ascii) << c.name;
        EXPECT_EQ(key->scan, c.scan) << c.name;
    }
}

TEST(TerminalKeys, InputWithoutPcKeyIsDropped) {
    EXPECT_FALSE(bios_key_for_input(KEY_MOUSE, true).has_value());
    EXPECT_FALSE(bios_key_for_input(KEY_F(40), true).has_value());
    EXPECT_FALSE(bios_key_for_input(0x4E00, false).has_value());  // not in code page 437
}

TEST(TerminalKeys, EscapeThenCharacterIsAlt) {
    // Alt keys carry no character, only a scan code. Letters keep their usual one, but digits have
    // a range of their own: '1' gives 0x78 here and 0x02 when typed plainly.
    const struct {
        int code;
        uint8_t scan;
    } cases[] = {{'d', 0x20}, {'D', 0x20}, {'x', 0x2D}, {'q', 0x10}, {'1', 0x78}, {'9', 0x80},
                 {'0', 0x81}};
    for (const auto& c : cases) {
        const std::optional<BiosKey> key = alt_bios_key_for(c.code);
        ASSERT_TRUE(key.has_value()) << static_cast<char>(c.code);
        EXPECT_EQ(key->ascii, 0) << static_cast<char>(c.code);
        EXPECT_EQ(key->scan, c.scan) << static_cast<char>(c.code);
    }
    // Terminals begin the sequences of their special keys with Esc and '[', so that pair must not
    // be taken for an Alt key.
    EXPECT_FALSE(alt_bios_key_for('[').has_value());
    EXPECT_FALSE(alt_bios_key_for(0x1B).has_value());
    EXPECT_FALSE(alt_bios_key_for(' ').has_value());
}

// --- how attributes look ---

TEST(TerminalStyle, ColourAttributes) {
    // 0x1E splits into background 1 and foreground 14. Bit 3 makes it bright and also stays in the
    // colour number, which is why fg is 14 and not 6.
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
    // On a monochrome adapter the same bits choose effects instead of colours: 0x01 underlines,
    // and 0x09 is the same with the intensity bit added.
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
        for (int i = 0; i < 2000; ++i) {
            // An untouched cell is a space in normal grey, the state that the formatter treats as
            // empty.
            cells_[i * 2] = ' ';
            cells_[i * 2 + 1] = 0x07;
        }
    }
    void put(int row, int col, uint8_t ch, uint8_t attr) {
        // Each cell takes two bytes, character first: row 2, column 1 is at (2 * 80 + 1) * 2 =
        // 322.
        cells_[(row * 80 + col) * 2] = ch;
        cells_[(row * 80 + col) * 2 + 1] = attr;
    }
    std::string text(TerminalColours colours, bool utf8 = true, bool mono = false) {
        char out[64 * 1024];
        const size_t n = format_frame_as_text(cells_, mono, colours, utf8, out, sizeof out);
        // The length comes from the return value, because the output is not taken to end in a
        // null.
        return std::string(out, n);
    }
    uint8_t cells_[4000] = {};
};

TEST_F(FrameText, BlankFrameLeavesNothing) { EXPECT_EQ(text(TerminalColours::sixteen), ""); }

TEST_F(FrameText, ColoursForEachKindOfTerminal) {
    put(0, 0, 'A', 0x1E);
    // PC and ANSI number colours differently: PC blue is 1 but ANSI blue is 4, hence 44. Eight
    // colours need bold for the bright yellow, and without colours the blue background becomes
    // reverse video.
    EXPECT_EQ(text(TerminalColours::sixteen), "\x1b[0;93;44mA\x1b[0m\r\n");
    EXPECT_EQ(text(TerminalColours::eight), "\x1b[0;1;33;44mA\x1b[0m\r\n");
    EXPECT_EQ(text(TerminalColours::none), "\x1b[0;1;7mA\x1b[0m\r\n");
    put(0, 0, 'B', 0x8F);
    EXPECT_EQ(text(TerminalColours::sixteen), "\x1b[0;5;97;40mB\x1b[0m\r\n");
}

TEST_F(FrameText, MonochromeAttributes) {
    put(0, 0, 'r', 0x70);
    put(0, 1, 'u', 0x01);
    // An invisible character is written as a space, so that its letter does not show up in the
    // text.
    put(0, 2, 'h', 0x00);
    EXPECT_EQ(text(TerminalColours::sixteen, true, true),
              "\x1b[0;7;37;40mr\x1b[0;4;37;40mu\x1b[0;37;40m \x1b[0m\r\n");
}

TEST_F(FrameText, TrailingBlanksAndRowsAreLeftOut) {
    put(0, 0, 'x', 0x07);
    // Row 1 stays empty but still gives a line break, since row 2 follows it; the blank rows below
    // row 2 give nothing.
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
    // Without UTF-8, corners become '+', lines '-' or '|', shades and blocks '#', and other
    // characters '?'.
    EXPECT_EQ(text(TerminalColours::sixteen, false), "\x1b[0;37;40m+-+|##??\x1b[0m\r\n");
}

TEST_F(FrameText, OutputStaysInsideTheBuffer) {
    // The attribute changes from each cell to the next, so no run of equal cells shortens the
    // output, and 0xC9 takes three bytes in UTF-8.
    for (int i = 0; i < 2000; ++i) put(i / 80, i % 80, 0xC9, static_cast<uint8_t>(i));
    char full[64 * 1024];
    const size_t whole = format_frame_as_text(cells_, false, TerminalColours::sixteen, true, full,
                                              sizeof full);
    EXPECT_LT(whole, sizeof full);  // the largest frame fits the signal handler's buffer
    char small[100];
    const size_t n =
        format_frame_as_text(cells_, false, TerminalColours::sixteen, true, small, sizeof small);
    // A small buffer is filled to its last byte and holds the start of the full text, even if that
    // cuts a sequence in two.
    EXPECT_EQ(n, sizeof small);
    EXPECT_EQ(std::string(small, n), std::string(full, n));
}

// --- the host without a terminal ---

class ScriptedSource : public WaitSource {
public:
    int wait_fd() const override { return fd; }
    bool input_ready() const override { return ready; }
    int fd = -1;
    bool ready = false;
};

TEST(TerminalHostWithoutTerminal, KeepsTimeAndHasNoDisplay) {
    TerminalHost host(TerminalHost::Console::none);
    EXPECT_FALSE(host.has_display());
    EXPECT_FALSE(host.poll_key().has_value());
    const uint64_t before_us = host.monotonic_us();
    host.sleep_us(2000);
    EXPECT_GE(host.monotonic_us() - before_us, 2000u);
    const LocalTime now = host.local_time();
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.hundredths >= 0 && now.hundredths <= 99);
    uint8_t cells[4000] = {};
    DisplayFrame frame;
    frame.cells = cells;
    host.present(frame);  // nothing to draw on
    host.beep();
}

TEST(TerminalHostWithoutTerminal, WaitEndsWhenASourceHasInput) {
    TerminalHost host(TerminalHost::Console::none);
    ScriptedSource buffered;
    buffered.ready = true;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ScriptedSource readable;
    readable.fd = fds[0];
    // The byte is never read, so the pipe stays readable for the rest of the test.
    ASSERT_EQ(write(fds[1], "x", 1), 1);

    // Each wait would last 30 s without the input; 10 s tells them apart.
    for (ScriptedSource* source : {&buffered, &readable}) {
        host.add_wait_source(source);
        const uint64_t start_us = host.monotonic_us();
        host.wait_for_input(30'000);
        EXPECT_LT(host.monotonic_us() - start_us, 10'000'000u);
        // Removing each source before the next is added shows that either one can end the wait
        // alone.
        host.remove_wait_source(source);
    }
    // Removed, the sources end nothing: the wait lasts its time-out.
    const uint64_t start_us = host.monotonic_us();
    host.wait_for_input(30);
    // Slightly less than the 30 ms asked for, to leave room for timer rounding.
    EXPECT_GE(host.monotonic_us() - start_us, 25'000u);
    close(fds[0]);
    close(fds[1]);
}

TEST(TerminalHostWithoutTerminal, ConsoleLinesComeFromStandardInput) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string input = "first\r\nsecond line that is too long\nlast";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With the write end closed, the reader meets the end of input after "last" instead of
    // blocking.
    close(fds[1]);
    const int saved_stdin = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    // Clears an end-of-file mark that stdin may still carry from its earlier descriptor.
    std::clearerr(stdin);

    TerminalHost host(TerminalHost::Console::none);
    // Room for seven characters and the terminating null, which is why the second line is cut to
    // "second ".
    char line[8];
    ASSERT_TRUE(host.read_console_line(line, sizeof line));
    EXPECT_STREQ(line, "first");
    ASSERT_TRUE(host.read_console_line(line, sizeof line));
    EXPECT_STREQ(line, "second ");  // cut to the buffer; the rest of the line is dropped
    ASSERT_TRUE(host.read_console_line(line, sizeof line));
    EXPECT_STREQ(line, "last");
    // The last line counted although no newline ended it; only now, with nothing left, does the
    // read fail.
    EXPECT_FALSE(host.read_console_line(line, sizeof line));

    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    std::clearerr(stdin);
}

}  // namespace
}  // namespace pc
