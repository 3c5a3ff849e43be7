// The caller's line on the host machine, a socket as a BBS hands it over
// (DOORWARD_COM1=fd:N, served by the FOSSIL driver):
// - DoorPutsToSocket: bytes per second door_puts sends to the caller, with
//   the local screen mirrored as always (no terminal attached); a thread
//   plays the caller and reads everything;
// - TextLocalOnly and TextLocalOnlyInOneWrite: the same text through the
//   local ANSI interpreter alone, a character at a time and in one write;
// - AnsiArtLocalOnly, AnsiArtLocalOnlyInOneWrite and DoorPutsAnsiArtToSocket:
//   the ANSI screen of samples/welcome.ans through the local ANSI interpreter
//   alone (a character at a time and in one write) and through door_puts to
//   the socket;
// - DoorPutsAnsiArtToTelnetSocket: the same over a telnet line
//   (DOORWARD_COM1=telnet:fd:N), FFh doubled and CR NUL as the protocol wants
//   (the figure counts the door's bytes; the caller waits for as many);
// - TelnetFilterReceive: bytes per second through the telnet filter of what
//   a caller sends (keys with window-size reports and NOPs among them);
// - WaitForKeyWithLineOpen: a door waiting for a caller's key that does not
//   come (com_wait_char), one second per iteration; core_percent is the process's user and
//   system time over the wall time (getrusage), under 1 for an idle door.
//
// With DOORWARD_BENCH_TRACE=1 the program instead sends the ANSI screen to
// the socket, 256 KiB, between two marker calls (access of
// /DOORWARD-SEND-BEGIN and /DOORWARD-SEND-END-<bytes>), so that `strace -f`
// shows the system calls of exactly that; bench/serial_syscalls.sh counts
// them per KiB.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmark_main.h"
#include "bench/process_cpu.h"
#include "console/ansi.h"
#include "console/modem.h"
#include "console/serial.h"
#include "door/output.h"
#include "door/session.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/posix/host_machine.h"
#include "pc/posix/telnet_filter.h"

namespace {

// A door started on COM1 over one end of a socket pair; the other end is the
// caller's.
class SocketDoor {
  public:
    // `kind` is "fd:" for a plain connection, "telnet:fd:" for a telnet one.
    explicit SocketDoor(const std::string& kind = "fd:") {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
            std::perror("socketpair");
            std::exit(1);
        }
        pc::MachineConfig config;
        config.host.com_lines[0] = kind + std::to_string(fds_[0]);
        pc::boot_host_machine(config, pc::HostConsole::none);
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

// The ANSI screen of the samples, repeated to about 64 KiB (door_puts takes
// a string: the screen has no NUL).
std::string ansi_art() {
    std::ifstream in(DOORWARD_SAMPLE_ANSI, std::ios::binary);
    const std::string screen{std::istreambuf_iterator<char>(in), {}};
    if (screen.empty() || screen.find('\0') != std::string::npos) {
        std::fputs("serial_bench: " DOORWARD_SAMPLE_ANSI " is missing or holds a NUL\n", stderr);
        std::exit(1);
    }
    std::string text;
    while (text.size() < 64 * 1024) text += screen;
    return text;
}

// A thread that plays the caller: reads everything until the door's end closes.
class Reader {
  public:
    explicit Reader(int fd)
        : fd_(fd), thread_([this] {
              char buffer[65536];
              for (;;) {
                  const ssize_t got = read(fd_, buffer, sizeof buffer);
                  if (got <= 0) return;
                  received_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
              }
          }) {}
    // Waits until `sent` bytes have come, then stops reading.
    void wait_for(uint64_t sent) {
        while (received_.load(std::memory_order_relaxed) < sent) {
            pc::idle_wait();  // the door waits, so what it holds goes out
        }
        shutdown(fd_, SHUT_RD);
        thread_.join();
    }

