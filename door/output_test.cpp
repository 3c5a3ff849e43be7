// The local side of door output: what the sysop's screen shows and what the
// local interpreter's colours become. The caller's side is tested with the
// serial line.
#include "door/output.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "console/ansi.h"
#include "console/multitasker.h"
#include "console/screen.h"
#include "door/session.h"
#include "pc/testing/fake_host.h"

// The heap's answer to door_printf's buffer request can be made to fail: the
// test is linked with --wrap for the non-throwing array new, so every such
// request passes through here.
namespace {
bool fail_nothrow_array_new = false;
}  // namespace
extern "C" void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag);
extern "C" void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) {
    return fail_nothrow_array_new ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}

namespace {

using pc::testing::TestMachine;

int status_redraws = 0;
int cursor_row_at_redraw = 0, cursor_col_at_redraw = 0;

void count_status_redraw() {
    ++status_redraws;
    cursor_row_at_redraw = scr_cursor_row();
    cursor_col_at_redraw = scr_cursor_col();
}

// A local caller (baud 0) on a fresh machine with the runtime's start values.
class DoorOutput : public ::testing::Test {
  protected:
    DoorOutput() {
        door_reset();
        status_redraws = 0;
        fail_nothrow_array_new = false;
        scr_init();
        scr_fill(1, 1, 25, 80, ' ', 0x07);
        scr_cursor_move(1, 1);
    }
    ~DoorOutput() override {
        status_line_hook = nullptr;
        fail_nothrow_array_new = false;
    }

    // Something on every row, the status rows included, to see what a clear keeps.
    void fill_screen() {
        scr_fill(1, 1, 25, 80, '#', 0x1F);
        scr_puts(24, 1, "status line");
    }
    void expect_cursor(int row, int col) {
        EXPECT_EQ(scr_cursor_row(), row);
        EXPECT_EQ(scr_cursor_col(), col);
    }

