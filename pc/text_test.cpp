/*
 * Pins down the edge cases of the text helpers: ASCII-only case changes, copies and joins cut to a
 * buffer, trimming, and bounded formatting. Most tests walk a table of inputs and expected texts,
 * each case on a fresh buffer. Where termination or padding matters, the buffer is first filled
 * with a visible character, so a NUL found afterwards must come from the helper.
 */
#include "pc/text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(TextCase, OnlyAsciiLettersChange) {
    // The neighbours of both letter ranges (@ and [, the backquote and {) catch an off-by-one in
    // the comparisons; the bytes from 80h up must stay as they are.
    char text[] = "abz ABZ 09 @[`{ \x84\x8E\xE9";
    pc::upper_case(text);
    EXPECT_STREQ(text, "ABZ ABZ 09 @[`{ \x84\x8E\xE9");
    EXPECT_EQ(pc::ascii_lower('A'), 'a');
    EXPECT_EQ(pc::ascii_lower('Z'), 'z');
    EXPECT_EQ(pc::ascii_lower('@'), '@');
    EXPECT_EQ(pc::ascii_lower('\x8E'), '\x8E');
}

TEST(TextCopy, CutsToTheBufferAndAlwaysTerminates) {
    struct Case {
        const char* source;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 8, "abc"},
        {"abcdefgh", 8, "abcdefg"},
        {"abc", 1, ""},
        {"", 4, ""},
    };
    for (const Case& c : cases) {
        char buffer[8];
        std::memset(buffer, '?', sizeof buffer);
        pc::copy_text(buffer, c.size, c.source);
        EXPECT_STREQ(buffer, c.expected) << c.source << " in " << c.size;
    }
    char small[4] = "ab";
    // Two characters are used, so 4 - 2 = 2 bytes remain: the c and the NUL.
    pc::append_text(small, sizeof small, "cdef");
    EXPECT_STREQ(small, "abc");
    pc::append_text(small, sizeof small, "x");  // full: stays as it is
    EXPECT_STREQ(small, "abc");
}

TEST(TextTrim, RemovesLeadingAndTrailingBlanksOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"  JOHN DOE   ", "JOHN DOE"},
        {"JOHN", "JOHN"},
        {"     ", ""},
        {"", ""},
        {" \tA\t ", "\tA\t"},
        {"\tJane Doe\t", "\tJane Doe\t"},
        {"x", "x"},
        {" a  b ", "a  b"},
    };
    for (const auto& [text, trimmed] : cases) {
        char buffer[32];
        std::strcpy(buffer, text);
        // The text is shifted to the front of the same buffer, so the pointer returned is the one
        // passed in even when leading blanks go.
        EXPECT_EQ(pc::trim_spaces(buffer), buffer);
        EXPECT_STREQ(buffer, trimmed) << '"' << text << '"';
    }
}

TEST(TextTrim, TrailingLineEndsBlanksAndTabs) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc\r\n", "abc"}, {"a b \t ", "a b"}, {" \t\r\n", ""}, {"", ""}, {"\tx", "\tx"},
    };
    for (const auto& [before, after] : cases) {
        char text[16];
        std::snprintf(text, sizeof text, "%s", before);
        EXPECT_EQ(pc::trim_trailing(text), text);
        EXPECT_STREQ(text, after);
    }
}

TEST(TextCopy, BoundedCopyFillsWithNulsAndTerminates) {
    char out[6];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(pc::copy_bounded(out, "ab", sizeof out), out);
    // The explicit length of 6 keeps the NULs in the comparison; without it the expected string
    // would end at the first one and the fill go unchecked.
    EXPECT_EQ(std::string(out, sizeof out), std::string("ab\0\0\0\0", 6));
    pc::copy_bounded(out, "abcdefgh", sizeof out);
    EXPECT_EQ(std::string(out, sizeof out), std::string("abcde\0", 6));
}

TEST(TextJoin, OneBackslashBetweenDirectoryAndNameCutToFit) {
    struct Case {
        const char* directory;
        const char* name;
        size_t size;
        bool fits;
        const char* expected;
    };
    // C:\A, a backslash and B make 6 characters, which fit in 7 bytes with the NUL; BC makes 7 and
    // is cut. In 4 bytes the directory alone is cut to three characters, and neither separator nor
    // name finds room.
    const Case cases[] = {
        {"C:\\TRIBBS", "SYSDAT1.DAT", 32, true, "C:\\TRIBBS\\SYSDAT1.DAT"},
        {"C:\\TRIBBS\\", "SYSDAT1.DAT", 32, true, "C:\\TRIBBS\\SYSDAT1.DAT"},
        {"", "NODE.DAT", 32, true, "\\NODE.DAT"},  // the root of the current drive
        {"C:\\A", "B", 7, true, "C:\\A\\B"},
        {"C:\\A", "BC", 7, false, "C:\\A\\B"},
        {"C:\\TRIBBS", "X", 4, false, "C:\\"},
    };
    for (const Case& c : cases) {
        char path[32];
        EXPECT_EQ(pc::join_dos_path(path, c.size, c.directory, c.name), c.fits)
            << c.directory << " + " << c.name;
        EXPECT_STREQ(path, c.expected) << c.directory << " + " << c.name;
    }
}

// Turns variadic arguments into the va_list that vformat_text() takes. The attribute stands on a
// declaration of its own because GCC does not accept it there on a definition.
size_t format(char* destination, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
size_t format(char* destination, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t kept = pc::vformat_text(destination, size, format, args);
    va_end(args);
    return kept;
}

TEST(TextFormat, KeepsWhatFitsAndCountsIt) {
    char buffer[8];
    EXPECT_EQ(format(buffer, sizeof buffer, "%d-%s", 42, "ab"), 5u);
    EXPECT_STREQ(buffer, "42-ab");
    // vsnprintf reports the 10 characters it wanted to write; the helper must answer with the 7 it
    // kept.
    EXPECT_EQ(format(buffer, sizeof buffer, "%s", "abcdefghij"), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(format(buffer, 1, "%s", "abc"), 0u);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
