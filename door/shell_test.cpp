// The door's side of the DOS shell on the test machine: the caller is told,
// the shell runs in the door's directory (or the hook instead), and both
// screens, the colours, the cursor, the drive and the directory come back.
#include "door/shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "console/ansi.h"
#include "console/screen.h"
#include "door/chat.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "door/status.h"
#include "door/testing/caller_fixture.h"
#include "pc/dos.h"

namespace {

using door_testing::CallerFixture;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

struct Screen {
    uint8_t cells[4000] = {};
    bool operator==(const Screen& other) const {
        return std::memcmp(cells, other.cells, sizeof cells) == 0;
    }
};

void PrintTo(const Screen& screen, std::ostream* out) {
    for (int row = 0; row < 25; ++row) {
        *out << "\n";
        for (int col = 0; col < 80; ++col) {
            char cell[8];
            std::snprintf(
                cell, sizeof cell, "%c%02X",
                screen.cells[(row * 80 + col) * 2] >= 32 ? screen.cells[(row * 80 + col) * 2] : '.',
                screen.cells[(row * 80 + col) * 2 + 1]);
            *out << cell;
        }
    }
}

// The local screen, without the last two cells of row 23: a repaint leaves
// them blank, in the colour it ends with.
Screen whole_screen() {
    Screen screen;
    scr_save(1, 1, 25, 80, screen.cells);
    std::memset(screen.cells + 22 * 160 + 156, 0, 4);
    return screen;
}

class DosShell : public CallerFixture {
  protected:
    DosShell() {
        char pattern[] = "/tmp/doorward-shell-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(fs::path(root_) / "NODE1");
        machine_config_.host.set_drive('C', root_);
        if (getcwd(saved_cwd_, sizeof saved_cwd_) == nullptr) saved_cwd_[0] = '\0';
        EXPECT_EQ(chdir((root_ + "/NODE1").c_str()), 0);
        start(kNoon);  // the machine finds its drive and directory afresh
        go_remote();
        door_color(10, 1);
        door_puts("Green on blue\n");
        door_color(15, 0);
        door_puts("White text, then the cursor");
        door_gotoxy(20, 6);
        door_color(12, 4);
        door_status_line();
    }
    ~DosShell() override {
        if (chdir(saved_cwd_) != 0) ADD_FAILURE() << "cannot go back to " << saved_cwd_;
        fs::remove_all(root_);
    }

    // Everything is as it was before the shell, on both sides.
    void expect_all_back(const Screen& before, const std::string& caller_before) {
        EXPECT_EQ(whole_screen(), before);
        EXPECT_EQ(scr_cursor_row(), 6);
        EXPECT_EQ(scr_cursor_col(), 20);
        EXPECT_EQ(ansi_state.fg, 12);
        EXPECT_EQ(ansi_state.bg, 4);
        char directory[64];
        EXPECT_EQ(pc::dos_getcurdir(0, directory), 0);
        EXPECT_STREQ(directory, "NODE1");
        EXPECT_EQ(pc::dos_getdisk(), 2);

        // The caller's terminal: all the caller received, on a blank screen.
        const std::string received = line().transmitted();
        EXPECT_THAT(
            received.substr(caller_before.size()),
            ::testing::StartsWith("\x1b[0;1;33;40m\n\rYour sysop has dropped to DOS.....\n\r"));
        scr_fill(1, 1, 25, 80, ' ', 0x07);
        scr_cursor_move(1, 1);
        ansi_state = AnsiState{};
        status_line_hook = nullptr;
        for (const char c : received) ansi_putc(static_cast<unsigned char>(c));
        const Screen callers = whole_screen();
        EXPECT_EQ(std::memcmp(callers.cells, before.cells, 23 * 160), 0)
            << "the caller's text area";
        EXPECT_EQ(scr_cursor_row(), 6);
        EXPECT_EQ(scr_cursor_col(), 20);
    }

    std::string root_;
    char saved_cwd_[PATH_MAX] = {};
};

TEST_F(DosShell, RunsTheShellInTheDoorsDirectoryAndPutsEverythingBack) {
    const Screen before = whole_screen();
    const std::string caller_before = line().transmitted();
    Screen during;
    host_.script_shell(0, [&during] {
        during = whole_screen();
        pc::dos_chdir("C:\\");  // the sysop wanders off
    });
    door_dos_shell();
    ASSERT_EQ(host_.shell_runs().size(), 1u);
    EXPECT_EQ(fs::path(host_.shell_runs()[0]), fs::path(root_) / "NODE1");
    EXPECT_THAT(host_.console_text(), HasSubstr("Type EXIT to return to the door.....\n"));
    Screen blank;
    for (int i = 0; i < 4000; i += 2) {
        blank.cells[i] = ' ';
        blank.cells[i + 1] = 0x07;
    }
    std::memset(blank.cells + 22 * 160 + 156, 0, 4);
    EXPECT_EQ(during, blank) << "the local screen is cleared for the shell";
    EXPECT_THAT(line().transmitted(), Not(HasSubstr("Type EXIT")))
        << "the hint is the sysop's alone";
    expect_all_back(before, caller_before);
}

TEST_F(DosShell, AShellThatCannotStartReturnsWithTheScreensBack) {
    const Screen before = whole_screen();
    const std::string caller_before = line().transmitted();
    host_.script_shell(-ENOENT);
    door_dos_shell();
    EXPECT_EQ(host_.shell_runs().size(), 1u);
    expect_all_back(before, caller_before);
}

// A directory deeper than DOS can name (more than 63 characters): the door
// cannot learn it, so it stays where it is instead of going to the root.
TEST_F(DosShell, ADirectoryTooLongToNameStaysCurrent) {
    const fs::path deep = fs::path(root_) / "NODE1" / std::string(70, 'D');
    fs::create_directories(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    start(kNoon);
    char directory[64];
    ASSERT_EQ(pc::dos_getcurdir(0, directory), -1);
    door_dos_shell();
    ASSERT_EQ(host_.shell_runs().size(), 1u);
    EXPECT_EQ(fs::current_path(), deep);
}

int hook_calls = 0;

TEST_F(DosShell, TheHookRunsInsteadOfTheShell) {
    const Screen before = whole_screen();
    const std::string caller_before = line().transmitted();
    hook_calls = 0;
    door_session.shell_hook = [] { ++hook_calls; };
    door_dos_shell();
    EXPECT_EQ(hook_calls, 1);
    EXPECT_TRUE(host_.shell_runs().empty());
    expect_all_back(before, caller_before);
}

TEST_F(DosShell, AltDWhileWaitingRunsTheShellAndTheWaitGoesOn) {
    press({kKeyAltD, 'k'});
    EXPECT_EQ(door_getkey(), 'k');
    EXPECT_EQ(host_.shell_runs().size(), 1u);
}

TEST_F(DosShell, AltDInsideChatReturnsIntoChat) {
    std::string pane_after_shell;
    press({kKeyF10, 'a', kKeyAltD});
    press({'b'}, 10);
    press({27}, 10);
    press({'z'}, 10);
    host_.on_wait = [&] {
        if (door_session.in_chat) pane_after_shell = row_text(1, 1, 2);
    };
    EXPECT_EQ(door_getkey(), 'z');
    EXPECT_EQ(host_.shell_runs().size(), 1u);
    EXPECT_EQ(pane_after_shell, "ab") << "typing goes on in the sysop's pane";
    EXPECT_EQ(door_session.in_chat, 0);
}

}  // namespace
