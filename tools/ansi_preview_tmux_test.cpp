// doorward-ansi on a real terminal: the tool runs in tmux, and the screen tmux
// shows (capture-pane, with colours) must hold, cell by cell, the characters
// and colours that the local ANSI interpreter put into text memory; after the
// tool has ended, its last screen must still be readable.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/ansi.h"
#include "console/console.h"
#include "console/screen.h"
#include "door/testing/process.h"
#include "pc/cp437.h"
#include "pc/testing/event_wait.h"
#include "pc/testing/fake_host.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr auto kScreenWait = pc::testing::kEventWaitLimit;

// What one cell of the terminal shows: the character and the PC colours.
struct Cell {
    char32_t ch = U' ';
    int fg = 7;
    int bg = 0;
    bool blink = false;
    friend bool operator==(const Cell&, const Cell&) = default;
};
using Screen = std::array<std::array<Cell, kColumns>, kRows>;

std::string describe(const Cell& c) {
    char text[64];
    std::snprintf(text, sizeof text, "U+%04X fg %d bg %d%s", static_cast<unsigned>(c.ch), c.fg,
                  c.bg, c.blink ? " blink" : "");
    return text;
}

// The first differences of two screens, or "" when they are the same.
std::string differences(const Screen& expected, const Screen& shown, int rows = kRows) {
    std::string report;
    int count = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            if (expected[r][c] == shown[r][c]) continue;
            if (++count <= 10) {
                report += "row " + std::to_string(r + 1) + " col " + std::to_string(c + 1) +
                          ": expected " + describe(expected[r][c]) + ", shown " +
                          describe(shown[r][c]) + "\n";
            }
        }
    }
    if (count > 10) report += std::to_string(count) + " cells differ\n";
    return report;
}

// --- what the interpreter puts into text memory ---

struct Interpreted {
    Screen screen;
    std::string cursor;  // as tmux tells it: column row (0-based)
    bool cursor_shown = false;
};

Interpreted interpreted(const std::string& bytes) {
    pc::testing::TestMachine machine;
    console_reset();
    scr_init();
    scr_fill(1, 1, 25, 80, ' ', 0x07);
    scr_cursor_move(1, 1);
    for (const char b : bytes) ansi_putc(static_cast<uint8_t>(b));
    Interpreted result;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const uint8_t attr = machine.attr_at(r + 1, c + 1);
            result.screen[r][c] = Cell{pc::cp437_to_unicode(machine.char_at(r + 1, c + 1)),
                                       attr & 0x0F, (attr >> 4) & 0x07, (attr & 0x80) != 0};
        }
    }
    result.cursor =
        std::to_string(scr_cursor_col() - 1) + " " + std::to_string(scr_cursor_row() - 1) + "\n";
    result.cursor_shown = scr_cursor_visible() != 0;
    return result;
}

// --- what tmux shows ---

// PC colour of each ANSI colour number.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct SgrState {
    int fg = -1;  // ANSI colour 0-15, -1 the terminal's default
    int bg = -1;
    bool bold = false;
    bool blink = false;

    void apply(const std::vector<int>& codes) {
        for (size_t i = 0; i < codes.size(); ++i) {
            const int code = codes[i];
            if (code == 0) {
                *this = SgrState{};
            } else if (code == 1) {
                bold = true;
            } else if (code == 22) {
                bold = false;
            } else if (code == 5) {
                blink = true;
            } else if (code == 25) {
                blink = false;
            } else if (code >= 30 && code <= 37) {
                fg = code - 30;
            } else if (code >= 90 && code <= 97) {
                fg = code - 90 + 8;
            } else if (code == 39) {
                fg = -1;
            } else if (code >= 40 && code <= 47) {
                bg = code - 40;
            } else if (code >= 100 && code <= 107) {
                bg = code - 100 + 8;
            } else if (code == 49) {
                bg = -1;
            } else if ((code == 38 || code == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
                (code == 38 ? fg : bg) = codes[i + 2];
                i += 2;
            }
        }
    }
    [[nodiscard]] Cell cell(char32_t ch) const {
        Cell c;
        c.ch = ch;
        if (fg >= 0) c.fg = kPcColour[fg & 7] | ((fg >= 8 || bold) ? 8 : 0);
        if (fg < 0 && bold) c.fg = 15;
        if (bg >= 0) c.bg = kPcColour[bg & 7] | (bg >= 8 ? 8 : 0);
        c.blink = blink;
        return c;
    }
};

