// The doorward program on the sysop's terminal (a tmux pane): a local logon
// as the README's demo runs it, and the sysop's quit key at a prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>

#include "door/testing/process.h"
#include "verify/testing/demo_board.h"

namespace {

using door_testing::shell_quote;
using door_testing::Tmux;
using verify_testing::DemoBoard;
using verify_testing::door_cfg;

class DoorwardOnTheConsole : public ::testing::Test {
  protected:
    DoorwardOnTheConsole() : board_(door_testing::built_program("tools", "doorward-data")) {}

    void SetUp() override {
        if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(board_.ok());
    }
    // The door at the real clock rate: for a test that reads the verdict,
    // which is on the screen only for the door's one-second pauses before it
    // clears the screen at exit (too short for tmux to see at a scaled clock).
    void at_real_clock_rate() { clock_rate_ = "DOORWARD_TEST_CLOCK_RATE=1 "; }
    // A local logon (level 0) that every caller gets asked in.
    void start(const std::string& keywords) {
        board_.write("door.cfg", door_cfg("PERCENT=100\r\nLOW=0\r\n" + keywords));
        before_ = board_.files();
        ASSERT_TRUE(tmux_.start("env DOORWARD_CONSOLE=tty " + clock_rate_ + board_.drive_c() + " " +
                                shell_quote(door_testing::built_program("verify", "doorward")) +
                                " 'C:\\DOOR.CFG' LOCAL"));
        ASSERT_TRUE(shows("Please enter your name:"));
        tmux_.send_keys("'jane doe' Enter");
        ASSERT_TRUE(shows("Enter your phone number ___-___-____:"));
    }
    bool shows(const std::string& text) {
        return tmux_.wait_until([&] { return tmux_.text().find(text) != std::string::npos; });
    }
    int exit_code() {
        (void)tmux_.wait_until([&] { return tmux_.exit_code() >= 0; });
        return tmux_.exit_code();
    }

