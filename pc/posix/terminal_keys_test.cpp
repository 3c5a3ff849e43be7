/*
 * Compares the decoder's results with literal ASCII and scan code pairs, so that an error in its
 * tables cannot hide behind the same tables used here. Ordinary input and curses keys go through
 * one table of cases, Alt keys through another, and both tests also need input that must yield no
 * key.
 */
#include "pc/posix/terminal_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace pc {
namespace {

struct KeyCase {
    const char* name;
    int code;
    // Needed beside the code because curses key numbers overlap Unicode code points.
    bool function_key;
    uint8_t ascii;
    uint8_t scan;
};

// Function keys test the offset within a run: F6 is 0x3B + 5 = 0x40, and Alt-F10, which arrives as
// F58, is 0x68 + 9 = 0x71. Ctrl-J keeps the scan code of J and is not taken for Enter, which
// arrives as 0x0D.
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
        // Stops the test here, since the lines below dereference the key.
        ASSERT_TRUE(key.has_value()) << c.name;
        EXPECT_EQ(key->ascii, c.ascii) << c.name;
        EXPECT_EQ(key->scan, c.scan) << c.name;
    }
}

TEST(TerminalKeys, InputWithoutPcKeyIsDropped) {
    EXPECT_FALSE(bios_key_for_input(KEY_MOUSE, true).has_value());
    // F40 lies in the gap between the Ctrl run, which ends at F36, and the Alt run, which starts
    // at F49.
    EXPECT_FALSE(bios_key_for_input(KEY_F(40), true).has_value());
    EXPECT_FALSE(bios_key_for_input(0x4E00, false).has_value());  // not in code page 437
}

TEST(TerminalKeys, EscapeThenCharacterIsAlt) {
    const struct {
        int code;
        uint8_t scan;
    } cases[] = {{'d', 0x20}, {'D', 0x20}, {'x', 0x2D}, {'q', 0x10},
                 {'1', 0x78}, {'9', 0x80}, {'0', 0x81}};
    for (const auto& c : cases) {
        const std::optional<BiosKey> key = alt_bios_key_for(c.code);
        ASSERT_TRUE(key.has_value()) << static_cast<char>(c.code);
        EXPECT_EQ(key->ascii, 0) << static_cast<char>(c.code);
        EXPECT_EQ(key->scan, c.scan) << static_cast<char>(c.code);
    }
    // ESC [ begins the sequences terminals send for cursor and function keys, so it must not
    // become an Alt key.
    EXPECT_FALSE(alt_bios_key_for('[').has_value());
    EXPECT_FALSE(alt_bios_key_for(0x1B).has_value());
    EXPECT_FALSE(alt_bios_key_for(' ').has_value());
}

}  // namespace
}  // namespace pc
