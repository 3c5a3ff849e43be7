// Test helpers for real programs: run one with its own environment and
// standard input, bounded in time, collecting its output and exit code; and
// a private tmux server to run one on a terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/testing/event_wait.h"

namespace door_testing {

// In a forked child: puts the extra `environment` ("NAME=value") into the
// environment and executes `program` with `args`; 127 when it cannot.
[[noreturn]] inline void exec_program(const std::string& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment) {
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

struct ProgramRun {
    int exit_code = -1;  // -1 when it did not exit by itself
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs `program` with `args`, the extra `environment` ("NAME=value") on top
// of the test's, and `input` on its standard input. Descriptors without
// FD_CLOEXEC are inherited. Killed after `limit`.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& environment,
                              const std::string& input = "",
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ProgramRun run;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        exec_program(program, args, environment);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_streams = 2;
    while (open_streams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

// Runs a shell command line, as run_program runs a program.
inline ProgramRun run_command(const std::string& command,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return run_program("/bin/sh", {"-c", command}, {}, "", limit);
}

// The clock rate of the programs a test starts: DOORWARD_TEST_CLOCK_RATE,
// which they inherit (CTest sets it for the tests that run scaled), else 1.
// A door's second passes in 1/rate of a real one.
inline int test_clock_rate() {
    const char* value = std::getenv("DOORWARD_TEST_CLOCK_RATE");
    const int rate = value != nullptr ? std::atoi(value) : 1;
    return rate >= 1 ? rate : 1;
}

// A program of the build: DOORWARD_BUILD_DIR (set by CTest) or beside the test.
inline std::string built_program(const std::string& relative, const std::string& name) {
    if (const char* dir = std::getenv("DOORWARD_BUILD_DIR"))
        return std::string(dir) + "/" + relative + "/" + name;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// The door tests' probe program (door/testing/start_probe.cpp).
inline std::string start_probe() {
    return built_program("door", "start_probe");
}

inline std::string shell_quote(const std::string& s) {
    std::string quoted = "'";
    for (const char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::pair<int, std::string> run_shell(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, output};
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    return {pclose(pipe), output};
}

// A tmux server of its own (private socket) with one pane (80 x 25 unless
// told) that stays after its program has ended; killed at the end. Each server has a socket
// of its own: a killed server takes a moment to go, and a new one on the
// same socket would meet it.
class Tmux {
  public:
    Tmux()
        : socket_("doorward-door-test-" + std::to_string(getpid()) + "-" +
                  std::to_string(next_server_++)) {}
    ~Tmux() { (void)run("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    static bool available() { return run_shell("tmux -V").first == 0; }

    [[nodiscard]] std::pair<int, std::string> run(const std::string& args) const {
        return run_shell("tmux -L " + socket_ + " -f /dev/null " + args);
    }
    bool start(const std::string& command, int columns = 80, int rows = 25) const {
        return run("start-server \\; set -g status off \\; new-session -d -x " +
                   std::to_string(columns) + " -y " + std::to_string(rows) + " -s door " +
                   shell_quote(command + "; echo " + kExitMark + "$?; sleep 60"))
                   .first == 0;
    }
    // The pane's text, wrapped lines joined, with the lines scrolled off the
    // top when `history`.
    [[nodiscard]] std::string text(bool history = false) const {
        return run(std::string("capture-pane -p -J -t door") + (history ? " -S -100" : "")).second;
    }
    // The pane's text with its colours, as SGR sequences.
    [[nodiscard]] std::string screen() const { return run("capture-pane -p -e -t door").second; }
    // Cursor column and row, 0-based.
    [[nodiscard]] std::string cursor() const {
        return run("display-message -p -t door '#{cursor_x} #{cursor_y}'").second;
    }
    [[nodiscard]] bool cursor_shown() const {
        return run("display-message -p -t door '#{cursor_flag}'").second == "1\n";
    }
    // The program has ended: its exit code, or -1 while it runs.
    [[nodiscard]] int exit_code() const {
        const std::string all = text(true);
        const size_t at = all.rfind(kExitMark);
        return at == std::string::npos ? -1 : std::atoi(all.c_str() + at + std::strlen(kExitMark));
    }
    void send_keys(const std::string& keys) const { (void)run("send-keys -t door " + keys); }

    // Waits until `done` holds (false when it did not within `limit`).
    template <typename Condition>
    bool wait_until(Condition done,
                    std::chrono::seconds limit = pc::testing::kEventWaitLimit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    static constexpr const char* kExitMark = "DOORWARD-EXIT=";
    static inline int next_server_ = 0;
    std::string socket_;
};

}  // namespace door_testing
