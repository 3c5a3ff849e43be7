// Bounded copies into the fixed text buffers of the records: at most
// size - 1 characters, always terminated, the rest of a longer text cut.
#pragma once

#include <cstddef>
#include <cstring>

inline void copy_text(char* destination, size_t size, const char* source) {
    size_t length = 0;
    while (length + 1 < size && source[length] != '\0') ++length;
    std::memcpy(destination, source, length);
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
