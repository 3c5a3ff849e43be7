// The whole of door_start and door_finish in a real process (start_probe) on
// the host machine: the drop files are host files on drive C, the caller's
// line is one end of a socket pair handed over as DOORWARD_COM1=fd:N (a
// FOSSIL line) or a pty (a UART line), and the local console is standard
// error (DOORWARD_CONSOLE=none) or a tmux pane.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "door/testing/door_fixture.h"
#include "door/testing/process.h"
#include "pc/testing/dos_drive.h"

namespace {

using door_testing::door_config;
using door_testing::ProgramRun;
using door_testing::text_lines;
using door_testing::Tmux;
using door_testing::tribbs_sys;

// Everything waiting on a descriptor, without blocking.
std::string drain(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
}

class StartProbeTest : public pc::testing::DriveC {
  protected:
    void SetUp() override {
        DriveC::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_), 0);
        // The door's end is inherited by the probe; the test keeps it open
        // too, as the BBS holds the line while the door runs.
        ASSERT_EQ(fcntl(line_[1], F_SETFD, 0), 0);
    }
    void TearDown() override {
        close(line_[0]);
        close(line_[1]);
        DriveC::TearDown();
    }

    ProgramRun run(const std::vector<std::string>& args, const std::string& input = "",
                   const std::string& com1 = "") {
        return door_testing::run_program(
            door_testing::start_probe(), args,
            {"DOORWARD_CONSOLE=none", "LC_ALL=C.UTF-8",  // console text in UTF-8
             "DOORWARD_COM1=" + (com1.empty() ? "fd:" + std::to_string(line_[1]) : com1)},
            input);
    }
    [[nodiscard]] std::string caller_received() { return drain(line_[0]); }
    // Still connected: nothing to read, but no end of stream either.
    [[nodiscard]] bool line_up() {
        char byte = 0;
        return recv(line_[0], &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
    }

    int line_[2] = {-1, -1};  // [0] the caller's end, [1] the door's
};

struct ProcessError {
    const char* name;
    const char* config;  // "" for none
    std::string dropfile;
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const ProcessError& e, std::ostream* out) {
    *out << e.name;
}

const ProcessError kProcessErrors[] = {
    {"NoConfigName",
     "TRIBBS",
     tribbs_sys(),
     {},
     "\u25A0 ERROR: Config file name not specified on command line!\a\a\n"},
    {"ConfigMissing",
     "",
     tribbs_sys(),
     {"c:\\door.cfg"},
     "\u25A0 ERROR: Unable to open file: C:\\DOOR.CFG!\a\a\n"},
    {"UnknownBbsType",
     "wildcat",
     tribbs_sys(),
     {"C:\\DOOR.CFG"},
     "\u25A0 Invalid BBS type WILDCAT!\a\a\n"},
    {"DropFileMissing",
     "GAP",
     tribbs_sys(),
     {"C:\\DOOR.CFG"},
     "\u25A0 ERROR: C:\\NODE1\\DOOR.SYS not found!\a\a\n"},
    {"DropFileShort",
     "TRIBBS",
     text_lines(18, {}),
     {"C:\\DOOR.CFG"},
     "\u25A0 Error reading file: C:\\NODE1\\TRIBBS.SYS!\n\a\a"},
};

class ProcessErrorTest : public StartProbeTest,
                         public ::testing::WithParamInterface<ProcessError> {};

TEST_P(ProcessErrorTest, MessageOnTheConsoleExitCode1LineUntouched) {
    const ProcessError& e = GetParam();
    if (e.config[0] != '\0') write_host("door.cfg", door_config(e.config));
    write_host("node1/tribbs.sys", e.dropfile);
    const ProgramRun result = run(e.arguments);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, e.message);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(caller_received(), "");
    EXPECT_TRUE(line_up());
}

INSTANTIATE_TEST_SUITE_P(Errors, ProcessErrorTest, ::testing::ValuesIn(kProcessErrors),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Without a FOSSIL (a UART on a pty) the second argument is the IRQ.
TEST_F(StartProbeTest, InvalidIrqLeavesTheUartLineAlone) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string device = ptsname(master);
    write_host("door.cfg", door_config("TRIBBS"));
    write_host("node1/tribbs.sys", tribbs_sys());

    const ProgramRun result = run({"C:\\DOOR.CFG", "16"}, "", device);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "\u25A0 ERROR: Invalid Nonstandard IRQ!\a\a\n");
    EXPECT_EQ(drain(master), "");

    // With "15" it starts, and the caller gets the probe's line and the colour reset.
    const ProgramRun started = run({"C:\\DOOR.CFG", "15"}, "", device);
    EXPECT_EQ(started.exit_code, 0) << started.err;
    EXPECT_EQ(started.err, "");
    EXPECT_EQ(drain(master), "Doorward start probe\n\r\x1b[0;37;40m");
    close(master);
}

