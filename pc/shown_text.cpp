/*
 * Turns arbitrary bytes into printable ASCII, one byte at a time through append_shown().
 */
#include "pc/shown_text.h"

#include <cstring>

namespace pc {

void append_shown(std::string& out, unsigned char byte) {
    if (byte >= 0x20 && byte < 0x7F) {
        out += static_cast<char>(byte);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

std::string shown_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) append_shown(shown, static_cast<unsigned char>(c));
    return shown;
}

std::string shown_field(const char* field, size_t width) {
    // strnlen() stops at width, so a field filled to its last byte needs no terminator.
    return shown_text(std::string_view(field, strnlen(field, width)));
}

}  // namespace pc
