/*
 * Runs real child processes through run_program_on_terminal and checks what comes back: the exit
 * status, the text they wrote and what is left running. A fixture supplies a folder, a script in
 * place of the shell, /dev/null as input and a file as output, so the scripts report what they see
 * by printing it or through their exit status. Signal tests have the script signal its parent,
 * which is this test process. The last tests cover the choice of shell name and the refusal
 * without a display.
 */
#include "pc/posix/host_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "pc/posix/terminal_host.h"
#include "pc/testing/dos_drive.h"
#include "pc/testing/event_wait.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// A folder with a script that stands in for the shell.
class HostShell : public testing::DriveC {
  protected:
    void SetUp() override {
        DriveC::SetUp();
        fs::create_directories(root_ + "/work dir");
        out_ = open((root_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        in_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(out_, 0);
        ASSERT_GE(in_, 0);
    }
    void TearDown() override {
        close(out_);
        close(in_);
        DriveC::TearDown();
    }
    // Each call overwrites the same shell.sh, so a test has one script at a time. The temporary
    // stream closes at the end of its statement; a file still open for writing could not be
    // executed (ETXTBSY).
    std::string script(const std::string& body) {
        const std::string path = root_ + "/shell.sh";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    std::string output() {
        std::ifstream in(root_ + "/out");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    int out_ = -1;
    int in_ = -1;
};

TEST_F(HostShell, StartsInTheFolderOnTheTerminalAndReturnsItsExitStatus) {
    // Input is /dev/null, so read meets end of input at once and the echo after || runs.
    const std::string shell =
        script("pwd\necho to-error >&2\nread line || echo end-of-input\nexit 7\n");
    EXPECT_EQ(run_program_on_terminal(shell.c_str(), (root_ + "/work dir").c_str(), in_, out_), 7);
    EXPECT_EQ(output(), root_ + "/work dir\nto-error\nend-of-input\n");
}

TEST_F(HostShell, InheritsNoOtherDescriptor) {
    // Open without close-on-exec, as the caller's line and a data file may be.
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    const int data = open((root_ + "/USERS.DAT").c_str(), O_RDWR | O_CREAT, 0600);
    // A number far above the others, so that closing only the low descriptors would be noticed.
    const int high = dup2(data, 200);
    ASSERT_GE(data, 0);
    ASSERT_EQ(high, 200);
    const std::string fds = std::to_string(line[0]) + " " + std::to_string(line[1]) + " " +
                            std::to_string(data) + " 200";
    // The check of descriptor 1 shows that /proc can be read, so silence about the others means
    // closed. It also makes the script end with 0, whatever the loop's last test gave.
    const std::string shell = script("for fd in " + fds +
                                     "; do [ -e /proc/$$/fd/$fd ] && echo open $fd; done\n"
                                     "[ -e /proc/$$/fd/1 ] && echo open 1\n");
    EXPECT_EQ(run_program_on_terminal(shell.c_str(), root_.c_str(), in_, out_), 0);
    EXPECT_EQ(output(), "open 1\n");
    for (const int fd : {line[0], line[1], data, high}) close(fd);
}

TEST_F(HostShell, InterruptsGoToTheChildAlone) {
    // The child's Ctrl-C at the terminal reaches this process too; it
    // survives, and the child gets the default action.
    const std::string shell = script("kill -INT $PPID\nkill -QUIT $PPID\nkill -INT $$\nsleep 5\n");
    // SIGINT is 2, so 130 is expected. A shell that outlived its own signal would sleep and then
    // end with 0.
    EXPECT_EQ(run_program_on_terminal(shell.c_str(), root_.c_str(), in_, out_), 128 + SIGINT);
}

// A stop request (here the hang-up signal that the shell itself sends this
// process, as a BBS would) hangs the shell's process group up, and kills it
// 5 s later when the shell ignores the hang-up; what it started goes too.
volatile sig_atomic_t stop_signalled = 0;

// Whether process `pid` still runs (a zombie has ended), once it has had
// kEventWaitLimit to end.
bool still_runs_after_a_while(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The name in parentheses may itself hold ") ", so the last one counts: in "123 (sleep) S
        // 1" the state letter S stands two characters after that parenthesis.
        const size_t state = line.rfind(") ");
        if (state == std::string::npos || line[state + 2] == 'Z' || line[state + 2] == 'X') {
            return false;
        }
        if (std::chrono::steady_clock::now() > give_up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(HostShell, StopRequestHangsTheShellUpThenKillsIt) {
    struct sigaction note {
    }, before{};
    note.sa_handler = [](int) { stop_signalled = 1; };
    // Restarts interrupted reads and waits. poll is not restarted, so the signal also cuts short
    // the pause in wait_for_child, which then asks for the stop request at once.
    note.sa_flags = SA_RESTART;
    sigemptyset(&note.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &note, &before), 0);
    // The results are 129 and 137. An ignored signal stays ignored across exec, so in the second
    // case the sleep ignores the hang-up too, and only SIGKILL to the group ends both, after the
    // full grace.
    const struct {
        const char* name;
        const char* prelude;
        int result;
    } cases[] = {
        {"hangs up", "", 128 + SIGHUP},
        {"ignores the hang-up", "trap '' HUP\n", 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        // Left at 1, it would hang up the next shell before it had set its trap or written its
        // pids.
        stop_signalled = 0;
        const std::string pids = root_ + "/pids";
        // The pids are written before the signal is sent, so the file is complete when the stop
        // request is seen. wait then keeps the shell alive until it is ended.
        const std::string shell = script(std::string(c.prelude) + "sleep 60 & echo $$ $! >" + pids +
                                         "\nkill -TERM $PPID\nwait\n");
        EXPECT_EQ(run_program_on_terminal(shell.c_str(), root_.c_str(), in_, out_,
                                          [] { return stop_signalled != 0; }),
                  c.result)
            << c.name;
        std::ifstream started(pids);
        pid_t shell_pid = 0, child_pid = 0;
        ASSERT_TRUE(started >> shell_pid >> child_pid) << c.name;
        EXPECT_GT(shell_pid, 0) << c.name;
        // The sleep is the shell's child, not this process's, so waitpid cannot tell its end and
        // /proc is asked instead.
        EXPECT_FALSE(still_runs_after_a_while(child_pid))
            << c.name << ": the shell's child lives on";
    }
    sigaction(SIGTERM, &before, nullptr);
}

TEST_F(HostShell, ThatCannotStartGivesTheReason) {
    const std::string shell = script("exit 0\n");
    const std::string not_executable = root_ + "/plain";
    // Created without any execute permission, so execl fails with EACCES even for root.
    std::ofstream(not_executable) << "text";
    const struct {
        const char* name;
        std::string program;
        std::string cwd;
        int result;
    } cases[] = {
        {"no such program", root_ + "/missing", root_, -ENOENT},
        {"not executable", not_executable, root_, -EACCES},
        {"no such folder", shell, root_ + "/gone", -ENOENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_program_on_terminal(c.program.c_str(), c.cwd.c_str(), in_, out_), c.result)
            << c.name;
    }
    // The reason travels as a number through the report pipe; the child prints nothing.
    EXPECT_EQ(output(), "");
}

TEST(HostShellName, IsShellOrBinSh) {
    const char* saved = std::getenv("SHELL");
    // A copy, because setenv and unsetenv may invalidate what getenv returned. Afterwards the
    // pointer only tells whether the variable was set.
    const std::string kept = saved != nullptr ? saved : "";
    const struct {
        const char* value;  // null: unset
        const char* shell;
    } cases[] = {{nullptr, "/bin/sh"}, {"", "/bin/sh"}, {"/bin/bash", "/bin/bash"}};
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            setenv("SHELL", c.value, 1);
        } else {
            unsetenv("SHELL");
        }
        EXPECT_STREQ(host_shell(), c.shell);
    }
    if (saved != nullptr) {
        setenv("SHELL", kept.c_str(), 1);
    } else {
        unsetenv("SHELL");
    }
}

TEST(TerminalHostShell, IsRefusedWithoutADisplay) {
    TerminalHost host(TerminalHost::Console::none);
    EXPECT_EQ(host.run_shell("/"), -ENOTTY);
}

}  // namespace
}  // namespace pc
