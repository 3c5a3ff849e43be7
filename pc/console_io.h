// DOS standard output and input: what the program prints goes by BIOS
// teletype into text memory and so onto the local screen, or to the host's
// standard error when no terminal is attached. Never to the caller's line.
#pragma once

#include <cstddef>
#include <string_view>

namespace pc {

void con_write(std::string_view text);
// printf-style; the format must be a literal.
int con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reads one line from the console keyboard with echo and Backspace editing,
// without its line end, into buffer (at most size - 1 characters; longer
// input is cut). Returns false at end of input, and within a tick of a
// hang-up request (pc::hangup_requested) or of the console's terminal going.
bool con_getline(char* buffer, size_t size);
// False when nothing can be typed at the console: its terminal cannot be
// driven (the machine said why at start).
[[nodiscard]] bool con_readable();
// True once the terminal that was the local screen has gone (closed or hung
// up): nobody is at the console any more.
[[nodiscard]] bool con_closed();

}  // namespace pc
