// Terminals as devices, so that two names of one terminal are seen to be one
// (a pty by its /dev/pts path and as /dev/tty, the controlling terminal), and
// a lock on the terminal that one door at a time may hold.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace pc {

// The terminal device that descriptor `fd` reaches (for /dev/tty: the
// controlling terminal itself), or nothing when it is no terminal.
[[nodiscard]] std::optional<dev_t> terminal_device_of(int fd);

// The character device that `path` names, found without opening it (opening
// a serial port would raise its modem lines), but for /dev/tty, which is
// opened to ask which terminal it is; nothing when it names no character
// device.
[[nodiscard]] std::optional<dev_t> device_at(const std::string& path);

// The terminal the sysop's screen is drawn on: standard input's when standard
// input and output are terminals, else the controlling terminal (/dev/tty).
[[nodiscard]] std::optional<dev_t> sysop_terminal_device();

// The exclusive lock on a terminal that a door holds while it draws its local
// screen there, so that a second door started on the same terminal leaves it
// alone. Held until the process ends.
enum class TerminalLock {
    taken,
    held_elsewhere,  // another process holds it
    unavailable,     // the terminal has no name to lock it by, or cannot be opened
};
[[nodiscard]] TerminalLock lock_terminal(dev_t device);

// The path of terminal `device` in /dev ("/dev/pts/3"), or "" when none is found.
[[nodiscard]] std::string terminal_path(dev_t device);

}  // namespace pc
