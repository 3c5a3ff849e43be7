// A real program on a terminal of its own: a pty that is its controlling
// terminal, standard input and standard output, with standard error (the
// console when there is no screen) kept apart.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "door/testing/process.h"

namespace verify_testing {

struct TerminalRun {
    door_testing::ProgramRun program;  // out: what it drew on the terminal; err: standard error
    double wall_seconds = 0;
};

// Runs `program` with `args` on a new pty, with `unset` taken out of the
// test's environment and `environment` ("NAME=value") put in. Killed after
// `limit`.
inline TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& unset,
                                   const std::vector<std::string>& environment,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    TerminalRun run;
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return run;
    const std::string device = ptsname(terminal);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return run;

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // the pty opened next becomes the controlling terminal
        const int tty = open(device.c_str(), O_RDWR);
        if (tty < 0) _exit(127);
        dup2(tty, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const std::string& name : unset) unsetenv(name.c_str());
        door_testing::exec_program(program, args, environment);
    }
    close(err[1]);
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);

    const auto deadline = started + limit;
    bool err_open = true;
    while (err_open) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.program.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{err[0], POLLIN, 0}, {terminal, POLLIN, 0}};
        poll(fds, 2, 10);
        char chunk[4096];
        ssize_t n = 0;
        while ((n = read(terminal, chunk, sizeof chunk)) > 0)
            run.program.out.append(chunk, static_cast<size_t>(n));
        if (fds[0].revents != 0) {
            n = read(err[0], chunk, sizeof chunk);
            if (n > 0) {
                run.program.err.append(chunk, static_cast<size_t>(n));
            } else {
                err_open = false;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!run.program.timed_out && WIFEXITED(status)) run.program.exit_code = WEXITSTATUS(status);
    close(err[0]);
    close(terminal);
    return run;
}

}  // namespace verify_testing
