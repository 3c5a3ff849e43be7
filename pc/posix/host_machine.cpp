#include "pc/posix/host_machine.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "pc/machine.h"
#include "pc/posix/machine_settings.h"
#include "pc/posix/serial_lines.h"
#include "pc/posix/terminal_device.h"
#include "pc/posix/terminal_host.h"

namespace pc {
namespace {

// The host lives until the process ends: exit handlers and the destructors of
// global objects still print through the machine after the terminal is given
// back, so it is never destroyed.
TerminalHost* the_host = nullptr;

void on_fatal_signal(int signal_number) {
    TerminalHost::restore_terminal_from_signal();
    // The handler was reset to the default action; raised again, the signal
    // ends the process as it would have without us.
    std::raise(signal_number);
}

using SignalHandler = void (*)(int);

// The handler of `signal_number` now (SIG_DFL, SIG_IGN, a function), or
// SIG_ERR when it cannot be read.
SignalHandler handler_of(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 ? current.sa_handler : SIG_ERR;
}

void set_handler(int signal_number, SignalHandler handler, int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

void catch_fatal_signals(HostSignals signals) {
    for (const int signal_number :
         {SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGHUP, SIGTERM}) {
        const bool hangup = signal_number == SIGHUP || signal_number == SIGTERM;
        if (hangup && signals != HostSignals::end_process) continue;
        // A signal that is ignored (nohup) or already handled stays so.
        if (handler_of(signal_number) == SIG_DFL) {
            set_handler(signal_number, on_fatal_signal, SA_RESETHAND);
        }
    }
}

void on_hangup_signal(int) {
    note_hangup_request();
}

// A BBS that hangs up (SIGHUP), stops the node (SIGTERM) or has closed the
// caller's connection (SIGPIPE on a write) ends the run as a lost carrier
// does, at the door's next wait, through the normal exit handlers: the
// handler only notes it. A signal the BBS started us ignoring (nohup) stays
// ignored.
void catch_hangup_signals() {
    for (const int signal_number : {SIGHUP, SIGTERM, SIGPIPE}) {
        if (handler_of(signal_number) != SIG_IGN) {
            set_handler(signal_number, on_hangup_signal, SA_RESTART);
        }
    }
}

// The sysop's terminal is the local screen only when it is none of the
// caller's lines and no other door draws there; otherwise the door runs
// without a local screen and says why.
bool terminal_free_for_console(const HostSettings& settings) {
    const std::optional<dev_t> device = sysop_terminal_device();
    if (!device) return true;  // the host says why it has no terminal
    const std::string line = serial_line_on_terminal(settings, *device);
    if (!line.empty()) {
        std::fprintf(stderr, "%s is the sysop's terminal: no local screen\n", line.c_str());
        return false;
    }
    if (lock_terminal(*device) == TerminalLock::held_elsewhere) {
        std::fprintf(stderr, "another door has the sysop's terminal %s: no local screen\n",
                     terminal_path(*device).c_str());
        return false;
    }
    return true;
}

}  // namespace

// Shows what the program left on the screen and gives the terminal back. At
// exit it runs last of all exit handlers.
void release_host_terminal() {
    if (the_host == nullptr || !the_host->has_display()) return;
    if (booted() && &host() == the_host) present_screen();
    the_host->close_display();
}

void boot_host_machine(HostConsole console, HostSignals signals) {
    boot_host_machine(machine_config_from_environment(), console, signals);
}

void boot_host_machine(const MachineConfig& config, HostConsole console, HostSignals signals) {
    // Registered before anything the program registers, so it runs after
    // all of them.
    static const bool exit_handler_registered = std::atexit(release_host_terminal) == 0;
    (void)exit_handler_registered;
    if (the_host == nullptr) {
        const TerminalHost::Console choice = console != HostConsole::none &&
                                                     console_uses_terminal(config.host) &&
                                                     terminal_free_for_console(config.host)
                                                 ? TerminalHost::Console::terminal
                                                 : TerminalHost::Console::none;
        // Handlers first, so that curses leaves them alone.
        if (choice == TerminalHost::Console::terminal) catch_fatal_signals(signals);
        the_host = new TerminalHost(choice, config.host.clock_rate);
    }
    boot(*the_host, config);
    // A write past the host's file-size limit (ulimit -f) then fails with
    // EFBIG, which every writer reports as it reports a full disk, instead of
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    if (signals == HostSignals::lost_carrier) catch_hangup_signals();
    attach_serial_lines(config.host);
}

}  // namespace pc
