// Little-endian numbers as TriBBS stores them, one byte aligned, so a record
// is a plain structure whose offsets match the file byte for byte.
#pragma once

#include <cstdint>

struct le16 {
    uint8_t bytes[2] = {};

    constexpr operator uint16_t() const {  // NOLINT: reads like the number it is
        return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    }
    constexpr le16& operator=(uint16_t value) {
        bytes[0] = static_cast<uint8_t>(value);
        bytes[1] = static_cast<uint8_t>(value >> 8);
        return *this;
    }
};

struct le32 {
    uint8_t bytes[4] = {};

    constexpr operator uint32_t() const {  // NOLINT: reads like the number it is
        return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
               (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    }
    constexpr le32& operator=(uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        return *this;
    }
};

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);
