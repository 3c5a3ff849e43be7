// The whole of door_start and door_finish in a real process (start_probe) on
// the host machine: the drop files are host files on drive C, the caller's
// line is one end of a socket pair handed over as DOORWARD_COM1=fd:N (a
// FOSSIL line) or a pty (a UART line), and the local console is standard
// error (DOORWARD_CONSOLE=none) or a tmux pane.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "door/testing/door_fixture.h"
#include "door/testing/process.h"
#include "pc/testing/dos_drive.h"
#include "pc/testing/event_wait.h"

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
             drive_c_setting(),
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

// --- the caller's line: hang-ups, the IRQ on the command line, a FOSSIL for every port ---

using Clock = std::chrono::steady_clock;

// A pty whose master is the caller's end; the door's COM line is its slave.
class CallerPty {
  public:
    CallerPty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            device_ = ptsname(master_);
    }
    ~CallerPty() { hang_up(); }
    CallerPty(const CallerPty&) = delete;
    CallerPty& operator=(const CallerPty&) = delete;

    [[nodiscard]] bool ready() const { return !device_.empty(); }
    [[nodiscard]] const std::string& device() const { return device_; }
    [[nodiscard]] int fd() const { return master_; }
    void hang_up() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
    std::string device_;
};

// What the caller's end receives until `text` has come (or its end).
std::string receive_until(int fd, const std::string& text) {
    std::string got;
    const auto deadline = Clock::now() + pc::testing::kEventWaitLimit;
    while (got.find(text) == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

// The probe, run in the background while the test plays the caller.
class BackgroundRun {
  public:
    BackgroundRun(std::vector<std::string> args, std::vector<std::string> environment) {
        thread_ = std::thread([this, args = std::move(args), environment = std::move(environment)] {
            const auto start = Clock::now();
            result_ = door_testing::run_program(door_testing::start_probe(), args, environment, "",
                                                std::chrono::seconds(30));
            seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        });
    }
    ~BackgroundRun() {
        if (thread_.joinable()) thread_.join();
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Waits for the end; the run and how long it took from its start.
    const ProgramRun& finish() {
        thread_.join();
        return result_;
    }
    [[nodiscard]] double seconds() const { return seconds_; }

  private:
    std::thread thread_;
    ProgramRun result_;
    double seconds_ = 0;
};

// The door's own pause at exit is one second; a few more are allowed.
constexpr double kPromptExitSeconds = 5.0;

class CallerLineTest : public StartProbeTest {
  protected:
    void SetUp() override {
        StartProbeTest::SetUp();
        ASSERT_TRUE(caller_.ready());
        write_host("door.cfg", door_config("TRIBBS"));
        write_host("node1/tribbs.sys", tribbs_sys());
    }
    [[nodiscard]] std::vector<std::string> pty_on_com1() const {
        return {"DOORWARD_CONSOLE=none", drive_c_setting(), "DOORWARD_COM1=" + caller_.device()};
    }
    // The caller types "yes" at the prompt; the door receives it, says so and
    // ends normally (resetting the colours).
    void caller_answers_yes(BackgroundRun& door) {
        EXPECT_EQ(receive_until(caller_.fd(), "Your answer: "),
                  "Doorward start probe\n\rYour answer: ");
        ASSERT_EQ(write(caller_.fd(), "yes\r", 4), 4);
        EXPECT_EQ(receive_until(caller_.fd(), "\x1b[0;37;40m"), "You said: yes\n\r\x1b[0;37;40m");
        const ProgramRun& result = door.finish();
        EXPECT_EQ(result.exit_code, 0) << result.err;
    }

    CallerPty caller_;
};

TEST_F(CallerLineTest, CallerWhoHangsUpAtAPromptEndsTheRunAtOnce) {
    BackgroundRun door({"--ask", "C:\\DOOR.CFG"}, pty_on_com1());
    EXPECT_EQ(receive_until(caller_.fd(), "Your answer: "),
              "Doorward start probe\n\rYour answer: ");
    caller_.hang_up();
    const ProgramRun& result = door.finish();
    EXPECT_EQ(result.exit_code, 1) << "lost carrier" << result.err;
    EXPECT_LT(door.seconds(), kPromptExitSeconds);
}

TEST_F(CallerLineTest, DoorThatHangsUpEndsTheCallAndTheRunAtOnce) {
    BackgroundRun door({"--ask", "--hang-up", "C:\\DOOR.CFG"}, pty_on_com1());
    EXPECT_EQ(receive_until(caller_.fd(), "Your answer: "),
              "Doorward start probe\n\rYour answer: ");
    ASSERT_EQ(write(caller_.fd(), "no\r", 3), 3);
    EXPECT_EQ(receive_until(caller_.fd(), "\xFF"), "You said: no\n\r") << "then the line closes";
    const ProgramRun& result = door.finish();
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_LT(door.seconds(), kPromptExitSeconds);
}

// The IRQ on the command line reaches the UART as its jumper would; IRQ 2 is
// sent on from IRQ 9 as on an AT.
class CommandLineIrqTest : public CallerLineTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(CommandLineIrqTest, CallerTypesAndTheDoorReceives) {
    BackgroundRun door({"--ask", "C:\\DOOR.CFG", GetParam()}, pty_on_com1());
    caller_answers_yes(door);
}

INSTANTIATE_TEST_SUITE_P(Irqs, CommandLineIrqTest, ::testing::Values("5", "4", "0", "2", "10"));

// A connection on COM1 makes the FOSSIL resident; the door on COM2, a pty,
// is served by it too.
TEST_F(CallerLineTest, FossilServesTheDoorsPtyPortBesideAConnection) {
    write_host("node1/tribbs.sys", tribbs_sys({{12, "2"}}));
    BackgroundRun door({"--ask", "C:\\DOOR.CFG"}, {"DOORWARD_CONSOLE=none", drive_c_setting(),
                                                   "DOORWARD_COM1=fd:" + std::to_string(line_[1]),
                                                   "DOORWARD_COM2=" + caller_.device()});
    caller_answers_yes(door);
    EXPECT_EQ(caller_received(), "") << "nothing on COM1";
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
    // The probe holds the terminal after door_finish until released.
    ASSERT_TRUE(tmux_.wait_until([&] { return access((hold_file_ + ".held").c_str(), F_OK) == 0; }))
        << tmux_.text();
    EXPECT_TRUE(tmux_.wait_until([&] { return blank(tmux_.text()); })) << tmux_.text();
    EXPECT_EQ(tmux_.cursor(), "0 0\n");
    release();
    EXPECT_TRUE(tmux_.wait_until([&] { return tmux_.exit_code() == 0; })) << tmux_.text(true);
}

}  // namespace
