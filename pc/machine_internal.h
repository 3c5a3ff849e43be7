// What the files of the machine layer share with each other and nobody else.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "pc/interrupts.h"
#include "pc/memory.h"

namespace pc::detail {

// Linear addresses of the BIOS data area fields the machine keeps.
inline constexpr uint32_t kBdaBase = 0x400;
inline constexpr uint32_t kBdaVideoMode = kBdaBase + 0x49;
inline constexpr uint32_t kBdaColumns = kBdaBase + 0x4A;
inline constexpr uint32_t kBdaPageSize = kBdaBase + 0x4C;
inline constexpr uint32_t kBdaCursorPos = kBdaBase + 0x50;  // 8 pages: column, row
inline constexpr uint32_t kBdaCursorEnd = kBdaBase + 0x60;
inline constexpr uint32_t kBdaCursorStart = kBdaBase + 0x61;
inline constexpr uint32_t kBdaActivePage = kBdaBase + 0x62;
inline constexpr uint32_t kBdaCrtModeControl = kBdaBase + 0x65;
inline constexpr uint32_t kBdaTicks = kBdaBase + 0x6C;
inline constexpr uint32_t kBdaMidnight = kBdaBase + 0x70;
inline constexpr uint32_t kBdaKbdHead = kBdaBase + 0x1A;
inline constexpr uint32_t kBdaKbdTail = kBdaBase + 0x1C;
inline constexpr uint16_t kKbdBufferStart = 0x1E;  // offsets in segment 0040h
inline constexpr uint16_t kKbdBufferEnd = 0x3E;

// The machine's memory. Every segment:offset address lies inside it; the
// raw accessors below take linear addresses, without the clock refresh, and
// are inline because every BIOS call and every screen cell goes through them.
inline uint32_t in_memory(uint32_t linear) {
    return linear < kMemorySize ? linear : linear % kMemorySize;
}
inline uint8_t mem_read8(uint32_t linear) {
    return memory[in_memory(linear)];
}
inline void mem_write8(uint32_t linear, uint8_t value) {
    const uint32_t at = in_memory(linear);
    mark_written(at);
    memory[at] = value;
}
inline uint16_t mem_read16(uint32_t linear) {
    if constexpr (std::endian::native == std::endian::little) {
        if (linear + 1 < kMemorySize) {
            uint16_t value;
            std::memcpy(&value, memory + linear, sizeof value);
            return value;
        }
    }
    return static_cast<uint16_t>(mem_read8(linear) | (mem_read8(linear + 1) << 8));
}
inline void mem_write16(uint32_t linear, uint16_t value) {
    mem_write8(linear, static_cast<uint8_t>(value));
    mem_write8(linear + 1, static_cast<uint8_t>(value >> 8));
}
void clear_memory();

// Brings the BIOS tick counter up to date with the host clock.
void refresh_tick_counter();

void reset_ports();
void reset_interrupts();

// Services of the machine, installed at boot.
void install_video_bios();
void install_keyboard_bios();
void install_dos_services();
void install_dos_process_services();

// The segment of text memory for the current video mode.
uint16_t text_segment();

}  // namespace pc::detail
