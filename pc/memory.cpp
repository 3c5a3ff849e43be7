#include "pc/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pc/machine_internal.h"

namespace pc {
namespace {

uint32_t linear_of(uint16_t segment, uint16_t offset) {
    return FarPtr{segment, offset}.linear();
}

// The tick counter is kept by the clock, not by stores: refresh it whenever
// a read overlaps it.
void refresh_if_clock(uint32_t linear, uint32_t length) {
    constexpr uint32_t first = detail::kBdaTicks;
    constexpr uint32_t last = detail::kBdaMidnight;  // inclusive
    if (linear <= last && linear + length > first) detail::refresh_tick_counter();
}

}  // namespace

namespace detail {

uint8_t memory[kMemorySize] = {};
bool memory_page_written[kMemoryPages] = {};

// Static storage is zero until the first store, so a clear leaves the pages
// no store has reached since the last one alone: clearing them would fault
// in pages no run ever touches, and cost a reset per fuzz input the whole
// megabyte where a run writes a few pages.
void clear_memory() {
    constexpr size_t kPageBytes = size_t{1} << kMemoryPageShift;
    for (size_t page = 0; page < kMemoryPages; ++page) {
        if (!memory_page_written[page]) continue;
        std::fill_n(memory + page * kPageBytes, kPageBytes, uint8_t{0});
        memory_page_written[page] = false;
    }
}

}  // namespace detail

uint8_t peekb(uint16_t segment, uint16_t offset) {
    const uint32_t linear = linear_of(segment, offset);
    refresh_if_clock(linear, 1);
    return detail::mem_read8(linear);
}

uint16_t peekw(uint16_t segment, uint16_t offset) {
    const uint32_t linear = linear_of(segment, offset);
    refresh_if_clock(linear, 2);
    return detail::mem_read16(linear);
}

uint32_t peekd(uint16_t segment, uint16_t offset) {
    const uint32_t linear = linear_of(segment, offset);
    refresh_if_clock(linear, 4);
    return detail::mem_read16(linear) |
           (static_cast<uint32_t>(detail::mem_read16(linear + 2)) << 16);
}

void poked(uint16_t segment, uint16_t offset, uint32_t value) {
    const uint32_t linear = linear_of(segment, offset);
    detail::mem_write16(linear, static_cast<uint16_t>(value));
    detail::mem_write16(linear + 2, static_cast<uint16_t>(value >> 16));
}

std::span<uint8_t> memory_span(uint16_t segment, uint16_t offset, size_t length) {
    const uint32_t linear = linear_of(segment, offset);
    if (length > kMemorySize - linear) {
        std::fprintf(stderr, "machine: memory range %04X:%04X+%zu leaves the address space\n",
                     segment, offset, length);
        std::abort();
    }
    refresh_if_clock(linear, static_cast<uint32_t>(length));
    // The caller may store through the view.
    if (length > 0) {
        for (uint32_t page = linear >> detail::kMemoryPageShift;
             page <= (linear + length - 1) >> detail::kMemoryPageShift; ++page) {
            detail::memory_page_written[page] = true;
        }
    }
    return {detail::memory + linear, length};
}

}  // namespace pc