char32_t next_utf8(const std::string& s, size_t& i) {
    const auto b = static_cast<uint8_t>(s[i++]);
    int extra = 0;
    char32_t ch = b;
    if (b >= 0xF0) {
        extra = 3;
        ch = b & 0x07;
    } else if (b >= 0xE0) {
        extra = 2;
        ch = b & 0x0F;
    } else if (b >= 0xC0) {
        extra = 1;
        ch = b & 0x1F;
    }
    for (; extra > 0 && i < s.size(); --extra)
        ch = (ch << 6) | (static_cast<uint8_t>(s[i++]) & 0x3F);
    return ch;
}

// The screen from `capture-pane -p -e`: text with SGR sequences, one line a
// row; cells past the end of a line are blanks in the default colours.
Screen parse_capture(const std::string& text) {
    Screen screen;
    SgrState sgr;
    int row = 0;
    int col = 0;
    size_t i = 0;
    while (i < text.size() && row < kRows) {
        if (text[i] == '\n') {
            ++row;
            col = 0;
            ++i;
            continue;
        }
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::vector<int> codes;
            int n = 0;
            bool digits = false;
            for (i += 2; i < text.size(); ++i) {
                const char c = text[i];
                if (c >= '0' && c <= '9') {
                    n = n * 10 + (c - '0');
                    digits = true;
                } else {
                    codes.push_back(digits ? n : 0);
                    n = 0;
                    digits = false;
                    if (c != ';' && c != ':') break;
                }
            }
            if (i < text.size() && text[i] == 'm') sgr.apply(codes);
            ++i;
            continue;
        }
        const char32_t ch = next_utf8(text, i);
        if (col < kColumns) screen[row][col++] = sgr.cell(ch);
    }
    return screen;
}

// --- tmux ---

using door_testing::shell_quote;
using door_testing::Tmux;

bool have_terminfo(const std::string& term) {
    return door_testing::run_shell("infocmp " + term).first == 0;
}

std::string tool_path() {
    return door_testing::built_program("tools", "doorward-ansi");
}

