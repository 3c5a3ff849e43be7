// The process's processor time so far, user and system, for the benchmarks
// that report the share of a core a waiting program uses.
#pragma once

#include <sys/resource.h>

#include <cstdint>

inline uint64_t process_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1'000'000 + static_cast<uint64_t>(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}