TEST_F(StartProbeTest, NormalExitResetsTheCallersColoursAndKeepsTheLine) {
    write_host("door.cfg", door_config("TRIBBS"));
    write_host("node1/tribbs.sys", tribbs_sys());
    const ProgramRun result = run({"C:\\DOOR.CFG"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(caller_received(), "Doorward start probe\n\r\x1b[0;37;40m");
    EXPECT_TRUE(line_up()) << "the door must not hang up (drop DTR) when it ends";
}

TEST_F(StartProbeTest, LocalLogonReadsTheNameFromTheConsole) {
    write_host("door.cfg", door_config("TRIBBS"));
    const ProgramRun result = run({"C:\\DOOR.CFG", "local"}, "\nSam Sysop\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err,
              "\u25A0 Local Logon\n\u25A0 Please enter your name: \u25A0 Please enter your name: ");
    EXPECT_EQ(caller_received(), "");
    EXPECT_TRUE(line_up());

    const ProgramRun no_name = run({"C:\\DOOR.CFG", "LOCAL"}, "");
    EXPECT_EQ(no_name.exit_code, 1);
    EXPECT_EQ(
        no_name.err,
        "\u25A0 Local Logon\n\u25A0 Please enter your name: \n\u25A0 ERROR: No name entered for "
        "the local logon!\a\a\n");
}

// --- on a terminal ---

class StartProbeTmuxTest : public pc::testing::DriveC {
  protected:
    void SetUp() override {
        if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
        DriveC::SetUp();
        hold_file_ = root_ + "/release";
    }
    // The probe on the pane's terminal, with the test's drive C; with `hold`
    // it keeps the terminal after door_finish until released.
    bool start(const std::string& args, bool hold = false) {
        const std::string hold_option =
            hold ? " --hold-after-finish " + door_testing::shell_quote(hold_file_) : "";
        return tmux_.start(
            "env DOORWARD_CONSOLE=tty DOORWARD_DRIVE_C=" + door_testing::shell_quote(root_) + " " +
            door_testing::shell_quote(door_testing::start_probe()) + hold_option + " " + args);
    }
    void release() { write_host("release", ""); }

    Tmux tmux_;
    std::string hold_file_;
};

bool blank(const std::string& text) {
    return text.find_first_not_of(" \n") == std::string::npos;
}

TEST_F(StartProbeTmuxTest, StartupErrorStaysOnTheLocalScreen) {
    ASSERT_TRUE(start("'C:\\NOTHERE.CFG'"));
    ASSERT_TRUE(tmux_.wait_until([&] { return tmux_.exit_code() >= 0; })) << tmux_.text(true);
    EXPECT_EQ(tmux_.exit_code(), 1);
    const std::string text = tmux_.text(true);
    // U+25A0 is code page 437's 0FEh.
    EXPECT_NE(text.find("\u25A0 ERROR: Unable to open file: C:\\NOTHERE.CFG!"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Doorward start probe"), std::string::npos) << text;
}

TEST_F(StartProbeTmuxTest, ScreenIsBlankWithTheCursorAtTopLeftAfterExit) {
    write_host("door.cfg", door_config("TRIBBS"));
    ASSERT_TRUE(start("'C:\\DOOR.CFG' LOCAL", true));
    ASSERT_TRUE(tmux_.wait_until([&] {
        return tmux_.text().find("Please enter your name:") != std::string::npos;
    })) << tmux_.text();
    tmux_.send_keys("'Sam Sysop' Enter");
    ASSERT_TRUE(tmux_.wait_until([&] {
        return tmux_.text().find("Doorward start probe") != std::string::npos;
    })) << tmux_.text();
    // door_finish has run when the screen goes blank; the probe holds the
    // terminal until released.
    EXPECT_TRUE(tmux_.wait_until([&] { return blank(tmux_.text()); })) << tmux_.text();
    EXPECT_EQ(tmux_.cursor(), "0 0\n");
    release();
    EXPECT_TRUE(tmux_.wait_until([&] { return tmux_.exit_code() == 0; })) << tmux_.text(true);
}

}  // namespace
