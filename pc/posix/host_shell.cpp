#include "pc/posix/host_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pc {
namespace {

constexpr int kFirstSpareFd = 10;  // above the three the child keeps
constexpr unsigned kMaxFd = ~0U;
constexpr int kStopPollMs = 50;           // how often a stop request is looked for
constexpr int64_t kHangupGraceMs = 5000;  // from SIGHUP to SIGKILL

// Closes every descriptor from `first` up, except `keep`. Only
// async-signal-safe calls: it runs between fork and exec.
void close_descriptors_from(int first, int keep) {
    const auto from = static_cast<unsigned>(first);
    const auto kept = static_cast<unsigned>(keep);
    if (close_range(from, kept - 1, 0) == 0 && close_range(kept + 1, kMaxFd, 0) == 0) return;
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 65536); ++fd) {
        if (fd != keep) close(static_cast<int>(fd));
    }
}

// Gives the terminal's foreground to process group `group` (SIGTTOU, which
// a background process's tcsetpgrp raises, held off meanwhile).
void give_terminal(int fd, pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    (void)tcsetpgrp(fd, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// The child's own process group, made by both sides so that it exists
// whichever runs first; with the terminal's foreground when `foreground`.
void lead_own_group(pid_t child, int fd, bool foreground) {
    (void)setpgid(child, child);
    if (foreground) give_terminal(fd, child);
}

[[noreturn]] void run_child(const char* program, const char* cwd, int in_fd, int out_fd,
                            int report_fd, bool foreground) {
    lead_own_group(getpid(), in_fd, foreground);
    const struct sigaction default_action {};  // SIG_DFL, empty mask
    sigaction(SIGINT, &default_action, nullptr);
    sigaction(SIGQUIT, &default_action, nullptr);
    sigaction(SIGPIPE, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Copies first: in_fd or out_fd may be one of 0-2 already.
    const int in = fcntl(in_fd, F_DUPFD, kFirstSpareFd);
    const int out = fcntl(out_fd, F_DUPFD, kFirstSpareFd);
    int error = 0;
    if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(out, STDERR_FILENO) < 0) {
        error = errno;
    } else if (chdir(cwd) != 0) {
        error = errno;
    } else {
        close_descriptors_from(STDERR_FILENO + 1, report_fd);  // report_fd closes on exec
        execl(program, program, static_cast<char*>(nullptr));
        error = errno;
    }
    (void)!write(report_fd, &error, sizeof error);
    _exit(127);
}

// The child has the terminal's foreground (and a shell with job control may
// give it to a group of its own); that would leave this process in the
// background, stopped at its next read. Takes it back.
void take_back_terminal(int fd, pid_t foreground_before) {
    if (foreground_before != getpgrp() || tcgetpgrp(fd) == foreground_before) return;
    give_terminal(fd, foreground_before);
}

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Waits until the child `pid`, leader of its group, has ended; its wait
// status. A stop request hangs the group up, and kills it after the grace.
int wait_for_child(pid_t pid, bool (*stop_requested)()) {
    int status = 0;
    if (stop_requested == nullptr) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
    // The child's end makes its descriptor readable; without one (an old
    // kernel), the poll is only the pause between looks.
    const int child_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int64_t hung_up_ms = -1;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        if (hung_up_ms < 0 && stop_requested()) {
            kill(-pid, SIGHUP);
            kill(-pid, SIGCONT);
            hung_up_ms = monotonic_ms();
        } else if (hung_up_ms >= 0 && monotonic_ms() - hung_up_ms >= kHangupGraceMs) {
            kill(-pid, SIGKILL);
        }
        pollfd ready{child_fd, POLLIN, 0};
        (void)poll(&ready, 1, kStopPollMs);
    }
    if (child_fd >= 0) close(child_fd);
    return status;
}

}  // namespace

const char* host_shell() {
    const char* shell = std::getenv("SHELL");
    return shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
}

int run_program_on_terminal(const char* program, const char* cwd, int in_fd, int out_fd,
                            bool (*stop_requested)()) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -errno;

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_int {
    }, old_quit{};
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    std::fflush(nullptr);                       // nothing buffered is written twice
    const pid_t foreground = tcgetpgrp(in_fd);  // -1 when in_fd is no terminal
    const bool in_foreground = foreground > 0 && foreground == getpgrp();

    const pid_t pid = fork();
    if (pid == 0) run_child(program, cwd, in_fd, out_fd, report[1], in_foreground);
    const int fork_error = errno;
    close(report[1]);
    if (pid > 0) lead_own_group(pid, in_fd, in_foreground);

    int result = -fork_error;
    if (pid > 0) {
        int child_error = 0;
        ssize_t n = 0;
        while ((n = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
        }
        const int status = wait_for_child(pid, stop_requested);
        if (n == static_cast<ssize_t>(sizeof child_error)) {
            result = -child_error;
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        } else {
            result = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
    }
    close(report[0]);
    if (foreground > 0) take_back_terminal(in_fd, foreground);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    return result;
}

}  // namespace pc