    TestMachine machine;
};

TEST_F(DoorOutput, PutcShowsTheCharacterInTheCurrentColour) {
    ansi_state.fg = 14;
    ansi_state.bg = 1;
    door_putc('A');
    EXPECT_EQ(machine.char_at(1, 1), 'A');
    EXPECT_EQ(machine.attr_at(1, 1), 0x1E);
    expect_cursor(1, 2);
}

TEST_F(DoorOutput, NewlineGoesToTheStartOfTheNextLine) {
    door_puts("abc");
    door_putc('\n');
    expect_cursor(2, 1);
}

TEST_F(DoorOutput, PutsShowsEveryByteInOrder) {
    door_puts("A\nB\xDB");
    EXPECT_EQ(machine.char_at(1, 1), 'A');
    EXPECT_EQ(machine.char_at(2, 1), 'B');
    EXPECT_EQ(machine.char_at(2, 2), 0xDB) << "bytes above 7Fh are characters, not negative";
    expect_cursor(2, 3);
}

TEST_F(DoorOutput, PrintfFormatsAndReturnsTheCount) {
    EXPECT_EQ(door_printf("Welcome %s, node %d\n", "SYSOP", 3), 22);
    EXPECT_EQ(machine.row_text(1, 1, 21), "Welcome SYSOP, node 3");
    expect_cursor(2, 1);
}

TEST_F(DoorOutput, PrintfPassesAnEmbeddedNul) {
    EXPECT_EQ(door_printf("%c%c", 'x', '\0'), 2);
    EXPECT_EQ(machine.char_at(1, 1), 'x');
    EXPECT_EQ(machine.char_at(1, 2), 0x00);
    expect_cursor(1, 3);
}

TEST_F(DoorOutput, PrintfCutsOutputAt1023Characters) {
    const std::string long_text(1500, 'L');
    scr_cursor_move(1, 1);
    EXPECT_EQ(door_printf("%s", long_text.c_str()), 1023);
    // 1023 characters from row 1, column 1: twelve full rows and 63 more.
    expect_cursor(13, 64);
    EXPECT_EQ(machine.char_at(13, 63), 'L');
    EXPECT_EQ(machine.char_at(13, 64), ' ');
}

TEST_F(DoorOutput, PrintfWithoutABufferWritesNothing) {
    fail_nothrow_array_new = true;
    EXPECT_EQ(door_printf("%s", "lost"), 0);
    fail_nothrow_array_new = false;
    EXPECT_EQ(machine.row_text(1, 1, 4), "    ");
    expect_cursor(1, 1);
}

struct ColorCase {
    int fg, bg;
    int16_t expected_fg, expected_bg;
    uint8_t attr;
};

// With ANSI on, each colour goes through the interpreter's SGR handling: the
// leading 0 resets the bright bit of the previous colour, a background of 8
// or more becomes blink.
TEST_F(DoorOutput, ColorSetsTheLocalColoursThroughTheInterpreter) {
    const ColorCase cases[] = {
        {15, 1, 15, 1, 0x1F}, {2, 0, 2, 0, 0x02},   {7, 9, 7, 9, 0x97},
        {0, 15, 0, 15, 0xF0}, {14, 4, 14, 4, 0x4E}, {7, 0, 7, 0, 0x07},
    };
    for (const ColorCase& c : cases) {
        door_color(c.fg, c.bg);
        EXPECT_EQ(door_current_fg(), c.expected_fg) << c.fg << "/" << c.bg;
        EXPECT_EQ(door_current_bg(), c.expected_bg) << c.fg << "/" << c.bg;
        EXPECT_EQ(ansi_state.seq_len, 0) << "the whole sequence was consumed";
    }
    expect_cursor(1, 1);  // nothing of the sequence shows
    door_color(7, 9);
    door_putc('*');
    EXPECT_EQ(machine.attr_at(1, 1), 0x97);
}

TEST_F(DoorOutput, GotoxyPlacesTheCursorRowAndColumn) {
    door_gotoxy(33, 11);
    expect_cursor(11, 33);
    door_gotoxy(99, 30);  // the door window ends at row 23, column 80
    expect_cursor(23, 80);
}

TEST_F(DoorOutput, ClsClearsTheDoorWindowAndRedrawsTheStatusLine) {
    for (int16_t ansi : {int16_t{1}, int16_t{0}}) {
        SCOPED_TRACE(ansi);
        door_session.ansi = ansi;
        status_line_hook = count_status_redraw;
        status_redraws = 0;
        fill_screen();
        scr_cursor_move(12, 40);

        door_cls();

        for (int row = 1; row <= 23; ++row) {
            EXPECT_EQ(machine.row_text(row), std::string(80, ' ')) << row;
            EXPECT_EQ(machine.attr_at(row, 80), 0x07) << row;
        }
        EXPECT_EQ(machine.row_text(24, 1, 11), "status line");
        EXPECT_EQ(machine.char_at(25, 1), '#');
        expect_cursor(1, 1);
        EXPECT_EQ(status_redraws, 1);
        EXPECT_EQ(cursor_row_at_redraw, 1) << "redrawn after the clear";
        EXPECT_EQ(cursor_col_at_redraw, 1);
    }
}

TEST_F(DoorOutput, ClsWithoutAStatusLineHookOnlyClears) {
    status_line_hook = nullptr;
    fill_screen();
    door_cls();
    EXPECT_EQ(machine.row_text(1), std::string(80, ' '));
    EXPECT_EQ(machine.row_text(24, 1, 11), "status line");
}

TEST_F(DoorOutput, WithoutAnsiColourAndPositioningChangeNothing) {
    door_session.ansi = 0;
    ansi_state.fg = 3;
    ansi_state.bg = 5;
    fill_screen();
    scr_cursor_move(6, 7);

    door_color(14, 0);
    door_gotoxy(1, 1);

    EXPECT_EQ(door_current_fg(), 3);
    EXPECT_EQ(door_current_bg(), 5);
    expect_cursor(6, 7);
    EXPECT_EQ(machine.char_at(6, 7), '#');
    EXPECT_EQ(ansi_state.seq_len, 0);
}

TEST_F(DoorOutput, CurrentColoursAreTheInterpreters) {
    EXPECT_EQ(door_current_fg(), 7);
    EXPECT_EQ(door_current_bg(), 0);
    ansi_puts("\x1b[1;31;44m");
    EXPECT_EQ(door_current_fg(), 12);
    EXPECT_EQ(door_current_bg(), 1);
}

// door_session is constant-initialised, so this copy, made during dynamic
// initialisation before any test runs, shows the values the door starts with.
const DoorSession session_at_start = door_session;

TEST(DoorSessionRecord, StartsWithTheRuntimesInitialValues) {
    const DoorSession& s = session_at_start;
    EXPECT_EQ(s.ansi, 1);
    EXPECT_EQ(s.time_limit, 60);
    EXPECT_EQ(s.node, 1);
    EXPECT_EQ(s.status_shown, 1);
    for (int16_t zero : {s.security_level, s.error_correcting, s.irq, s.fossil, s.status_help,
                         s.in_chat, s.start_hour, s.start_minute, s.start_second, s.argc}) {
        EXPECT_EQ(zero, 0);
    }
    EXPECT_EQ(s.baud, 0);
    EXPECT_EQ(s.locked_baud, 0);
    EXPECT_EQ(s.com_port, 0);
    EXPECT_EQ(s.shell_hook, nullptr);
    EXPECT_EQ(s.argv, nullptr);
    for (const char* text : {s.user_name, s.first_name, s.title, s.location, s.phone, s.bbs_name,
                             s.sysop_name, s.alias, s.dropfile_dir}) {
        EXPECT_STREQ(text, "");
    }
}

}  // namespace
