// The caller's character set: CP437 to UTF-8 and back.
#include "pc/posix/caller_charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/cp437.h"

namespace pc {
namespace {

// The length comes from the string's size, so a 00h byte is encoded like the others.
std::string utf8_of(const std::string& cp437) {
    WireQueue wire;
    encode_utf8(std::span(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size()), wire);
    return {reinterpret_cast<const char*>(wire.bytes().data()), wire.bytes().size()};
}

std::string decoded(Utf8Decoder& decoder, const std::string& utf8) {
    // One output byte per input byte is the room decode requires; n may be smaller.
    std::vector<uint8_t> out(utf8.size());
    const size_t n =
        decoder.decode(std::span(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()), out);
    return {reinterpret_cast<const char*>(out.data()), n};
}

// A new decoder per call, so no unfinished character leaks from one check into the next.
std::string decoded(const std::string& utf8) {
    Utf8Decoder decoder;
    return decoded(decoder, utf8);
}

TEST(CallerCharset, EveryCp437ByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = utf8_of(byte);
        if (b < 0x80) {
            EXPECT_EQ(utf8, byte) << "ASCII and control bytes pass unchanged: " << b;
        } else {
            char expected[4];
            // Both constructor arguments are evaluated before the string copies anything, so the
            // buffer is already filled when it is read.
            EXPECT_EQ(utf8,
                      std::string(expected, cp437_to_utf8(static_cast<uint8_t>(b), expected)));
        }
        EXPECT_EQ(decoded(utf8), byte) << b;
    }
}

TEST(CallerCharset, AnsiScreenKeepsItsSequences) {
    EXPECT_EQ(utf8_of("\x1b[0;1;37;44m\xC9\xCD\xBB\r\n\x1b[2J"),
              "\x1b[0;1;37;44m\u2554\u2550\u2557\r\n\x1b[2J");
}

TEST(CallerCharset, CharacterSplitAcrossReadsIsKeptUntilWhole) {
    // Mixes characters of two and three UTF-8 bytes, so the cuts fall between characters and at
    // different depths inside them.
    const std::string all_high = utf8_of(std::string("\x80\xB3\xE1\xFE\xFF"));
    // The first and last cuts leave one piece empty, which must not disturb the decoder.
    for (size_t cut = 0; cut <= all_high.size(); ++cut) {
        Utf8Decoder decoder;
        std::string cp437 = decoded(decoder, all_high.substr(0, cut));
        cp437 += decoded(decoder, all_high.substr(cut));
        EXPECT_EQ(cp437, "\x80\xB3\xE1\xFE\xFF") << cut;
    }
}

TEST(CallerCharset, WhatCp437CannotShowIsDropped) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string cp437;
    };
    // Some literals are split before a letter because b and c are hex digits and would otherwise
    // extend the preceding \x escape. The surrogate case, ED A0 80, adds up to D800h. In the
    // unfinished case C3 wants one more byte and E2 95 one more, and the letters that arrive
    // instead must survive.
    const Case cases[] = {
        {"no CP437 character", "a\u20AC\U0001F600b", "ab"},
        {"stray continuation byte",
         "a\x80\xBF"
         "b",
         "ab"},
        {"overlong form",
         "a\xC0\xAF\xE0\x80\xAF"
         "b",
         "ab"},
        {"surrogate",
         "a\xED\xA0\x80"
         "b",
         "ab"},
        {"unfinished character before a letter",
         "a\xC3"
         "b\xE2\x95"
         "c",
         "abc"},
        {"bytes that are never UTF-8",
         "a\xF8\xFE\xFF"
         "b",
         "ab"},
        {"graphic forms of control codes are not control keys", "\u263A\u2302", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.utf8), c.cp437) << c.name;
}

// Names are lowered before comparison, and an unknown one gives nothing instead of a default.
TEST(CallerCharset, Names) {
    EXPECT_EQ(caller_charset_named("cp437"), CallerCharset::cp437);
    EXPECT_EQ(caller_charset_named("UTF-8"), CallerCharset::utf8);
    EXPECT_EQ(caller_charset_named("utf8"), CallerCharset::utf8);
    EXPECT_EQ(caller_charset_named("latin1"), std::nullopt);
}

}  // namespace
}  // namespace pc
