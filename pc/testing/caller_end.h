// The caller's end of a real line (a pty master or a socket) in tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>

namespace pc::testing {

// Reads from the caller's end until `count` bytes, its close, or 5 seconds.
// "EOF"/"EIO" is appended when the line was closed at the door's end.
inline std::string caller_reads(int fd, size_t count) {
    using Clock = std::chrono::steady_clock;
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (got.size() < count && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return got + "EOF";
        if (n < 0) return got + (errno == EIO ? "EIO" : "error");
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace pc::testing
