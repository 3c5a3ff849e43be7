// Constants of the PC BIOS services the machine provides.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint8_t kIntVideo = 0x10;
inline constexpr uint8_t kIntSerial = 0x14;
inline constexpr uint8_t kIntSystem = 0x15;
inline constexpr uint8_t kIntKeyboard = 0x16;
inline constexpr uint8_t kIntDos = 0x21;
inline constexpr uint8_t kIntMultiplex = 0x2F;

inline constexpr uint16_t kCgaModeControlPort = 0x3D8;
inline constexpr uint16_t kCgaStatusPort = 0x3DA;
inline constexpr uint8_t kCgaStatusDisplayEnable = 0x01;  // horizontal retrace or border
inline constexpr uint8_t kCgaStatusVerticalRetrace = 0x08;

// The BIOS tick counter at 0040:006Ch.
[[nodiscard]] uint32_t bios_ticks();

// The idle call of OS/2 2.1+ virtual DOS machines (HLT followed by 35h CAh).
// On the host it is the idle wait.
void os2_idle_call();

}  // namespace pc
