// The receive side of a line at the line's rate: a port takes what its
// caller sent no faster than the line could carry it, 10 bits a byte (start,
// eight data, stop) at the rate the program set, as a real UART receives it.
// Bytes beyond that wait on the host's side of the line, where the receive
// flow control holds them. Line time is counted on the machine clock (the
// test machine's is a fake one). A pause saves up a little of it (kSavedNs),
// so a key after a pause is taken at once, a wait that wakes late loses no
// line time, and a flood or a paste comes no faster than the line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pc/line.h"

namespace pc {

class ReceivePace {
  public:
    // Line time a pause saves up.
    static constexpr int64_t kSavedNs = 50'000'000;
    // A waiting machine wakes for this many bytes at once (one FIFO's
    // worth), and at least every kLongestWaitUs.
    static constexpr int64_t kWakeBytes = 16;
    static constexpr int64_t kLongestWaitUs = 20'000;

    // At the rate of a UART divisor (of kUartClockBitsPerSecond); a divisor
    // of 0 counts as 65536, as on the chip.
    void set_divisor(uint16_t divisor) {
        const int64_t d = divisor == 0 ? 65536 : divisor;
        byte_ns_ = kBitsPerByte * kNsPerSecond * d / kUartClockBitsPerSecond;
    }

    // How many bytes the line can have delivered by now_us, at most `room`.
    [[nodiscard]] size_t allowed(uint64_t now_us, size_t room) const {
        const int64_t now = ns(now_us);
        const int64_t start = next_start(now);
        if (start > now) return 0;
        const int64_t bytes = (now - start) / byte_ns_ + 1;
        return static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(room)));
    }
    // `count` bytes of allowed(now_us, ...) were taken.
    void took(uint64_t now_us, size_t count) {
        next_ns_ = next_start(ns(now_us)) + static_cast<int64_t>(count) * byte_ns_;
    }
    // Microseconds until the next byte may be taken: 0 while one may now.
    [[nodiscard]] uint64_t next_byte_in_us(uint64_t now_us) const {
        const int64_t now = ns(now_us);
        const int64_t start = next_start(now);
        return start <= now ? 0 : static_cast<uint64_t>(ceil_us(start - now));
    }
    // Milliseconds a waiting machine sleeps before it looks for the next
    // bytes (whole ones, rounded up); -1 while a byte may be taken now.
    [[nodiscard]] int64_t wait_ms(uint64_t now_us) const {
        const int64_t now = ns(now_us);
        const int64_t start = next_start(now);
        if (start <= now) return -1;
        const int64_t batch_us =
            std::min(ceil_us(start + (kWakeBytes - 1) * byte_ns_ - now), kLongestWaitUs);
        return (batch_us + 999) / 1000;
    }

  private:
    static constexpr int64_t kBitsPerByte = 10;
    static constexpr int64_t kNsPerSecond = 1'000'000'000;

    static int64_t ns(uint64_t us) { return static_cast<int64_t>(us) * 1000; }
    static int64_t ceil_us(int64_t ns) { return (ns + 999) / 1000; }
    // When the line can begin the next byte: after those it delivered, but
    // no earlier than kSavedNs before now.
    [[nodiscard]] int64_t next_start(int64_t now) const {
        return std::max(next_ns_, now - kSavedNs);
    }

    int64_t byte_ns_ = kBitsPerByte * kNsPerSecond / kUartClockBitsPerSecond;
    int64_t next_ns_ = INT64_MIN / 2;  // a line that has carried nothing yet
};

// When a waiting machine looks at a port's line again (milliseconds, -1 for
// no time): when the line says (the test machine's lines), and while bytes
// may wait there for the rate (a descriptor or bytes it has), when the next
// ones are due. A port without room waits for the program instead.
[[nodiscard]] inline int64_t paced_due_in_ms(const SerialLine& line, const ReceivePace& pace,
                                             bool has_room, uint64_t now_us) {
    const int64_t line_due = line.due_in_ms();
    const bool has_input = line.has_input();
    if (!has_room || (line.readable_fd() < 0 && !has_input)) return line_due;
    const int64_t pace_due = pace.wait_ms(now_us);
    if (pace_due < 0) return line_due;
    // Bytes there now are those that wait for the rate.
    if (line_due < 0 || (line_due == 0 && has_input)) return pace_due;
    return std::min(line_due, pace_due);
}

}  // namespace pc
