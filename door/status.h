// The sysop's status line (rows 24-25, never sent to the caller) and the
// hot keys on the local keyboard.
#pragma once

// Extended key values: 256 + the BIOS scan code.
inline constexpr int kExtendedKeyBase = 256;
inline constexpr int kKeyAltD = 288;
inline constexpr int kKeyF6 = 320;
inline constexpr int kKeyF7 = 321;
inline constexpr int kKeyF9 = 323;
inline constexpr int kKeyF10 = 324;
inline constexpr int kKeyHome = 327;

// Draws the caller's facts, or the hot-key help when status_help is set, on
// rows 24-25 in black on light grey; the cursor stays where it was.
void door_status_line();

// Reads one local key (waiting for one). A sysop key is carried out and gives
// 0 (F9 ends the run with exit code 0); any other key is returned: its ASCII
// code, or 256 + scan code.
[[nodiscard]] int door_sysop_key();
