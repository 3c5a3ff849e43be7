// The caller's end of a real line (a pty master or a socket) in tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "pc/machine.h"
#include "pc/testing/event_wait.h"

namespace pc::testing {

// Reads from the caller's end until `count` bytes or its close (or, for a
// fault, kEventWaitLimit).
// "EOF"/"EIO" is appended when the line was closed at the door's end.
inline std::string caller_reads(int fd, size_t count) {
    using Clock = std::chrono::steady_clock;
    std::string got;
    const auto deadline = Clock::now() + kEventWaitLimit;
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

// What a caller who says XOFF at a prompt, then XON after half a second,
// receives while the door sends: whether nothing came before XON, and the
// first `count` bytes after it.
struct HeldScreen {
    bool quiet_while_held = false;
    std::string after_xon;
};
inline HeldScreen hold_with_xoff(int fd, size_t count, const std::function<void()>& send) {
    constexpr char kXon = 0x11;
    constexpr char kXoff = 0x13;
    HeldScreen held;
    if (write(fd, &kXoff, 1) != 1) return held;
    pc::idle_wait();  // the door waits at a prompt before the screen
    std::thread caller([&] {
        pollfd p{fd, POLLIN, 0};
        held.quiet_while_held = poll(&p, 1, 500) == 0;
        if (write(fd, &kXon, 1) == 1) held.after_xon = caller_reads(fd, count);
    });
    send();
    pc::idle_wait();
    caller.join();
    return held;
}

}  // namespace pc::testing