  private:
    int fd_;
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

// door_puts of `text` to the socket, as many times as the benchmark runs.
void door_puts_to_socket(benchmark::State& state, const std::string& text,
                         const std::string& kind = "fd:") {
    SocketDoor door(kind);
    Reader caller(door.caller_fd());
    uint64_t sent = 0;
    for (auto _ : state) {
        door_puts(text.c_str());
        sent += text.size();
    }
    // Everything sent must have reached the caller before the figure counts.
    caller.wait_for(sent);
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

void DoorPutsToSocket(benchmark::State& state) {
    door_puts_to_socket(state, bulletin(4096));
}
BENCHMARK(DoorPutsToSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

// The local screen alone, fed a character at a time (the mirror door_putc
// makes) and in one write (as door_puts and door_printf mirror a run).
void local_only(benchmark::State& state, const std::string& text) {
    pc::boot_host_machine(pc::HostConsole::none);
    for (auto _ : state) {
        for (const char c : text) ansi_putc(static_cast<unsigned char>(c));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void local_only_in_one_write(benchmark::State& state, const std::string& text) {
    pc::boot_host_machine(pc::HostConsole::none);
    for (auto _ : state) ansi_puts(text.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void TextLocalOnly(benchmark::State& state) {
    local_only(state, bulletin(4096));
}
BENCHMARK(TextLocalOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void TextLocalOnlyInOneWrite(benchmark::State& state) {
    local_only_in_one_write(state, bulletin(4096));
}
BENCHMARK(TextLocalOnlyInOneWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void AnsiArtLocalOnly(benchmark::State& state) {
    local_only(state, ansi_art());
}
BENCHMARK(AnsiArtLocalOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void AnsiArtLocalOnlyInOneWrite(benchmark::State& state) {
    local_only_in_one_write(state, ansi_art());
}
BENCHMARK(AnsiArtLocalOnlyInOneWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void DoorPutsAnsiArtToSocket(benchmark::State& state) {
    door_puts_to_socket(state, ansi_art());
}
BENCHMARK(DoorPutsAnsiArtToSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void DoorPutsAnsiArtToTelnetSocket(benchmark::State& state) {
    door_puts_to_socket(state, ansi_art(), "telnet:fd:");
}
BENCHMARK(DoorPutsAnsiArtToTelnetSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

void TelnetFilterReceive(benchmark::State& state) {
    using namespace std::string_literals;
    std::string stream;
    while (stream.size() < 64 * 1024) {
        stream += "5551234567\r\0"s + "\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0"s + "040470\x7F" +
                  "0\r\n\xFF\xF1" + std::string(200, 'x');
    }
    const std::span input(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
    std::vector<uint8_t> keys(1024);
    pc::WireQueue wire;
    pc::TelnetFilter filter(wire);
    for (auto _ : state) {
        for (size_t at = 0; at < input.size(); at += keys.size()) {
            const auto read = input.subspan(at, std::min(keys.size(), input.size() - at));
            benchmark::DoNotOptimize(filter.receive(read, keys));
            wire.consume(wire.bytes().size());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(TelnetFilterReceive)->Unit(benchmark::kMicrosecond);

// The traced run: what strace sees between the markers is the door's work
// for exactly `bytes` bytes sent.
void trace_sending() {
    SocketDoor door;
    Reader caller(door.caller_fd());
    const std::string text = ansi_art();
    constexpr int kCopies = 4;  // of about 64 KiB each
    const std::string end_marker = "/DOORWARD-SEND-END-" + std::to_string(text.size() * kCopies);
    (void)access("/DOORWARD-SEND-BEGIN", F_OK);
    for (int i = 0; i < kCopies; ++i) door_puts(text.c_str());
    pc::idle_wait();  // the door waits for the caller: everything goes out
    (void)access(end_marker.c_str(), F_OK);
    caller.wait_for(text.size() * kCopies);
}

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

int main(int argc, char** argv) {
    return run_benchmarks_or_trace(argc, argv, trace_sending);
}
