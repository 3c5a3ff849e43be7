#include "pc/posix/host_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace pc {
namespace {

constexpr int kFirstSpareFd = 10;  // above the three the child keeps
constexpr unsigned kMaxFd = ~0U;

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

[[noreturn]] void run_child(const char* program, const char* cwd, int in_fd, int out_fd,
                            int report_fd) {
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

// A shell with job control gives the terminal to a process group of its
// own; one that ends without handing it back would leave this process in
// the background, stopped at its next read. Takes it back (SIGTTOU, which
// a background process's tcsetpgrp raises, held off meanwhile).
void take_back_terminal(int fd, pid_t foreground_before) {
    if (foreground_before != getpgrp() || tcgetpgrp(fd) == foreground_before) return;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    (void)tcsetpgrp(fd, foreground_before);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

const char* host_shell() {
    const char* shell = std::getenv("SHELL");
    return shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
}

int run_program_on_terminal(const char* program, const char* cwd, int in_fd, int out_fd) {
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

    const pid_t pid = fork();
    if (pid == 0) run_child(program, cwd, in_fd, out_fd, report[1]);
    const int fork_error = errno;
    close(report[1]);

    int result = -fork_error;
    if (pid > 0) {
        int child_error = 0;
        ssize_t n = 0;
        while ((n = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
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
