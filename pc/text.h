// Small text helpers for the fixed, terminated buffers DOS programs keep:
// letter case as DOS's strupr sees it (a-z and A-Z only, never a code-page
// letter), bounded copies, blank trimming, DOS path joining and bounded
// printf-style formatting.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace pc {

[[nodiscard]] inline char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
[[nodiscard]] inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when letters a-z and A-Z are compared without regard to case and
// every other byte exactly.
[[nodiscard]] inline bool same_text_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_upper(*a) != ascii_upper(*b)) return false;
    }
    return *a == *b;
}

// In place, as strupr.
inline char* upper_case(char* text) {
    for (char* c = text; *c != '\0'; ++c) *c = ascii_upper(*c);
    return text;
}

// At most size - 1 characters of `source`, always terminated; the rest of a
// longer text is cut. `size` must be at least 1.
inline void copy_text(char* destination, size_t size, const char* source) {
    const size_t length = strnlen(source, size - 1);
    std::memmove(destination, source, length);
    destination[length] = '\0';
}

template <size_t N>
void copy_text(char (&destination)[N], const char* source) {
    copy_text(destination, N, source);
}

// Appends `source` to the text in `destination` (size bytes), cut to fit.
inline void append_text(char* destination, size_t size, const char* source) {
    const size_t used = std::strlen(destination);
    if (used + 1 < size) copy_text(destination + used, size - used, source);
}

// In place: trailing, then leading blanks (20h only) removed.
inline char* trim_spaces(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') --length;
    size_t start = 0;
    while (start < length && text[start] == ' ') ++start;
    std::memmove(text, text + start, length - start);
    text[length - start] = '\0';
    return text;
}

// In place: trailing line feeds, carriage returns, blanks and tabs removed.
inline char* trim_trailing(char* text) {
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr("\n\r \t", text[length - 1]) != nullptr) text[--length] = '\0';
    return text;
}

// At most n - 1 characters of `source`, the rest of the n bytes NULs.
inline char* copy_bounded(char* destination, const char* source, size_t n) {
    if (n == 0) return destination;
    std::memset(destination, 0, n);
    copy_text(destination, n, source);
    return destination;
}

// `directory`, a backslash unless it already ends in one (an empty directory
// is the root), and `name` into `destination` (size bytes), cut to fit.
// False when it was cut.
inline bool join_dos_path(char* destination, size_t size, const char* directory, const char* name) {
    const size_t length = std::strlen(directory);
    const bool needs_separator = length == 0 || directory[length - 1] != '\\';
    const size_t total = length + (needs_separator ? 1 : 0) + std::strlen(name);
    copy_text(destination, size, directory);
    if (needs_separator) append_text(destination, size, "\\");
    append_text(destination, size, name);
    return total < size;
}

// vsnprintf into `destination` (size bytes, at least 1), cut to fit. The
// number of characters kept; 0, with an empty text, on a format error.
inline size_t vformat_text(char* destination, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
inline size_t vformat_text(char* destination, size_t size, const char* format, va_list args) {
    const int formatted = std::vsnprintf(destination, size, format, args);
    if (formatted < 0) {
        destination[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(formatted) < size ? static_cast<size_t>(formatted) : size - 1;
}

}  // namespace pc
