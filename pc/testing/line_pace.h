// A test of a serial driver's input pace: a flood on the memory line may be
// taken no faster than the port's rate lets bytes through.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace pc::testing {

// `bytes` bytes, each its place modulo 251 (a prime), so that a byte lost
// or moved shows.
inline std::string numbered_flood(size_t bytes) {
    std::string flood;
    for (size_t i = 0; i < bytes; ++i) flood.push_back(static_cast<char>(i % 251));
    return flood;
}

// A flood of `flood_bytes` on `line` comes in no faster than 10 bits a byte
// at `bits_per_second`: the first look (`take()`, what the driver hands over
// now) takes what the saved-up line time (50 ms) carried, then each tick of
// machine time (55 ms, looked at every millisecond) a tick's worth, give or
// take a byte. Nothing is lost or reordered: the rest waits on the line.
template <typename Take>
void expect_flood_paced(TestMachine& machine, MemoryLine& line, size_t flood_bytes,
                        uint32_t bits_per_second, Take take) {
    const std::string flood = numbered_flood(flood_bytes);
    line.inject(flood);
    const double bytes_per_ms = bits_per_second / 10.0 / 1000.0;
    std::string got = take();
    EXPECT_LE(static_cast<double>(got.size()), 50 * bytes_per_ms + 1) << "the saved-up time";
    for (int tick = 0; tick < 10; ++tick) {
        const size_t before = got.size();
        for (int ms = 0; ms < 55; ++ms) {
            machine.host().advance_ms(1);
            got += take();
        }
        const double taken = static_cast<double>(got.size() - before);
        EXPECT_LE(taken, 55 * bytes_per_ms + 1) << "tick " << tick;
        EXPECT_GE(taken, 55 * bytes_per_ms - 1) << "tick " << tick;
    }
    EXPECT_EQ(got, flood.substr(0, got.size()));
    EXPECT_EQ(line.waiting(), flood.size() - got.size());
}

}  // namespace pc::testing
