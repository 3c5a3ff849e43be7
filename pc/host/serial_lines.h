// Serial lines of the host machine: each COM port's line comes from
// DOORWARD_COM1..DOORWARD_COM4 (default /dev/ttyS0..3): a serial device or
// pty behind the UART model, or "stdio" / "fd:N", a connection handed over by
// the BBS, which makes a FOSSIL driver resident (it then serves every port).
#pragma once

namespace pc {

// Reads the settings and attaches the lines to the booted machine. Lines are
// opened lazily, when the program first programs the port.
void attach_serial_lines_from_environment();

// True when a line is the process's standard input/output ("stdio"), so that
// the terminal cannot be the sysop's screen.
[[nodiscard]] bool serial_line_uses_stdio();

}  // namespace pc
