// doorward: the door program. Run by the BBS while a caller logs on:
//
//   doorward [--line=SETTING] CONFIG [LOCAL | IRQ]
//   doorward --help | -h | --version
//
// Exit code 0 when the caller passed or was not asked, 1 when the caller
// failed or the run could not be completed, 2 without CONFIG or with an
// option it does not know.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/posix/host_machine.h"
#include "pc/posix/machine_settings.h"
#include "pc/shown_text.h"
#include "verify/run.h"

namespace {

constexpr char kUsage[] =
    "usage: doorward [--line=SETTING] CONFIG [LOCAL | IRQ]\n"
    "       doorward --help | -h | --version\n"
    "\n"
    "Run by the BBS as a door while a caller logs on. CONFIG is the door's\n"
    "configuration file (a DOS path such as C:\\DOORS\\NODE1.CFG, or a host path);\n"
    "LOCAL logs on at the local keyboard without a drop file; a number 0-15 is\n"
    "the IRQ of a serial port on a nonstandard line.\n"
    "\n"
    "--line=SETTING is the caller's line, COM1, in any form DOORWARD_COM1 takes\n"
    "(a serial device or pty, stdio, fd:N or tcp:HOST:PORT, with telnet: before\n"
    "it for a raw telnet connection: --line=telnet:fd:5); it wins over\n"
    "DOORWARD_COM1.\n"
    "\n"
    "Exit codes:\n"
    "  0  the caller passed, was not asked, or the sysop ended the door (F9)\n"
    "  1  the caller failed; a configuration, drop-file or data-file problem;\n"
    "     the caller in neither index; carrier lost, idle or out of time\n"
    "  2  no configuration file named, or an unknown option\n"
    "\n"
    "The manual: man doorward (doorward(1)); README.md in share/doc/doorward.\n";

constexpr int kExitUsage = 2;

// An argument before the configuration file's name that starts with "-" is
// an option: --help, -h and --version are answered on standard output, and
// the exit code returned; any other is a usage error.
int answer_option(const char* option) {
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        std::fputs(kUsage, stdout);
    } else if (std::strcmp(option, "--version") == 0) {
        std::printf("%s\n", kProductTitle);
    } else {
        std::fprintf(stderr, "doorward: unknown option %s\n%s", pc::shown_text(option).c_str(),
                     kUsage);
        return kExitUsage;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int misplaced_option(const char* option) {
    std::fprintf(stderr, "doorward: option %s after CONFIG: options come before it\n%s",
                 pc::shown_text(option).c_str(), kUsage);
    return kExitUsage;
}

constexpr char kLineOption[] = "--line=";

}  // namespace

int main(int argc, char** argv) {
    // --line=SETTING options come before CONFIG; the last one holds. The
    // run sees the command line without them.
    const char* line = nullptr;
    int first = 1;
    for (; first < argc && std::strncmp(argv[first], kLineOption, sizeof kLineOption - 1) == 0;
         ++first) {
        line = argv[first] + sizeof kLineOption - 1;
    }
    argv[first - 1] = argv[0];
    argc -= first - 1;
    argv += first - 1;
    if (argc >= 2 && argv[1][0] == '-') return answer_option(argv[1]);
    // After CONFIG come only LOCAL or an IRQ (a negative one is refused as
    // an IRQ): an option there, such as --line= put last, would otherwise be
    // read as IRQ 0, and the door would talk to the default line.
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) return misplaced_option(argv[i]);
    }
    pc::MachineConfig machine = pc::machine_config_from_environment();
    if (line != nullptr) pc::set_command_line_line(machine.host, line);
    pc::boot_host_machine(machine);
    std::exit(doorward_run(argc, argv));
}
