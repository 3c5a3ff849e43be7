// The machine of the real programs: booted on the host's clock, the sysop's
// terminal (when there is one to use) and the serial lines the environment
// names.
#pragma once

#include "pc/machine.h"

namespace pc {

enum class HostConsole {
    from_environment,  // as the settings say (DOORWARD_CONSOLE); default tty when usable
    none,              // no local screen, whatever the environment says
};

// What a BBS that hangs up (SIGHUP) or stops the node (SIGTERM) does to the
// program, and a write to a closed connection (SIGPIPE).
enum class HostSignals {
    // They only note a hang-up request (pc::hangup_requested), which every
    // serial line shows as a lost carrier: the door's next wait ends the
    // run through its exit handlers.
    lost_carrier,
    // SIGHUP and SIGTERM end the process at once, the terminal given back;
    // SIGPIPE keeps its default. For interactive tools that never test a
    // carrier and would otherwise wait on for a key from a closed terminal.
    end_process,
};

// Boots the machine on the host with the settings of the environment
// (pc/posix/machine_settings.h). The terminal is given back when the process
// exits, after the program's own exit handlers, and on fatal signals; the
// last screen stays visible on it.
void boot_host_machine(HostConsole console = HostConsole::from_environment,
                       HostSignals signals = HostSignals::lost_carrier);
// The same with the settings `config` gives. The host is made at the first
// boot: the console and the clock rate are those of the first config.
void boot_host_machine(const MachineConfig& config,
                       HostConsole console = HostConsole::from_environment,
                       HostSignals signals = HostSignals::lost_carrier);

// Gives the terminal back now, as at exit, leaving the last screen on it; the
// machine runs on without a local screen.
void release_host_terminal();

}  // namespace pc
