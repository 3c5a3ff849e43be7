/*
 * Turns argv into an Options record under the rules a Command carries: its flag, its option keys,
 * the names of its operands and the key it requires. parse_arguments walks the arguments once from
 * argv[2], storing each as it is met, and only then checks that nothing needed is absent. Every
 * failure goes through usage_error, which does not return, so a caller that gets Options back has
 * a complete set.
 */
#include "tools/data_tool/arguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/shown_text.h"

namespace data_tool {

void usage_error(const char* problem, const char* detail) {
    std::fprintf(stderr, "doorward-data: %s%s\nTry 'doorward-data --help'.\n", problem,
                 pc::shown_text(detail).c_str());
    std::exit(kExitUsage);
}

bool asks_for_help(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return true;
    // A --help counts wherever it stands, even where an option's value would be; a later -h does
    // not.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return true;
    }
    return false;
}

Options parse_arguments(const Command& command, int argc, char** argv) {
    Options options;
    // The key is the text up to the first space, or the whole text if there is none. An empty one
    // means nothing is required, so has_required starts true.
    const std::string_view required_key = command.required.substr(0, command.required.find(' '));
    bool has_required = required_key.empty();
    int positionals = 0;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        // The flag is matched before the options because it takes no value; otherwise it would
        // swallow the next argument.
        if (!command.flag.empty() && arg == command.flag) {
            options.flag = true;
            continue;
        }
        if (arg.size() > 2 && arg.substr(0, 2) == "--") {
            const size_t equals = arg.find('=');
            // "--level=10" gives key "--level" and value "10". Without '=' the position is npos
            // and the whole argument is the key.
            const std::string_view key = arg.substr(0, equals);
            const Option* option = nullptr;
            for (const Option& known : command.options) {
                if (key == known.key) option = &known;
            }
            if (option == nullptr) usage_error("unknown option for this command: ", argv[i]);
            std::string value;
            if (equals != std::string_view::npos) {
                value = std::string(arg.substr(equals + 1));
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, even with leading dashes, and
                // ++i keeps the loop from reading it again.
                value = argv[++i];
            } else {
                usage_error("missing value of ", argv[i]);
            }
            // The table entry names the Options member to fill; a key given twice keeps its last
            // value.
            options.*(option->field) = value;
            if (key == required_key) has_required = true;
            continue;
        }
        ++positionals;
        if (positionals == 1) {
            options.dir = std::string(arg);
        } else if (positionals == 2 && command.operand != nullptr) {
            options.operand = std::string(arg);
        } else if (positionals == 3 && command.second_operand != nullptr) {
            options.second_operand = std::string(arg);
        } else {
            usage_error("unexpected argument: ", argv[i]);
        }
    }
    if (options.dir.empty()) usage_error("missing DIR");
    if (command.operand != nullptr && options.operand.empty()) {
        usage_error("missing ", command.operand);
    }
    if (command.second_operand != nullptr && !command.second_optional &&
        options.second_operand.empty()) {
        usage_error("missing ", command.second_operand);
    }
    if (!has_required) {
        const std::string problem =
            std::string(command.name) + " needs " + std::string(command.required);
        usage_error(problem.c_str());
    }
    return options;
}

}  // namespace data_tool
