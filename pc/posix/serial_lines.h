// Serial lines of the host machine: each COM port's line comes from the
// machine settings (DOORWARD_COM1..DOORWARD_COM4, default /dev/ttyS0..3): a
// serial device or pty behind the UART model, or "stdio" / "fd:N", a
// connection handed over by the BBS, or "tcp:HOST:PORT", a connection the door
// makes to a port the BBS listens on; a connection makes a FOSSIL driver
// resident (it then serves every port); "telnet:" before any of them for a raw telnet
// connection. A port the settings leave open takes the line the program
// names for it (pc::name_serial_line), else its default device.
#pragma once

#include <sys/types.h>

#include <string>

#include "pc/machine.h"

namespace pc {

// Attaches the lines the settings name to the booted machine. Lines are
// opened lazily, when the program first programs the port.
void attach_serial_lines(const HostSettings& settings);

// The setting ("DOORWARD_COM1=/dev/pts/3") of the first port whose line is
// terminal `device` (by device, whatever path or descriptor names it), or ""
// when none is.
[[nodiscard]] std::string serial_line_on_terminal(const HostSettings& settings, dev_t device);

// True when a line is the process's standard input/output ("stdio" or a
// descriptor 0-2), so that the terminal cannot be the sysop's screen.
[[nodiscard]] bool serial_line_uses_stdio(const HostSettings& settings);

}  // namespace pc
