// A test helper: another process (another node of the BBS). The child runs
// `body`, reports on a pipe whether it succeeded, then holds everything it
// opened until finish(), the helper's end, or `hold_ms` (when not -1).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace pc::testing {

class OtherProcess {
  public:
    template <typename Body>
    explicit OtherProcess(Body body, int hold_ms = -1) {
        if (pipe(ready_) != 0 || pipe(go_) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            const bool ok = body();
            const char report = ok ? 'y' : 'n';
            (void)!write(ready_[1], &report, 1);
            pollfd go{go_[0], POLLIN, 0};
            (void)poll(&go, 1, hold_ms);
            _exit(0);
        }
        char report = 0;
        ready_ok_ = read(ready_[0], &report, 1) == 1 && report == 'y';
    }
    ~OtherProcess() { finish(); }
    [[nodiscard]] bool ready() const { return ready_ok_; }
    // Whether the process has ended by now, and so let go of all it held
    // (it is left for finish() to reap).
    [[nodiscard]] bool ended() const {
        siginfo_t info{};
        return pid_ > 0 &&
               waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid_;
    }
    void finish() {
        if (pid_ <= 0) return;
        (void)!write(go_[1], "x", 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) close(fd);
    }

  private:
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ready_ok_ = false;
};

// Takes the bytes of the host file at `path` as another node's lock
// does (an exclusive open-file-description lock), on a descriptor left open
// for the rest of the process: for a body that holds a lock.
inline bool lock_host_bytes(const std::string& path, off_t offset, off_t length) {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Runs `body(i)` for each i from 1 to `count`, each in a process of its
// own and all at once (as that many nodes would); for each, in order,
// whether its process ended with `body` returning true.
template <typename Body>
std::vector<bool> in_processes_at_once(int count, Body body) {
    std::vector<pid_t> processes;
    for (int i = 1; i <= count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body(i) ? 0 : 1);
        processes.push_back(pid);
    }
    std::vector<bool> succeeded;
    for (const pid_t pid : processes) {
        int status = 0;
        succeeded.push_back(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                            WEXITSTATUS(status) == 0);
    }
    return succeeded;
}

}  // namespace pc::testing
