// Sets any bit rate on a terminal device, also those without a B-constant
// (14400, 28800, 33600), through Linux's termios2. Kept apart because the
// kernel's termios header cannot share a file with the C library's.
#pragma once

#include <cstdint>

namespace pc::detail {

// True when the device took the rate (in both directions).
[[nodiscard]] bool set_terminal_speed(int fd, uint32_t bits_per_second);

}  // namespace pc::detail
