// The caller's line on the host machine, a socket as a BBS hands it over
// (DOORWARD_COM1=fd:N, served by the FOSSIL driver):
// - DoorPutsToSocket: bytes per second door_puts sends to the caller, with
//   the local screen mirrored as always (no terminal attached); a thread
//   plays the caller and reads everything;
// - WaitForKeyWithLineOpen: a door waiting for a caller's key that does not
//   come (com_wait_char), one second per iteration; core_percent is the process's user and
//   system time over the wall time (getrusage), under 1 for an idle door.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/process_cpu.h"
#include "console/modem.h"
#include "console/serial.h"
#include "door/output.h"
#include "door/session.h"
#include "pc/host/host_machine.h"
#include "pc/line_ports.h"

namespace {

// A door started on COM1 over one end of a socket pair; the other end is the
// caller's.
class SocketDoor {
  public:
    SocketDoor() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
            std::perror("socketpair");
            std::exit(1);
        }
        setenv("DOORWARD_COM1", ("fd:" + std::to_string(fds_[0])).c_str(), 1);
        pc::boot_host_machine(pc::HostConsole::none);
        door_session.com_port = 1;
        door_session.baud = 38400;
        (void)com_detect_fossil();
        com_open(1);
        if (com_state.port_open != 1 || !com_carrier()) {
            std::fputs("serial_bench: the socket line did not open\n", stderr);
            std::exit(1);
        }
    }
    ~SocketDoor() {
        com_close();
        pc::remove_serial_ports();
        unsetenv("DOORWARD_COM1");
        close(fds_[1]);
        close(fds_[0]);
    }
    SocketDoor(const SocketDoor&) = delete;
    SocketDoor& operator=(const SocketDoor&) = delete;

    [[nodiscard]] int caller_fd() const { return fds_[1]; }

  private:
    int fds_[2] = {-1, -1};
};

// Lines of a bulletin as a door shows them: text, CR LF at the end.
std::string bulletin(size_t bytes) {
    const std::string line =
        "  Welcome back to the board! New files are in the upload area today.\r\n";
    std::string text;
    while (text.size() + line.size() <= bytes) text += line;
    return text;
}

void DoorPutsToSocket(benchmark::State& state) {
    SocketDoor door;
    std::atomic<uint64_t> received{0};
    std::thread caller([&] {
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(door.caller_fd(), buffer, sizeof buffer);
            if (got <= 0) return;
            received.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        }
    });

    const std::string text = bulletin(4096);
    uint64_t sent = 0;
    for (auto _ : state) {
        door_puts(text.c_str());
        sent += text.size();
    }
    // Everything sent must have reached the caller before the figure counts.
    while (received.load(std::memory_order_relaxed) < sent) std::this_thread::yield();
    shutdown(door.caller_fd(), SHUT_RD);
    caller.join();
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}
BENCHMARK(DoorPutsToSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void WaitForKeyWithLineOpen(benchmark::State& state) {
    SocketDoor door;
    uint64_t cpu_us = 0;
    uint64_t wall_us = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t start_cpu = process_cpu_us();
        if (com_wait_char(1) != -1) state.SkipWithError("a key came from nowhere");
        cpu_us += process_cpu_us() - start_cpu;
        wall_us += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
    }
    state.counters["core_percent"] =
        100.0 * static_cast<double>(cpu_us) / static_cast<double>(wall_us);
}
BENCHMARK(WaitForKeyWithLineOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
