// Bytes on their way to the caller's line, in a buffer of fixed size: what
// the protocol layers of a line produce waits here until the line takes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace pc {

class WireQueue {
  public:
    static constexpr size_t kCapacity = 2048;

    [[nodiscard]] size_t room() const { return kCapacity - count_; }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] std::span<const uint8_t> bytes() const { return {bytes_.data(), count_}; }
    // The caller makes sure there is room: what does not fit is a fault.
    void append(std::span<const uint8_t> bytes) {
        const size_t n = bytes.size() <= room() ? bytes.size() : room();
        std::memcpy(bytes_.data() + count_, bytes.data(), n);
        count_ += n;
    }
    void append(uint8_t byte) { append(std::span<const uint8_t>(&byte, 1)); }
    // The first `n` bytes have left.
    void consume(size_t n) {
        count_ -= n;
        std::memmove(bytes_.data(), bytes_.data() + n, count_);
    }

  private:
    std::array<uint8_t, kCapacity> bytes_{};
    size_t count_ = 0;
};

}  // namespace pc
