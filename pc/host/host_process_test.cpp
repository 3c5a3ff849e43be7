// The host machine in real processes: the command interpreter gets the
// sysop's terminal and gives it back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "door/testing/process.h"

namespace {

namespace fs = std::filesystem;
using door_testing::shell_quote;

std::string probe() {
    return door_testing::built_program("pc/host", "host_probe");
}

// A file that cannot be opened reads as an empty string, so a missing file shows only in the
// caller's comparison.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HostProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/doorward-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// The command interpreter on the terminal: the shell's prompt and output
// show, its terminal modes are the original ones, and after EXIT the frame
// is back in its colours with the shell's text gone.
TEST_F(HostProcess, TheShellGetsTheTerminalAndGivesItBack) {
    if (!door_testing::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    door_testing::Tmux tmux;
    // The modes are saved before the probe starts, as the reference for the shell's own. A fixed
    // PS1 gives the test a prompt it can wait for.
    ASSERT_TRUE(tmux.start("cd " + shell_quote(dir_) + "; stty -g >before; SHELL=/bin/sh " +
                           "PS1='probe-sh$ ' " + shell_quote(probe()) + " shell"));
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.text().find("probe-sh$") != std::string::npos; }))
        << tmux.text();
    EXPECT_EQ(tmux.text().find("Host probe: before the shell"), std::string::npos)
        << "the shell has the terminal's normal screen";
    // The echoed command line shows the formula, so "hello-42" can only be the shell's output: the
    // wait proves that the command ran, not merely that it was typed.
    tmux.send_keys("'echo hello-$((6*7)); stty -g >during; pwd >where' Enter");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.text().find("hello-42") != std::string::npos; }))
        << tmux.text();
    tmux.send_keys("'exit' Enter");
    // The shell reads "exit" only after it has finished the line before, so once the probe reports
    // the end, both files are completely written.
    ASSERT_TRUE(tmux.wait_until([&] {
        return tmux.text().find("shell ended: 0 (error 0)") != std::string::npos;
    })) << tmux.text();

    EXPECT_EQ(read_file(path("during")), read_file(path("before"))) << "the original modes";
    EXPECT_EQ(read_file(path("where")), dir_ + "\n") << "the door's current directory";
    const std::string text = tmux.text();
    EXPECT_NE(text.find("Host probe: before the shell"), std::string::npos) << text;
    EXPECT_NE(text.find("frame before the shell"), std::string::npos) << text;
    EXPECT_EQ(text.find("hello-42"), std::string::npos) << "redrawn over the shell\n" << text;
    const std::string screen = tmux.screen();
    const size_t title = screen.find("Host probe: before the shell");
    ASSERT_NE(title, std::string::npos);
    // What the screen dump holds ahead of the title includes the sequences that set its colours.
    // Yellow is 93 where the terminal has bright colours, or bold plus 33 where it has eight.
    const std::string colours = screen.substr(0, title);
    EXPECT_NE(colours.find("44m"), std::string::npos) << "blue background\n" << screen;
    EXPECT_TRUE(colours.find("93") != std::string::npos ||
                colours.find("1;33") != std::string::npos)
        << "yellow\n"
        << screen;

    tmux.send_keys("q");
    // The exit code reads -1 for as long as the probe runs.
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code() != -1; })) << tmux.text();
    EXPECT_EQ(tmux.exit_code(), 0);
}

TEST_F(HostProcess, AShellThatCannotStartReturnsAtOnceWithTheFrame) {
    if (!door_testing::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    door_testing::Tmux tmux;
    // The directory is new and empty, so this path cannot exist. Starting it fails with error 2,
    // which is ENOENT, and the probe reports -1 in place of an exit status.
    ASSERT_TRUE(tmux.start("SHELL=" + shell_quote(path("no-such-shell")) + " " +
                           shell_quote(probe()) + " shell"));
    ASSERT_TRUE(tmux.wait_until([&] {
        return tmux.text().find("shell ended: -1 (error 2)") != std::string::npos;
    })) << tmux.text();
    EXPECT_NE(tmux.text().find("Host probe: before the shell"), std::string::npos) << tmux.text();
    tmux.send_keys("q");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code() != -1; })) << tmux.text();
    EXPECT_EQ(tmux.exit_code(), 0);
}

}  // namespace
