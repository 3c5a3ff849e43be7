// The caller's stay in a real process (start_probe --read-keys) on the host
// machine: a BBS's hang-up signals end the wait like a lost carrier, with the
// terminal and the line restored and no message; and on a real terminal in
// tmux the sysop keys F6, F7, HOME and F9, the DOS shell and chat act on the
// screen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "door/testing/door_fixture.h"
#include "door/testing/process.h"
#include "pc/testing/dos_drive.h"
#include "pc/testing/event_wait.h"

namespace {

using door_testing::door_config;
using door_testing::shell_quote;
using door_testing::Tmux;
using door_testing::tribbs_sys;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads from `fd` until `text` has arrived; all that came.
std::string read_until(int fd, const std::string& text) {
    std::string bytes;
    const auto until = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
    while (bytes.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
        char chunk[512];
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            bytes.append(chunk, static_cast<size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return bytes;
}

// Reads from `fd` (a socket or pty master) until `text` has arrived or the
// other end has gone; all that came.
std::string read_until_seen(int fd, const std::string& text) {
    std::string bytes;
    while (bytes.find(text) == std::string::npos) {
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

// Waits until file `path` holds `text` or process `pid` has ended; whether
// the text came.
bool file_shows(const std::string& path, const std::string& text, pid_t pid) {
    for (;;) {
        if (read_file(path).find(text) != std::string::npos) return true;
        if (waitpid(pid, nullptr, WNOHANG | WNOWAIT) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The exit of process `pid`: its exit code, -1 when a signal ended it, or
// -2 when it still ran after kEventWaitLimit (then it is killed, so that a
// door that never ends fails the test instead of holding it).
int exit_code_of(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const struct {
    const char* name;
    int number;
} kHangupSignals[] = {{"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}, {"SIGPIPE", SIGPIPE}};

class StayProcess : public pc::testing::DriveC {
  protected:
    void SetUp() override {
        DriveC::SetUp();
        write_host("door.cfg", door_config("TRIBBS"));
        write_host("node1/tribbs.sys", tribbs_sys());
    }
    std::string path(const std::string& name) { return root_ + "/" + name; }
    // In a forked child: the probe with `args`, its standard error in file
    // "err", DOORWARD_DRIVE_C on the test's drive and the extra `environment`.
    [[noreturn]] void exec_probe(const std::vector<std::string>& args,
                                 std::vector<std::string> environment) {
        const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        environment.push_back("DOORWARD_DRIVE_C=" + root_);
        door_testing::exec_program(door_testing::start_probe(), args, environment);
    }
};

// The BBS's caller on a socket (a FOSSIL line), the console on standard
// error: the door reads the caller's keys, then a hang-up signal ends its
// wait with exit code 1 through the exit handlers, which leave the line up;
// nothing is said on either side.
TEST_F(StayProcess, HangupSignalsWhileWaitingEndWithExitCode1AndNoMessage) {
    for (const auto& s : kHangupSignals) {
        int line[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(line[1], 3);  // fd:3 keeps no close-on-exec
            exec_probe({"--read-keys", "C:\\DOOR.CFG"},
                       {"DOORWARD_CONSOLE=none", "DOORWARD_COM1=fd:3"});
        }
        EXPECT_NE(read_until(line[0], "Doorward start probe\n\r").find("Doorward start probe"),
                  std::string::npos)
            << s.name;
        ASSERT_EQ(send(line[0], "a", 1, 0), 1);
        EXPECT_EQ(read_until(line[0], "key 97\n\r"), "key 97\n\r") << s.name;
        ASSERT_EQ(kill(pid, s.number), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << s.name << ": the signal must not kill the door";
        EXPECT_EQ(WEXITSTATUS(status), 1) << s.name;
        // The door has gone: what it sent is all there. Nothing after the
        // last answer, and the line is still up (the BBS holds its end; the
        // door closed the port without hanging up).
        char byte = 0;
        EXPECT_EQ(recv(line[0], &byte, 1, MSG_DONTWAIT), -1) << s.name << ": nothing more was sent";
        EXPECT_EQ(errno, EAGAIN) << s.name << ": the line is still up";
        EXPECT_EQ(read_file(path("err")), "") << s.name;
        close(line[0]);
        close(line[1]);
    }
}

// The local logon's name prompt with the console on standard input (a pipe
// that stays open): a hang-up signal ends it at once with exit code 1, and
// nothing more is said.
TEST_F(StayProcess, HangupSignalsAtTheLocalNamePromptEndTheLogon) {
    for (const auto& s : kHangupSignals) {
        int name[2];
        ASSERT_EQ(pipe2(name, O_CLOEXEC), 0);
        std::remove(path("err").c_str());
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(name[0], STDIN_FILENO);
            exec_probe({"--read-keys", "C:\\DOOR.CFG", "LOCAL"}, {"DOORWARD_CONSOLE=none"});
        }
        close(name[0]);
        ASSERT_TRUE(file_shows(path("err"), "Please enter your name: ", pid)) << s.name;
        ASSERT_EQ(kill(pid, s.number), 0);
        EXPECT_EQ(exit_code_of(pid), 1) << s.name << ": the signal must not kill the door";
        EXPECT_EQ(read_file(path("err")), "\u25A0 Local Logon\n\u25A0 Please enter your name: ")
            << s.name;
        close(name[1]);
    }
}

// The exit handler's pause for the caller's terminal ends at a hang-up
// signal: the door is gone sooner than the pause would last (at the real
// clock rate), with the exit code the run had.
TEST_F(StayProcess, HangupSignalInTheExitPauseEndsIt) {
    constexpr auto kExitPause = std::chrono::seconds(1);
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(line[1], 3);
        exec_probe({"C:\\DOOR.CFG"},
                   {"DOORWARD_CONSOLE=none", "DOORWARD_COM1=fd:3", "DOORWARD_TEST_CLOCK_RATE=1"});
    }
    close(line[1]);
    // The colours reset is the last the door sends, just before its pause.
    const std::string got = read_until_seen(line[0], "\x1b[0;37;40m");
    const auto paused = std::chrono::steady_clock::now();
    ASSERT_NE(got.find("\x1b[0;37;40m"), std::string::npos) << got;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(exit_code_of(pid), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - paused, kExitPause);
    close(line[0]);
}

// A local logon on a terminal (a pty that is no controlling terminal, so
// that no SIGHUP comes with it) whose other end closes: the door ends with
// exit code 1, at the name prompt and at its wait for a key.
TEST_F(StayProcess, ClosedSysopTerminalEndsALocalLogon) {
    const struct {
        const char* name;
        const char* typed;  // before the terminal closes
        const char* shown;  // once it has been typed
    } cases[] = {
        {"at the name prompt", "", ""},
        {"at the wait for a key", "Sam Sysop\r", "Doorward 10.0"},
    };
    for (const auto& c : cases) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave = ptsname(master);
        std::remove(path("err").c_str());
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            const int terminal = open(slave.c_str(), O_RDWR | O_NOCTTY);
            dup2(terminal, STDIN_FILENO);
            dup2(terminal, STDOUT_FILENO);
            exec_probe({"--read-keys", "C:\\DOOR.CFG", "LOCAL"},
                       {"TERM=xterm", "DOORWARD_CONSOLE=tty"});
        }
        std::string screen = read_until_seen(master, "Please enter your name:");
        ASSERT_NE(screen.find("Please enter your name:"), std::string::npos) << c.name << screen;
        if (*c.typed != '\0') {
            ASSERT_EQ(write(master, c.typed, std::strlen(c.typed)),
                      static_cast<ssize_t>(std::strlen(c.typed)));
            screen = read_until_seen(master, c.shown);
            ASSERT_NE(screen.find(c.shown), std::string::npos) << c.name << screen;
        }
        close(master);
        EXPECT_EQ(exit_code_of(pid), 1) << c.name << "\n" << read_file(path("err"));
        EXPECT_EQ(read_file(path("err")), "") << c.name;
    }
}

// --- on a real terminal ---

class StayOnTerminal : public StayProcess {
  protected:
    void SetUp() override {
        if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed";
        StayProcess::SetUp();
    }
    // The probe on the pane, stty's view of the terminal saved before and after.
    bool start(const std::string& args, const std::string& environment = "") {
        // The probe's process id is in file "started" from its start on.
        return tmux_.start("stty -g >" + shell_quote(path("before")) + "; sh -c 'echo $$ >" +
                           path("started") + "; exec \"$@\"' sh env " + environment +
                           " DOORWARD_CONSOLE=tty DOORWARD_DRIVE_C=" + shell_quote(root_) +
                           " SHELL=/bin/sh PS1='sysop-sh$ ' " +
                           shell_quote(door_testing::start_probe()) + " --read-keys --pid-file " +
                           shell_quote(path("pid")) + " " + args + "; r=$?; stty -g >" +
                           shell_quote(path("after")) + "; (exit $r)");
    }
    // A local logon as Sam Sysop, up to the first wait for a key.
    void log_on_locally() {
        ASSERT_TRUE(start("'C:\\DOOR.CFG' LOCAL"));
        ASSERT_TRUE(shows("Please enter your name:"));
        tmux_.send_keys("'Sam Sysop' Enter");
        ASSERT_TRUE(shows("Time Left:  60"));
    }
    bool shows(const std::string& text) {
        const bool seen =
            tmux_.wait_until([&] { return tmux_.text().find(text) != std::string::npos; });
        if (!seen) ADD_FAILURE() << "never shown: " << text << "\n" << tmux_.text();
        return seen;
    }
    // Row `row` (1-based) of the pane.
    std::string row(int number) {
        const std::string text = tmux_.text();
        size_t start = 0;
        for (int i = 1; i < number && start != std::string::npos; ++i) {
            start = text.find('\n', start);
            if (start != std::string::npos) ++start;
        }
        if (start == std::string::npos) return "";
        return text.substr(start, text.find('\n', start) - start);
    }
    void expect_exit(int code) {
        ASSERT_TRUE(tmux_.wait_until([&] { return tmux_.exit_code() != -1; })) << tmux_.text();
        EXPECT_EQ(tmux_.exit_code(), code) << tmux_.text(true);
        EXPECT_EQ(read_file(path("after")), read_file(path("before"))) << "the terminal's modes";
    }

    Tmux tmux_;
};

class HangupOnTerminal : public StayOnTerminal, public ::testing::WithParamInterface<size_t> {};

TEST_P(HangupOnTerminal, RestoresTheTerminalAndSaysNothing) {
    const auto& s = kHangupSignals[GetParam()];
    log_on_locally();
    const std::string pid = read_file(path("pid"));
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill(static_cast<pid_t>(std::stoi(pid)), s.number), 0);
    expect_exit(1);
    const std::string text = tmux_.text(true);
    for (const char* message : {"expired", "Hangup", "Terminated"}) {
        EXPECT_EQ(text.find(message), std::string::npos) << s.name << "\n" << text;
    }
}

TEST_P(HangupOnTerminal, AtTheLocalNamePromptEndsTheLogon) {
    const auto& s = kHangupSignals[GetParam()];
    ASSERT_TRUE(start("'C:\\DOOR.CFG' LOCAL"));
    ASSERT_TRUE(shows("Please enter your name:"));
    ASSERT_EQ(kill(static_cast<pid_t>(std::stoi(read_file(path("started")))), s.number), 0);
    expect_exit(1);
    EXPECT_EQ(tmux_.text(true).find("ERROR"), std::string::npos) << s.name << tmux_.text(true);
}

INSTANTIATE_TEST_SUITE_P(Signals, HangupOnTerminal, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(kHangupSignals[param.param].name);
                         });

TEST_F(StayOnTerminal, F6F7HomeAndF9) {
    log_on_locally();
    EXPECT_NE(row(24).find("Sam Sysop"), std::string::npos) << row(24);
    EXPECT_EQ(row(24).find("Doorward 10.0"), 33u) << row(24);
    EXPECT_EQ(row(25).find("(LOCAL)"), 51u) << row(25);
    tmux_.send_keys("F6");
    ASSERT_TRUE(shows("Time Left:  55"));
    tmux_.send_keys("F7 F7");
    ASSERT_TRUE(shows("Time Left:  65"));
    tmux_.send_keys("Home");
    ASSERT_TRUE(shows("[F6] Take 5 Minutes"));
    EXPECT_NE(row(24).find("[ALT]+[D] Drop To DOS"), std::string::npos) << row(24);
    EXPECT_NE(row(25).find("[F10] Chat Mode"), std::string::npos) << row(25);
    EXPECT_EQ(tmux_.text().find("Time Left"), std::string::npos);
    tmux_.send_keys("Home");
    ASSERT_TRUE(shows("Time Left:  65"));
    tmux_.send_keys("x");
    ASSERT_TRUE(shows("key 120")) << "other keys reach the program";
    EXPECT_EQ(tmux_.text().find("key 3"), std::string::npos) << "no sysop key reached it";
    tmux_.send_keys("F9");
    expect_exit(0);
}

TEST_F(StayOnTerminal, AltDOpensAShellAndExitComesBackToTheSameScreen) {
    log_on_locally();
    tmux_.send_keys("x");
    ASSERT_TRUE(shows("key 120"));
    const std::string before = tmux_.screen();
    const std::string cursor = tmux_.cursor();
    tmux_.send_keys("M-d");
    ASSERT_TRUE(shows("sysop-sh$"));
    tmux_.send_keys("'echo hello-$((6*7))' Enter");
    ASSERT_TRUE(shows("hello-42"));
    tmux_.send_keys("exit Enter");
    ASSERT_TRUE(tmux_.wait_until([&] {
        return tmux_.text().find("hello-42") == std::string::npos;
    })) << tmux_.text();
    ASSERT_TRUE(shows("Time Left:"));
    // The same screen in the same colours (the repaint leaves the last two
    // cells of row 23 blank, as they were), the cursor where it was.
    EXPECT_TRUE(tmux_.wait_until([&] { return tmux_.screen() == before; })) << "before:\n"
                                                                            << before << "after:\n"
                                                                            << tmux_.screen();
    EXPECT_EQ(tmux_.cursor(), cursor);
    tmux_.send_keys("q");
    expect_exit(0);
}

// A hang-up signal while the sysop is in the DOS shell ends the shell, then
// the door (exit code 1), and the terminal is left as it was.
TEST_F(StayOnTerminal, HangupSignalInTheDosShellEndsTheShellAndTheDoor) {
    log_on_locally();
    tmux_.send_keys("M-d");
    ASSERT_TRUE(shows("sysop-sh$"));
    tmux_.send_keys(("'echo $$ >" + path("shell") + "; echo shell-up' Enter").c_str());
    ASSERT_TRUE(shows("shell-up"));
    const pid_t shell = static_cast<pid_t>(std::stoi(read_file(path("shell"))));
    ASSERT_EQ(kill(static_cast<pid_t>(std::stoi(read_file(path("pid")))), SIGTERM), 0);
    expect_exit(1);
    EXPECT_NE(kill(shell, 0), 0) << "the shell still runs";
}

// COM1 names the terminal the door runs on, by another path (/dev/tty): the
// door runs without a local screen and says so; the caller's line works.
TEST_F(StayOnTerminal, ComLineOnTheSysopsTerminalLeavesNoLocalScreen) {
    ASSERT_TRUE(start("'C:\\DOOR.CFG'", "DOORWARD_COM1=/dev/tty"));
    ASSERT_TRUE(shows("DOORWARD_COM1=/dev/tty is the sysop's terminal: no local screen"));
    ASSERT_TRUE(shows("Doorward start probe"));
    tmux_.send_keys("x");
    ASSERT_TRUE(shows("key 120"));
    EXPECT_EQ(tmux_.text().find("Time Left"), std::string::npos) << tmux_.text();
    tmux_.send_keys("q");
    expect_exit(0);
}

// A second door started on a terminal where one draws its local screen
// leaves the terminal to the first, says so, and runs without a screen: on
// the very descriptors of the first (a BBS that hands its own terminal to
// every door it starts), and through /dev/tty. Its caller is on a pty.
TEST_F(StayOnTerminal, ASecondDoorOnTheTerminalRunsWithoutALocalScreen) {
    const struct {
        const char* name;
        const char* streams;  // the second door's
    } cases[] = {
        {"the same descriptors", " 0<&1"},
        {"/dev/tty", " </dev/null >/dev/null"},
    };
    for (const auto& c : cases) {
        door_testing::Tmux tmux;
        const int caller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(caller, 0);
        ASSERT_EQ(grantpt(caller), 0);
        ASSERT_EQ(unlockpt(caller), 0);
        std::remove(path("go").c_str());
        const std::string second =
            "until [ -e " + shell_quote(path("go")) + " ]; do sleep 0.01; done; " +
            "DOORWARD_CONSOLE=tty DOORWARD_COM1=" + ptsname(caller) +
            " DOORWARD_DRIVE_C=" + shell_quote(root_) + " exec " +
            shell_quote(door_testing::start_probe()) + " --read-keys 'C:\\DOOR.CFG'" + c.streams +
            " 2>" + shell_quote(path("second"));
        ASSERT_TRUE(tmux.start("(" + second + ") & DOORWARD_CONSOLE=tty DOORWARD_DRIVE_C=" +
                               shell_quote(root_) + " " + shell_quote(door_testing::start_probe()) +
                               " --read-keys 'C:\\DOOR.CFG' LOCAL; r=$?; wait; (exit $r)"));
        ASSERT_TRUE(tmux.wait_until([&] {
            return tmux.text().find("Please enter your name:") != std::string::npos;
        })) << c.name
            << "\n"
            << tmux.text();
        std::ofstream(path("go")).close();
        const std::string greeting = read_until_seen(caller, "Doorward start probe");
        EXPECT_NE(greeting.find("Doorward start probe"), std::string::npos) << c.name << greeting;
        EXPECT_EQ(
            read_file(path("second")).rfind("another door has the sysop's terminal /dev/pts/", 0),
            0u)
            << c.name << ": " << read_file(path("second"));
        ASSERT_EQ(write(caller, "q", 1), 1);
        tmux.send_keys("'Sam Sysop' Enter");
        ASSERT_TRUE(tmux.wait_until([&] {
            return tmux.text().find("Time Left:") != std::string::npos;
        })) << c.name
            << "\n"
            << tmux.text();
        EXPECT_EQ(tmux.text().find("(38400)"), std::string::npos)
            << c.name << ": the second door drew on the terminal\n"
            << tmux.text();
        tmux.send_keys("q");
        ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code() != -1; })) << tmux.text();
        EXPECT_EQ(tmux.exit_code(), 0) << c.name;
        close(caller);
    }
}

// A remote ANSI caller on a pty (a UART line): F10 splits the screen, the
// sysop's text above the rule, the caller's below; ESC puts the screen back.
TEST_F(StayOnTerminal, F10ChatShowsBothPanes) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_TRUE(start("'C:\\DOOR.CFG'", std::string("DOORWARD_COM1=") + ptsname(master)));
    ASSERT_TRUE(shows("(38400)"));
    const std::string before = tmux_.screen();
    tmux_.send_keys("F10");
    ASSERT_TRUE(shows("[ Chat Mode ]"));
    EXPECT_EQ(row(11).find("[ Chat Mode ]"), 32u * 3) << row(11);  // after 32 three-byte rules
    tmux_.send_keys("'Hello caller'");
    ASSERT_TRUE(shows("Hello caller"));
    ASSERT_EQ(write(master, "Hello sysop", 11), 11);
    ASSERT_TRUE(shows("Hello sysop"));
    EXPECT_EQ(row(1).rfind("Hello caller ", 0), 0u) << row(1);
    EXPECT_EQ(row(12).rfind("Hello sysop ", 0), 0u) << row(12);
    tmux_.send_keys("Escape");
    EXPECT_TRUE(tmux_.wait_until([&] { return tmux_.screen() == before; })) << "before:\n"
                                                                            << before << "after:\n"
                                                                            << tmux_.screen();
    tmux_.send_keys("q");
    expect_exit(0);
    close(master);
}

}  // namespace
