// The caller's character set (DOORWARD_CALLER_CHARSET): the door speaks code
// page 437; a caller on a UTF-8 terminal gets every byte from 80h up as its
// UTF-8 character (the console's table; ASCII, control bytes and so ANSI
// sequences pass unchanged) and types UTF-8, which becomes the CP437 byte of
// the character, or nothing when code page 437 has no such character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "pc/machine.h"
#include "pc/posix/wire_queue.h"

namespace pc {

// "cp437" or "utf-8" (any case, also "utf8"); nothing for another name.
[[nodiscard]] std::optional<CallerCharset> caller_charset_named(std::string_view name);

// Bytes from the door that encode_utf8 takes with the room the wire has.
[[nodiscard]] constexpr size_t utf8_sendable(size_t wire_room) {
    return wire_room / 3;
}
// Puts the UTF-8 form of the door's CP437 bytes on the wire;
// `bytes.size()` must not be more than utf8_sendable(wire.room()).
void encode_utf8(std::span<const uint8_t> bytes, WireQueue& wire);

// UTF-8 from the caller, read in pieces: a character split across reads is
// kept until it is whole; a malformed sequence is dropped.
class Utf8Decoder {
  public:
    // Decodes `in` into `out`, which has room for `in.size()` bytes and may be
    // the same memory; the number of CP437 bytes.
    size_t decode(std::span<const uint8_t> in, std::span<uint8_t> out);

  private:
    char32_t partial_ = 0;  // the bits of the character so far
    int missing_ = 0;       // continuation bytes still to come
    char32_t least_ = 0;    // the smallest character of that length
};

}  // namespace pc