    DemoBoard board_;
    Tmux tmux_;
    std::string clock_rate_;
    std::map<std::string, std::string> before_;
};

TEST_F(DoorwardOnTheConsole, SysopsQuitKeyAtAPromptEndsWithCode0AndWritesNothing) {
    start("LEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    EXPECT_NE(tmux_.text().find("Welcome jane doe"), std::string::npos) << tmux_.text();
    tmux_.send_keys("5 5 5 F9");
    EXPECT_EQ(exit_code(), 0) << tmux_.text(true);
    EXPECT_EQ(board_.files(), before_);
}

// With strikes, a wrong answer is one; the sysop's quit key at the next try
// ends the call without another, and the log says what is left.
TEST_F(DoorwardOnTheConsole, SysopsQuitKeyAtAPromptIsNoStrike) {
    start("STRIKES=3\r\nSTRIKEFILE=C:\\TRIBBS\\STRIKES.DAT\r\nLOG=" +
          (board_.root() / "door.log").string() + "\r\n");
    tmux_.send_keys("1 Enter");
    const std::string prompt = "Enter your phone number ___-___-____:";
    ASSERT_TRUE(tmux_.wait_until([&] {
        const std::string text = tmux_.text();
        const size_t first = text.find(prompt);
        return first != std::string::npos && text.find(prompt, first + 1) != std::string::npos;
    })) << tmux_.text();
    tmux_.send_keys("F9");
    EXPECT_EQ(exit_code(), 0) << tmux_.text(true);
    const std::string tree = (board_.root() / "tribbs").string();
    const door_testing::ProgramRun strikes =
        door_testing::run_program(door_testing::built_program("tools", "doorward-data"),
                                  {"strikes", tree, tree + "/STRIKES.DAT"}, {});
    EXPECT_EQ(strikes.exit_code, 0) << strikes.err;
    EXPECT_EQ(strikes.out.rfind("Jane Doe (#2): 1 strike\n  ", 0), 0u) << strikes.out;
    EXPECT_NE(strikes.out.find(" node 1, the phone number: '1'\n"), std::string::npos)
        << strikes.out;
    EXPECT_NE(board_.read("door.log")
                  .find(": ended by the sysop at the phone number; local "
                        "logon; 1 strike of 3 ("),
              std::string::npos)
        << board_.read("door.log");
}

TEST_F(DoorwardOnTheConsole, DemoLogonFailsAndTheAlertIsPosted) {
    at_real_clock_rate();
    start("CONF=1\r\n");
    tmux_.send_keys("5551234567 Enter");
    ASSERT_TRUE(shows("Enter your birthdate __/__/__:"));
    // One answer at a time: the keyboard buffer of a PC holds 15 keys.
    for (const char* answer : {"010170", "020270", "030370"}) {
        tmux_.send_keys(std::string(answer) + " Enter");
        ASSERT_TRUE(shows(std::string(answer).substr(0, 2) + "/" +
                          std::string(answer).substr(2, 2) + "/" + std::string(answer).substr(4)));
    }
    ASSERT_TRUE(shows("Incorrect!  You failed to enter the correct birthdate")) << tmux_.text();
    EXPECT_EQ(exit_code(), 1) << tmux_.text(true);
    const door_testing::ProgramRun messages =
        door_testing::run_program(door_testing::built_program("tools", "doorward-data"),
                                  {"messages", (board_.root() / "tribbs").string(), "1"}, {});
    EXPECT_EQ(messages.exit_code, 0);
    EXPECT_NE(messages.out.find("Jane Doe (#2), failed to enter the correct birthdate."),
              std::string::npos)
        << messages.out;
    EXPECT_NE(messages.out.find("Should have been: 04/04/70"), std::string::npos) << messages.out;
}

TEST_F(DoorwardOnTheConsole, DemoLogonPasses) {
    at_real_clock_rate();
    start("");
    tmux_.send_keys("5551234567 Enter");
    ASSERT_TRUE(shows("Enter your birthdate __/__/__:"));
    tmux_.send_keys("040470 Enter");
    ASSERT_TRUE(shows("Correct!")) << tmux_.text();
    EXPECT_EQ(exit_code(), 0) << tmux_.text(true);
    EXPECT_EQ(board_.files(), before_);
}

// A paste longer than the keyboard buffer arrives in chat whole and in order.
TEST_F(DoorwardOnTheConsole, FortyCharacterPasteIntoChat) {
    start("LOG=" + (board_.root() / "door.log").string() + "\r\n");
    tmux_.send_keys("F10");
    ASSERT_TRUE(shows(" Chat Mode ")) << tmux_.text();
    const std::string pasted = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    ASSERT_EQ(pasted.size(), 40u);
    tmux_.send_keys("-l " + pasted);
    EXPECT_TRUE(shows(pasted)) << tmux_.text();
    tmux_.send_keys("Escape");
    EXPECT_TRUE(shows("Enter your phone number ___-___-____:")) << tmux_.text();
    tmux_.send_keys("F9");
    EXPECT_EQ(exit_code(), 0) << tmux_.text(true);
    const std::string log = board_.read("door.log");
    EXPECT_NE(log.find(" node 1 Jane Doe #2 level 0: ended by the sysop at the phone number; "
                       "local logon ("),
              std::string::npos)
        << log;
}

// What the door shows just before one of its one-second pauses reaches the
// sysop's screen during the pause: line-mode chat with a caller without ANSI
// on a pty.
TEST_F(DoorwardOnTheConsole, ChatModeEndedShowsDuringThePause) {
    const int caller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(caller, 0);
    ASSERT_EQ(grantpt(caller), 0);
    ASSERT_EQ(unlockpt(caller), 0);
    board_.write("door.cfg", door_cfg("PERCENT=100\r\n"));
    board_.write("node1/tribbs.sys", door_testing::text_lines(19, {{2, "Jane Doe"},
                                                                   {4, "30"},
                                                                   {6, "N"},
                                                                   {7, "45"},
                                                                   {11, "1"},
                                                                   {12, "1"},
                                                                   {13, "38400"},
                                                                   {19, "Jd"}}));
    // At the real rate: on a scaled clock this door sometimes ended with
    // code 1 right after chat while other process tests ran beside it.
    at_real_clock_rate();
    ASSERT_TRUE(tmux_.start(
        "env DOORWARD_CONSOLE=tty DOORWARD_COM1=" + std::string(ptsname(caller)) + " " +
        clock_rate_ + board_.drive_c() + " " +
        shell_quote(door_testing::built_program("verify", "doorward")) + " 'C:\\DOOR.CFG'"));
    ASSERT_TRUE(shows("Enter your phone number ___-___-____:")) << tmux_.text();
    tmux_.send_keys("F10");
    ASSERT_TRUE(shows("Chat mode entered..........")) << tmux_.text();
    tmux_.send_keys("Escape");
    EXPECT_TRUE(shows("Chat mode ended..........")) << tmux_.text();
    tmux_.send_keys("F9");
    EXPECT_EQ(exit_code(), 0) << tmux_.text(true);
    close(caller);
}

TEST_F(DoorwardOnTheConsole, TimeExpiredShowsOnTheSysopsScreenDuringThePause) {
    at_real_clock_rate();
    start("");
    for (int i = 0; i < 12; ++i) tmux_.send_keys("F6");  // 60 minutes, 5 at a time
    EXPECT_TRUE(shows("Sorry, your time has expired!")) << tmux_.text();
    EXPECT_EQ(exit_code(), 1) << tmux_.text(true);
}

}  // namespace
