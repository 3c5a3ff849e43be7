// The machine of the real programs: booted on the host's clock, the sysop's
// terminal (when there is one to use) and the serial lines the environment
// names.
#pragma once

namespace pc {

enum class HostConsole {
    from_environment,  // DOORWARD_CONSOLE = tty | none; default tty when usable
    none,              // no local screen, whatever the environment says
};

// Boots the machine on the host. The terminal is given back when the process
// exits, after the program's own exit handlers, and on fatal signals; the
// last screen stays visible on it.
void boot_host_machine(HostConsole console = HostConsole::from_environment);

// Gives the terminal back now, as at exit, leaving the last screen on it; the
// machine runs on without a local screen.
void release_host_terminal();

}  // namespace pc
