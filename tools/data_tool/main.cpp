// doorward-data: the sysop's tool for TriBBS data trees. It makes a new
// tree, adds users, and shows users and messages exactly as the door finds
// them, through the door's own data layer (the same paths, locks, hashing
// and probing).
#include <csignal>
#include <cstdio>

#include "bbsdata/files.h"
#include "pc/posix/host_machine.h"
#include "tools/data_tool/arguments.h"
#include "tools/data_tool/commands.h"
#include "tools/data_tool/tree.h"

int main(int argc, char** argv) {
    using namespace data_tool;
    if (asks_for_help(argc, argv)) {
        std::fputs(usage_text().c_str(), stdout);
        return kExitOk;
    }
    if (argc < 2) usage_error("missing COMMAND");
    const Command* command = find_command(argv[1]);
    if (command == nullptr) usage_error("unknown command: ", argv[1]);
    const Options options = parse_arguments(*command, argc, argv);

    // A file-size limit stops a write with an error the command can undo,
    // instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    pc::boot_host_machine(pc::HostConsole::none, pc::HostSignals::end_process);
    data_error_hook = report_data_error;
    return command->handler(options);
}
