// The machine settings from the environment, read once at boot by the host
// layer: DOORWARD_DRIVE_A..Z (host folder of a DOS drive), DOORWARD_COM1..4
// (the line of a COM port), DOORWARD_CONSOLE = tty | none,
// DOORWARD_CALLER_CHARSET = cp437 | utf-8, and, for tests,
// DOORWARD_TEST_CLOCK_RATE = N (the host's clock runs N times faster).
#pragma once

#include <string>

#include "pc/machine.h"

namespace pc {

// The machine's configuration with the host settings the environment gives;
// a setting that is not understood is reported on standard error and its
// default is used.
[[nodiscard]] MachineConfig machine_config_from_environment();

// The caller's line as the program's command line gives it (--line=SETTING):
// COM1's line, in any form DOORWARD_COM1 takes, in place of that variable.
void set_command_line_line(HostSettings& settings, std::string setting);

// Whether the sysop's terminal is the local screen by the settings, the
// automatic choice resolved: when a terminal is attached and it is not the
// caller's line.
[[nodiscard]] bool console_uses_terminal(const HostSettings& settings);

}  // namespace pc
