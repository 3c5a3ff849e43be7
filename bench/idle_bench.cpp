// The processor time of a waiting program: the machine's idle wait, called in
// a loop for a few seconds as a door does while it waits for a key, measured
// with the process's user and system time (getrusage). Run it on a terminal
// to include the local screen; the figure is the last line printed.
//
//   idle_bench [SECONDS]

#include <cstdio>
#include <cstdlib>

#include "bench/process_cpu.h"
#include "pc/machine.h"
#include "pc/posix/host_machine.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (seconds <= 0) {
        std::fputs("usage: idle_bench [SECONDS]\n", stderr);
        return 2;
    }
    pc::boot_host_machine();
    pc::Host& host = pc::host();
    const bool display = host.has_display();
    const uint64_t wall_us = static_cast<uint64_t>(seconds * 1e6);
    const uint64_t start_cpu_us = process_cpu_us();
    const uint64_t start_us = host.monotonic_us();
    uint64_t waits = 0;
    while (host.monotonic_us() - start_us < wall_us) {
        pc::idle_wait();
        ++waits;
    }
    const uint64_t elapsed_us = host.monotonic_us() - start_us;
    const uint64_t used_us = process_cpu_us() - start_cpu_us;
    pc::release_host_terminal();
    std::printf("%llu idle waits in %.3f s (%s), %.1f ms of processor time\n",
                static_cast<unsigned long long>(waits), static_cast<double>(elapsed_us) / 1e6,
                display ? "with the local screen" : "without a terminal",
                static_cast<double>(used_us) / 1e3);
    std::printf("idle wait: %.3f%% of one core\n",
                100.0 * static_cast<double>(used_us) / static_cast<double>(elapsed_us));
    return 0;
}
