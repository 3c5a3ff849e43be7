// The real doorward program with a scripted caller on its line: one end of
// a socket pair handed over as DOORWARD_COM1=fd:N (a FOSSIL line) or a pty
// named as DOORWARD_COM1 (a UART line). The caller reads everything the door
// sends while the script waits for a text and then types keys or hangs up.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "door/testing/process.h"

namespace verify_testing {

// One step: wait until the caller has received `expect` (after what the
// earlier steps waited for) and `pause` more, then send `keys`, or hang up,
// or send the door `signal` (as the BBS would).
struct CallerStep {
    std::string expect;
    std::string keys;
    bool hang_up = false;
    int signal = 0;
    std::chrono::milliseconds pause{0};
    // From this step on the caller sends `keys` over and over at this many
    // bytes a second (as fast as the line takes them, at most), until the
    // door ends or a later step.
    size_t flood_bytes_per_second = 0;
    // When set, the keys are what it makes of everything received so far
    // (a caller who types what the screen told it).
    std::function<std::string(const std::string& received)> keys_from = nullptr;
};

struct CallerRun {
    int exit_code = -1;  // -1: killed at the time limit, or ended by a signal
    bool timed_out = false;
    bool script_done = false;             // every step's text arrived
    std::string received;                 // every byte the caller received
    std::string console;                  // the door's console (standard error)
    bool line_up_at_exit = false;         // the door ended without dropping the line
    bool line_settings_restored = false;  // a pty's settings at exit are those it had
    double cpu_seconds = 0;               // user and system time of the door process
    double wall_seconds = 0;
    double seconds_after_last_step = 0;  // from the script's last step to the door's end
    size_t flooded_bytes = 0;            // what a flooding caller got onto the line
};

// A socket pair (a FOSSIL line), a pty (a UART line), a pty whose caller
// hung up before the door started, or no line at all: COM1 is only what
// line_setting() says.
enum class CallerLine { socket, pty, pty_gone, setting_only };

class ScriptedCaller {
  public:
    ScriptedCaller(std::string program, std::vector<std::string> environment)
        : program_(std::move(program)), environment_(std::move(environment)) {}

    // Runs the door at the real clock rate, whatever the test's environment
    // says: for a test whose other processes (a node holding a lock, a post
    // stopped at a point) keep real time.
    void at_real_clock_rate() { at_clock_rate(1); }
    // Runs the door `rate` times faster than real time: for a test that
    // waits on door minutes.
    void at_clock_rate(int rate) {
        clock_rate_ = rate;
        environment_.push_back("DOORWARD_TEST_CLOCK_RATE=" + std::to_string(rate));
    }
    // The rate the door runs at: a door's second lasts 1/rate of a real one.
    [[nodiscard]] int clock_rate() const { return clock_rate_; }

    // The door's files may grow to `bytes` at most (RLIMIT_FSIZE): a write
    // beyond it fails with EFBIG, as on a full disk, once the door ignores
    // SIGXFSZ (it is started with the signal's default action, which ends it).
    void limit_file_size(rlim_t bytes) { file_size_limit_ = bytes; }
    // A caller who never reads what the door sends.
    void never_read() { reads_ = false; }
    // DOORWARD_COM1 for CallerLine::setting_only.
    void line_setting(std::string setting) { setting_ = std::move(setting); }
    // The door's end of a socket line is inherited at descriptor `fd`, and
    // DOORWARD_COM1 is left unset: the BBS names the line in its drop file.
    void hand_socket_at(int fd) { socket_fd_ = fd; }
    // The door runs as `uid` and `gid`, without supplementary groups; the
    // test must be root, or already that user.
    void run_as(uid_t uid, gid_t gid) {
        run_as_ = true;
        uid_ = uid;
        gid_ = gid;
    }

