// The doorward program on the sysop's terminal (a tmux pane): a local logon
// as the README's demo runs it, and the sysop's quit key at a prompt.
#include <gtest/gtest.h>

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
    // A local logon (level 0) that every caller gets asked in.
    void start(const std::string& keywords) {
        board_.write("door.cfg", door_cfg("PERCENT=100\r\nLOW=0\r\n" + keywords));
        before_ = board_.files();
        ASSERT_TRUE(tmux_.start("env DOORWARD_CONSOLE=tty " + board_.drive_c() + " " +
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
    std::map<std::string, std::string> before_;
};

TEST_F(DoorwardOnTheConsole, SysopsQuitKeyAtAPromptEndsWithCode0AndWritesNothing) {
    start("LEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    EXPECT_NE(tmux_.text().find("Welcome jane doe"), std::string::npos) << tmux_.text();
    tmux_.send_keys("5 5 5 F9");
    EXPECT_EQ(exit_code(), 0) << tmux_.text(true);
    EXPECT_EQ(board_.files(), before_);
}

TEST_F(DoorwardOnTheConsole, DemoLogonFailsAndTheAlertIsPosted) {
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
    start("");
    tmux_.send_keys("5551234567 Enter");
    ASSERT_TRUE(shows("Enter your birthdate __/__/__:"));
    tmux_.send_keys("040470 Enter");
    ASSERT_TRUE(shows("Correct!")) << tmux_.text();
    EXPECT_EQ(exit_code(), 0) << tmux_.text(true);
    EXPECT_EQ(board_.files(), before_);
}

}  // namespace
