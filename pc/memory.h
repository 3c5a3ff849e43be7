// The PC's first megabyte: conventional memory, the BIOS data area, text
// memory and the ROM area where the machine's services live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/screen_geometry.h"

namespace pc {

// A real-mode segment:offset address.
struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;

    [[nodiscard]] constexpr uint32_t linear() const {
        return (static_cast<uint32_t>(segment) << 4) + offset;
    }
    [[nodiscard]] constexpr bool is_null() const { return segment == 0 && offset == 0; }
    friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

inline constexpr uint32_t kMemorySize = 0x110000;  // 1 MiB plus the high memory area

inline constexpr uint16_t kBiosDataSegment = 0x0040;
// The program's data segment: what its wrappers pass to DOS and to drivers by
// address (ASCIIZ paths, parameter blocks, blocks to send) is placed there.
inline constexpr uint16_t kProgramDataSegment = 0x2000;
inline constexpr uint16_t kBdaTickCount = 0x006C;       // dword, 18.2 ticks a second
inline constexpr uint16_t kBdaCrtModeControl = 0x0065;  // last value written to 3D8h/3B8h
inline constexpr uint16_t kColorTextSegment = 0xB800;
inline constexpr uint16_t kMonoTextSegment = 0xB000;
inline constexpr size_t kTextMemoryBytes = kScreenBytes;  // one 80 x 25 screen

// Byte, word and doubleword access; little-endian.
[[nodiscard]] uint8_t peekb(uint16_t segment, uint16_t offset);
[[nodiscard]] uint16_t peekw(uint16_t segment, uint16_t offset);
[[nodiscard]] uint32_t peekd(uint16_t segment, uint16_t offset);
void poked(uint16_t segment, uint16_t offset, uint32_t value);

namespace detail {
extern uint8_t memory[kMemorySize];
// Memory is cleared by pages, and only those a store has reached since the
// last clear: every store marks its page.
inline constexpr uint32_t kMemoryPageShift = 12;
inline constexpr size_t kMemoryPages = kMemorySize >> kMemoryPageShift;
extern bool memory_page_written[kMemoryPages];
inline void mark_written(uint32_t linear) {
    memory_page_written[linear >> kMemoryPageShift] = true;
}
}  // namespace detail

// Stores are inline: the screen writes every cell through them. No
// segment:offset address reaches past the end of memory.
inline void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
    const uint32_t linear = FarPtr{segment, offset}.linear();
    detail::mark_written(linear);
    detail::memory[linear] = value;
}
inline void pokew(uint16_t segment, uint16_t offset, uint16_t value) {
    const uint32_t linear = FarPtr{segment, offset}.linear();
    detail::mark_written(linear);
    detail::mark_written(linear + 1);
    detail::memory[linear] = static_cast<uint8_t>(value);
    detail::memory[linear + 1] = static_cast<uint8_t>(value >> 8);
}

inline uint8_t peekb(FarPtr p) {
    return peekb(p.segment, p.offset);
}
inline uint16_t peekw(FarPtr p) {
    return peekw(p.segment, p.offset);
}

// A bounded view of `length` bytes from segment:offset. Aborts when the range
// leaves the machine's memory, so a caller can never write past it.
[[nodiscard]] std::span<uint8_t> memory_span(uint16_t segment, uint16_t offset, size_t length);

}  // namespace pc