    CallerRun run(const std::vector<std::string>& args, const std::vector<CallerStep>& script,
                  CallerLine kind = CallerLine::socket,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        CallerRun result;
        int caller = -1, door = -1;
        std::string com1;
        if (kind == CallerLine::socket) {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return result;
            caller = pair[0];
            door = pair[1];
            fcntl(door, F_SETFD, 0);  // the door's end is inherited
            com1 = "fd:" + std::to_string(door);
        } else if (kind == CallerLine::setting_only) {
            com1 = setting_;
        } else {
            caller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (caller < 0 || grantpt(caller) != 0 || unlockpt(caller) != 0) return result;
            com1 = ptsname(caller);
            if (kind == CallerLine::pty_gone) {
                // The test keeps the far end open until the run ends, so the
                // gone device's number cannot come back as another test's pty.
                door = open(com1.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
                close(caller);  // the host takes the device away with it
                caller = -1;
            }
        }
        termios settings_before{};
        if (kind == CallerLine::pty) tcgetattr(caller, &settings_before);
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return result;

        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();  // no controlling terminal, as a door started by a BBS daemon
            const int null_in = open("/dev/null", O_RDONLY);
            dup2(null_in, STDIN_FILENO);
            dup2(err[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            if (file_size_limit_ != RLIM_INFINITY) {
                signal(SIGXFSZ, SIG_DFL);
                const rlimit file_size{file_size_limit_, file_size_limit_};
                setrlimit(RLIMIT_FSIZE, &file_size);
            }
            if (run_as_ && geteuid() != uid_ &&
                (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
                _exit(126);
            setenv("DOORWARD_CONSOLE", "none", 1);
            if (kind == CallerLine::socket && socket_fd_ >= 0) {
                if (dup2(door, socket_fd_) < 0) _exit(126);
                unsetenv("DOORWARD_COM1");
            } else {
                setenv("DOORWARD_COM1", com1.c_str(), 1);
            }
            door_testing::exec_program(program_, args, environment_);
        }
        close(err[1]);
        // The test holds the door's end too, as the BBS does, so the line
        // ends only when the door hangs up.
        if (caller >= 0) fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
        fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);

        size_t step = 0, search_from = 0;
        std::chrono::steady_clock::time_point step_due{};  // set once its text arrived
        bool caller_open = caller >= 0, exited = false;
        Flood flood;
        auto last_step_at = started;
        int status = 0;
        rusage usage{};
        const auto deadline = started + limit;
        while (!exited) {
            if (std::chrono::steady_clock::now() > deadline) {
                result.timed_out = true;
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                break;
            }
            pollfd fds[2] = {{caller_open && reads_ ? caller : -1, POLLIN, 0}, {err[0], POLLIN, 0}};
            poll(fds, 2, flood.rate != 0 ? 1 : 10);
            if (caller_open && reads_) drain(caller, result.received);
            if (caller_open) flood.send(caller);
            drain(err[0], result.console);
            // After a hang-up only signals are left to send.
            while (step < script.size() && (caller_open || script[step].signal != 0)) {
                if (step_due == std::chrono::steady_clock::time_point{}) {
                    const size_t found = result.received.find(script[step].expect, search_from);
                    if (found == std::string::npos) break;
                    search_from = found + script[step].expect.size();
                    step_due = std::chrono::steady_clock::now() + script[step].pause;
                }
                if (std::chrono::steady_clock::now() < step_due) break;
                step_due = {};
                if (script[step].signal != 0) {
                    kill(pid, script[step].signal);
                } else if (script[step].hang_up) {
                    close(caller);
                    caller_open = false;
                } else if (script[step].flood_bytes_per_second != 0) {
                    flood = Flood{script[step].keys, script[step].flood_bytes_per_second,
                                  std::chrono::steady_clock::now()};
                } else if (script[step].keys_from || !script[step].keys.empty()) {
                    const std::string keys = script[step].keys_from
                                                 ? script[step].keys_from(result.received)
                                                 : script[step].keys;
                    (void)!write(caller, keys.data(), keys.size());
                }
                ++step;
                last_step_at = std::chrono::steady_clock::now();
            }
            exited = wait4(pid, &status, WNOHANG, &usage) == pid;
        }
        const auto ended = std::chrono::steady_clock::now();
        result.wall_seconds = std::chrono::duration<double>(ended - started).count();
        result.seconds_after_last_step =
            std::chrono::duration<double>(ended - last_step_at).count();
        if (kind == CallerLine::pty && caller_open) {
            termios settings_after{};
            result.line_settings_restored =
                tcgetattr(caller, &settings_after) == 0 &&
                std::memcmp(&settings_before, &settings_after, sizeof settings_after) == 0;
        }
        if (caller_open) {
            drain(caller, result.received);
            result.line_up_at_exit = kind == CallerLine::socket ? socket_up(caller) : true;
            close(caller);
        }
        if (door >= 0) close(door);
        drain(err[0], result.console);
        close(err[0]);
        result.script_done = step == script.size();
        if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        result.flooded_bytes = flood.sent;
        return result;
    }

  private:
    // Keys sent at a steady rate: at each look, what the rate allows since
    // the flood began, as far as the line takes it.
    struct Flood {
        std::string keys;
        size_t rate = 0;
        std::chrono::steady_clock::time_point since{};
        size_t sent = 0;

        void send(int fd) {
            if (rate == 0 || keys.empty()) return;
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
            const auto due = static_cast<size_t>(elapsed * static_cast<double>(rate));
            std::string chunk;
            while (sent + chunk.size() < due && chunk.size() < 65536) chunk += keys;
            if (chunk.empty()) return;
            const ssize_t n = write(fd, chunk.data(), chunk.size());
            if (n > 0) sent += static_cast<size_t>(n);
        }
    };

    static void drain(int fd, std::string& into) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return;
            into.append(chunk, static_cast<size_t>(n));
        }
    }
    // The door's end is still open: nothing to read, but no end of stream.
    static bool socket_up(int fd) {
        char byte = 0;
        return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
    }
    static double seconds(const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    }

    std::string program_;
    std::vector<std::string> environment_;
    int clock_rate_ = door_testing::test_clock_rate();
    rlim_t file_size_limit_ = RLIM_INFINITY;
    bool reads_ = true;
    std::string setting_;
    int socket_fd_ = -1;
    bool run_as_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace verify_testing
