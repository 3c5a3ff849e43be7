// Code page 437, the PC's character set, as Unicode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

[[nodiscard]] char32_t cp437_to_unicode(uint8_t ch);
// Writes the UTF-8 form of the character (1-3 bytes) and returns its length.
size_t cp437_to_utf8(uint8_t ch, char out[4]);

}  // namespace pc
