// Outside text as the sysop tools and the door's log show it on a line: printable
// ASCII as it is, every other byte (control bytes, the ESC of a terminal
// sequence, CP437 characters) as \xNN, so that nothing a data file, a drop
// file or an argument holds can act on the sysop's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

// `byte` as shown, appended to `out`.
void append_shown(std::string& out, unsigned char byte);

[[nodiscard]] std::string shown_text(std::string_view text);

// A fixed-width text field: up to its terminator, at most `width` bytes.
[[nodiscard]] std::string shown_field(const char* field, size_t width);

template <size_t N>
[[nodiscard]] std::string shown_field(const char (&field)[N]) {
    return shown_field(field, N);
}

}  // namespace pc
