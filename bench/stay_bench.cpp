// The caller's stay, measured on a real door process (start_probe
// --read-keys, a release build) with the console on standard error:
//
// - the processor time of a door waiting in door_getkey, local (a local
//   logon) and with a caller's line open (a socket handed over as a FOSSIL
//   line), as a share of one core, and how often the process woke (its
//   voluntary context switches per second);
// - the latency from a caller's byte arriving on the line to door_getkey
//   returning it (the door notes the monotonic clock as each key comes back):
//   median and worst of 1000 bytes, one at a time.
//
//   stay_bench [WAIT_SECONDS]     (default 60)
//
// The processor time is read from /proc/PID/schedstat (nanoseconds on a CPU).

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kTribbsSys[] =
    "1\r\nSam Caller\r\nx\r\n30\r\nx\r\nY\r\n45\r\n555-1212\r\nx\r\nx\r\n1\r\n1\r\n38400\r\n"
    "x\r\nx\r\nY\r\nx\r\nx\r\nSam\r\n";
const char kDoorCfg[] =
    "TRIBBS\r\nC:\\NODE1\r\nThe Board\r\nSam Sysop\r\n0\r\nNODE1=C:\\TRIBBS\r\n";

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

long long cpu_ns(pid_t pid) {
    return std::atoll(read_file("/proc/" + std::to_string(pid) + "/schedstat").c_str());
}

long long wakeups(pid_t pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + 24);
}

struct Door {
    pid_t pid = -1;
    int line = -1;  // the caller's end, -1 for a local logon
};

Door start_door(const std::string& root, bool remote) {
    int pair[2] = {-1, -1};
    int name_pipe[2] = {-1, -1};
    if (remote && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::exit(3);
    if (!remote && pipe(name_pipe) != 0) std::exit(3);
    const std::string pid_file = root + "/pid";
    fs::remove(pid_file);
    Door door;
    door.pid = fork();
    if (door.pid == 0) {
        // Only the remote door has a line on descriptor 3; the local one reads
        // the typed name on standard input and nothing else of the pipe.
        if (remote) {
            dup2(pair[1], 3);
        } else {
            dup2(name_pipe[0], STDIN_FILENO);
            if (name_pipe[0] != STDIN_FILENO) close(name_pipe[0]);
            close(name_pipe[1]);
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        setenv("DOORWARD_CONSOLE", "none", 1);
        setenv("DOORWARD_DRIVE_C", root.c_str(), 1);
        if (remote) setenv("DOORWARD_COM1", "fd:3", 1);
        const std::string times = root + "/times";
        execl(DOORWARD_START_PROBE, "start_probe", "--read-keys", "--pid-file", pid_file.c_str(),
              "--key-times", times.c_str(), "C:\\DOOR.CFG", remote ? nullptr : "LOCAL", nullptr);
        _exit(127);
    }
    if (remote) {
        close(pair[1]);
        door.line = pair[0];
    } else {
        close(name_pipe[0]);
        (void)!write(name_pipe[1], "Sam Sysop\n", 10);
        close(name_pipe[1]);
    }
    while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the wait
    return door;
}

void stop_door(const Door& door) {
    kill(door.pid, SIGTERM);
    int status = 0;
    waitpid(door.pid, &status, 0);
    if (door.line >= 0) close(door.line);
}

void measure_wait(const std::string& root, bool remote, double seconds) {
    const Door door = start_door(root, remote);
    const long long cpu_before = cpu_ns(door.pid);
    const long long wakeups_before = wakeups(door.pid);
    const long long start = monotonic_ns();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long wall = monotonic_ns() - start;
    const long long used = cpu_ns(door.pid) - cpu_before;
    const long long woke = wakeups(door.pid) - wakeups_before;
    stop_door(door);
    std::printf(
        "waiting in door_getkey, %s: %.1f ms of processor time in %.1f s = %.4f%% of one core, "
        "%.1f wake-ups a second\n",
        remote ? "with a caller's line open" : "local", static_cast<double>(used) / 1e6,
        static_cast<double>(wall) / 1e9,
        100.0 * static_cast<double>(used) / static_cast<double>(wall),
        static_cast<double>(woke) * 1e9 / static_cast<double>(wall));
}

// Reads the line until the door has answered the key ("key 97\n\r").
void await_answer(int line) {
    std::string got;
    while (got.find("key 97\n\r") == std::string::npos) {
        char chunk[64];
        const ssize_t n = read(line, chunk, sizeof chunk);
        if (n <= 0) std::exit(4);
        got.append(chunk, static_cast<size_t>(n));
    }
}

void measure_latency(const std::string& root, int count) {
    const std::string times_file = root + "/times";
    fs::remove(times_file);
    const Door door = start_door(root, true);
    std::vector<long long> sent;
    char banner[256];
    (void)!read(door.line, banner, sizeof banner);  // the probe's greeting
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the door is waiting again
        sent.push_back(monotonic_ns());
        if (write(door.line, "a", 1) != 1) std::exit(4);
        await_answer(door.line);
    }
    stop_door(door);
    std::ifstream times(times_file);
    std::vector<double> latency_us;
    for (long long back = 0; times >> back && latency_us.size() < sent.size();) {
        latency_us.push_back(static_cast<double>(back - sent[latency_us.size()]) / 1e3);
    }
    if (latency_us.size() != sent.size()) std::exit(5);
    std::sort(latency_us.begin(), latency_us.end());
    std::printf("caller's byte to door_getkey's return, %d bytes: median %.1f us, worst %.1f us\n",
                count, latency_us[latency_us.size() / 2], latency_us.back());
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds <= 0) {
        std::fputs("usage: stay_bench [WAIT_SECONDS]\n", stderr);
        return 2;
    }
    char pattern[] = "/tmp/doorward-stay-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 3;
    const std::string root = pattern;
    fs::create_directories(root + "/node1");
    std::ofstream(root + "/door.cfg", std::ios::binary) << kDoorCfg;
    std::ofstream(root + "/node1/tribbs.sys", std::ios::binary) << kTribbsSys;

    measure_wait(root, false, seconds);
    measure_wait(root, true, seconds);
    measure_latency(root, 1000);
    fs::remove_all(root);
    return 0;
}
