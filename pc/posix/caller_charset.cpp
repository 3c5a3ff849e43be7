/*
 * Translates between the door's CP437 bytes and the caller's UTF-8. Outgoing bytes go straight to
 * the wire queue, while incoming ones pass through a decoder that keeps an unfinished character
 * between calls. A completed character is looked up in a sorted table built from the same
 * cp437_to_unicode mapping, and is dropped when it has no entry.
 */
#include "pc/posix/caller_charset.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "pc/cp437.h"

namespace pc {
namespace {

// The characters of CP437 bytes 80h-FFh, ordered, with their bytes.
struct Glyph {
    char32_t character;
    uint8_t byte;
};
using GlyphTable = std::array<Glyph, 128>;

GlyphTable make_glyph_table() {
    GlyphTable table{};
    for (int b = 0x80; b <= 0xFF; ++b) {
        table[static_cast<size_t>(b - 0x80)] = {cp437_to_unicode(static_cast<uint8_t>(b)),
                                                static_cast<uint8_t>(b)};
    }
    // The binary search in cp437_of relies on this order.
    std::sort(table.begin(), table.end(),
              [](const Glyph& a, const Glyph& b) { return a.character < b.character; });
    return table;
}

// The CP437 byte of a character, if it has one. ASCII is itself.
std::optional<uint8_t> cp437_of(char32_t character) {
    // The table starts at byte 80h, so the graphic forms of control codes, such as U+263A, find no
    // entry and cannot turn into control keys.
    if (character < 0x80) return static_cast<uint8_t>(character);
    // Built once, on the first character beyond ASCII.
    static const GlyphTable table = make_glyph_table();
    const auto* found = std::lower_bound(
        table.begin(), table.end(), character,
        [](const Glyph& glyph, char32_t wanted) { return glyph.character < wanted; });
    // lower_bound yields the first entry not below the character, which may be a different one.
    if (found == table.end() || found->character != character) return std::nullopt;
    return found->byte;
}

}  // namespace

std::optional<CallerCharset> caller_charset_named(std::string_view name) {
    std::string lower(name);
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "cp437") return CallerCharset::cp437;
    if (lower == "utf-8" || lower == "utf8") return CallerCharset::utf8;
    return std::nullopt;
}

void encode_utf8(std::span<const uint8_t> bytes, WireQueue& wire) {
    for (const uint8_t byte : bytes) {
        if (byte < 0x80) {
            wire.append(byte);
            continue;
        }
        char utf8[4];
        const size_t length = cp437_to_utf8(byte, utf8);
        wire.append(std::span(reinterpret_cast<const uint8_t*>(utf8), length));
    }
}

// An input byte yields at most one output byte, written after it was read, so count never
// overtakes the input and both spans may share memory.
size_t Utf8Decoder::decode(std::span<const uint8_t> in, std::span<uint8_t> out) {
    size_t count = 0;
    for (const uint8_t byte : in) {
        if (missing_ > 0 && (byte & 0xC0) == 0x80) {
            // Six bits arrive per continuation byte: E2 95 94 gives 2h, 95h, then 2554h.
            partial_ = (partial_ << 6) | (byte & 0x3F);
            if (--missing_ > 0) continue;
            // Overlong forms and surrogates are not characters.
            const bool surrogate = partial_ >= 0xD800 && partial_ <= 0xDFFF;
            // E0 80 AF adds up to 2Fh, below the 800h a three-byte form must reach, so it is
            // dropped.
            if (partial_ < least_ || surrogate) continue;
            if (const auto cp437 = cp437_of(partial_)) out[count++] = *cp437;
            continue;
        }
        // The byte that broke the sequence is still examined below, so a letter after a cut-off
        // character is kept.
        missing_ = 0;  // an unfinished character is dropped
        if (byte < 0x80) {
            out[count++] = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            partial_ = byte & 0x1F;
            missing_ = 1;
            least_ = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            partial_ = byte & 0x0F;
            missing_ = 2;
            least_ = 0x800;
        } else if ((byte & 0xF8) == 0xF0) {
            partial_ = byte & 0x07;
            missing_ = 3;
            least_ = 0x10000;
        }
        // A stray continuation byte or F8h-FFh is dropped.
    }
    return count;
}

}  // namespace pc
