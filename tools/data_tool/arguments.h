// doorward-data's command line: COMMAND DIR, then the command's options and
// operand. A usage error ends the process with exit code 2.
#pragma once

#include "tools/data_tool/commands.h"

namespace data_tool {

// Says what is wrong (`detail` shown safely) and exits with kExitUsage.
[[noreturn]] void usage_error(const char* problem, const char* detail = "");

// True when the command line asks for --help (-h only as the first argument).
[[nodiscard]] bool asks_for_help(int argc, char** argv);

// The command's arguments after argv[1]: DIR, then options (--key VALUE or
// --key=VALUE) and at most its one operand.
[[nodiscard]] Options parse_arguments(const Command& command, int argc, char** argv);

}  // namespace data_tool