// Waits until the pane shows `expected` (rows 1..rows), or the wait is over;
// returns the last differences.
std::string wait_for_screen(const Tmux& tmux, const Screen& expected, int rows = kRows) {
    const auto until = std::chrono::steady_clock::now() + kScreenWait;
    std::string diff;
    do {
        diff = differences(expected, parse_capture(tmux.screen()), rows);
        if (diff.empty()) return diff;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return diff;
}

// --- the screens shown ---

std::string cp437(std::initializer_list<int> bytes) {
    std::string s;
    for (const int b : bytes) s += static_cast<char>(b);
    return s;
}

// Boxes in both line styles, blinking and bright colours, shades, accented
// letters, symbols of the control codes, a cleared line end, wrapping and tabs.
std::string boxes_screen() {
    std::string s = "\x1b[2J\x1b[2;3H\x1b[0;1;33;44m";
    s += cp437({0xC9, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xBB});
    s += "\x1b[3;3H" + cp437({0xBA}) + "\x1b[0;5;1;37;41mBlink\x1b[0;1;33;44m  " + cp437({0xBA});
    s += "\x1b[4;3H" + cp437({0xC8, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xBC});
    s += "\x1b[6;1H\x1b[0;36m" + cp437({0xDA, 0xC4, 0xC2, 0xC4, 0xBF}) + "\r\n";
    s += cp437({0xB3, ' ', 0xB3, ' ', 0xB3}) + "\r\n";
    s += cp437({0xC3, 0xC4, 0xC5, 0xC4, 0xB4}) + "\r\n";
    s += cp437({0xC0, 0xC4, 0xC1, 0xC4, 0xD9}) + "\r\n";
    s += "\x1b[11;5H\x1b[0;32;47m" +
         cp437({0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xFE, ' ',  0x82, 0x9C, 0xE1, 0xE3, 0xF1,
                0xF8, ' ',  0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x11, 0x18, 0x19});
    s += "\x1b[13;1H\x1b[0;1;35mbright magenta\x1b[0;30;46m, then cleared\x1b[K";
    s += "\x1b[15;70H\x1b[0;34;43mwraps at column 80\x1b[0m";
    s += "\x1b[18;1Hcol1\tcol9\tcol17\x1b[0;1;30;42m dark grey on green";
    return s;
}

// Coloured lines that scroll the door window.
std::string scrolling_screen() {
    std::string s = "\x1b[0m\x1b[2J";
    for (int line = 1; line <= 30; ++line) {
        s += "\x1b[0;" + std::to_string(30 + line % 8) + ";" + std::to_string(40 + (line + 3) % 8) +
             "mLine " + std::to_string(line) + "\r\n";
    }
    return s + "\x1b[0;1;37;44mlast";
}

// Rows of `screen` up to the last one that is not all blank in 07h.
int used_rows(const Screen& screen) {
    int rows = 0;
    for (int r = 0; r < kRows; ++r) {
        for (const Cell& c : screen[r]) {
            if (!(c == Cell{})) rows = r + 1;
        }
    }
    return rows;
}

class AnsiPreviewOnTerminal : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
        if (!have_terminfo(GetParam())) GTEST_SKIP() << "no terminfo for " << GetParam();
        dir_ = fs::temp_directory_path() / ("doorward-ansi-tmux-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string write_file(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path dir_;
};

TEST_P(AnsiPreviewOnTerminal, ShowsWhatTheInterpreterDrew) {
    const std::string first = boxes_screen();
    const std::string second = scrolling_screen();
    const std::string command = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=" + std::string(GetParam()) +
                                " " + shell_quote(tool_path()) + " " +
                                shell_quote(write_file("boxes.ans", first)) + " " +
                                shell_quote(write_file("scroll.ans", second));
    const Tmux tmux;
    ASSERT_TRUE(tmux.start(command));

    const Interpreted boxes = interpreted(first);
    // Hand-checked cells of the expectation itself.
    EXPECT_EQ(boxes.screen[1][2], (Cell{U'╔', 14, 1, false}));
    EXPECT_EQ(boxes.screen[2][3], (Cell{U'B', 15, 4, true}));
    EXPECT_EQ(boxes.screen[7][2], (Cell{U'┼', 3, 0, false}));
    EXPECT_EQ(boxes.screen[10][4], (Cell{U'░', 2, 7, false}));
    EXPECT_EQ(boxes.cursor, "40 17\n");
    EXPECT_TRUE(boxes.cursor_shown);
    EXPECT_EQ(wait_for_screen(tmux, boxes.screen), "");
    // The cursor where the interpreter left it, shown.
    EXPECT_EQ(tmux.cursor(), boxes.cursor);
    EXPECT_TRUE(tmux.cursor_shown());

    // A lone Esc goes on to the next file.
    tmux.send_keys("Escape");
    const Screen scrolled = interpreted(second).screen;
    EXPECT_EQ(scrolled[22][0], (Cell{U'l', 15, 1, false}));
    EXPECT_EQ(wait_for_screen(tmux, scrolled), "");

    // F1 ends the tool; its last screen stays on the terminal above the
    // shell's next line.
    tmux.send_keys("F1");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code() >= 0; })) << tmux.text(true);
    EXPECT_EQ(tmux.exit_code(), 0);
    const Screen after = parse_capture(tmux.screen());
    EXPECT_EQ(differences(scrolled, after, used_rows(scrolled)), "");
    EXPECT_EQ(after[used_rows(scrolled)][0].ch, U'D');  // the shell's line follows it
}

// On a terminal that is the caller's line, or told not to use the terminal,
// the tool does not draw on it.
TEST(AnsiPreviewTerminalChoice, CallersLineOrConsoleNoneIsNotTheLocalScreen) {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    const fs::path file =
        fs::temp_directory_path() / ("doorward-ansi-choice-" + std::to_string(getpid()) + ".ans");
    std::ofstream(file, std::ios::binary) << "\x1b[1;31mhello";
    for (const char* environment : {"DOORWARD_COM1=stdio", "DOORWARD_CONSOLE=none"}) {
        const Tmux tmux;
        ASSERT_TRUE(tmux.start(std::string("env ") + environment + " " + shell_quote(tool_path()) +
                               " " + shell_quote(file.string())));
        EXPECT_TRUE(tmux.wait_until([&] { return tmux.exit_code() >= 0; })) << environment;
        EXPECT_EQ(tmux.exit_code(), 1) << environment;
        const std::string shown = tmux.text();
        EXPECT_NE(shown.find("no terminal to show the screens on"), std::string::npos)
            << environment << ":\n"
            << shown;
        EXPECT_EQ(shown.find("hello"), std::string::npos) << environment;
    }
    fs::remove(file);
}

// A terminal with 16 colours (bright colours as colours 8-15) and one with 8
// (bright foregrounds in bold).
INSTANTIATE_TEST_SUITE_P(Terminals, AnsiPreviewOnTerminal,
                         ::testing::Values("tmux-256color", "xterm"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
