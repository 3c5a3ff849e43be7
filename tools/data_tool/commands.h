// The commands of doorward-data behind one table: each command's name, its
// lines of --help, what it takes on the command line and its handler.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace data_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

// What the command line gave a command.
struct Options {
    std::string dir;
    std::string name;
    std::string alias;
    std::string phone;
    std::string birthdate;
    std::string level = "0";
    std::string conferences = "1";
    std::string sysop;
    // The argument after DIR: show's NAME, messages' CONF, strikes' and otp's FILE.
    std::string operand;
    std::string second_operand;  // the one after it: strikes' and otp's NAME
    bool flag = false;           // the command's flag was given (strikes' --clear, otp's --remove)
};

// An option a command takes, as --key VALUE or --key=VALUE, into `field`.
struct Option {
    std::string_view key;
    std::string Options::*field;
};

struct Command {
    std::string_view name;
    const char* usage;  // its --help lines after "  NAME "
    std::span<const Option> options;
    const char* operand;        // the name of the argument it needs after DIR, or null
    std::string_view required;  // the option it needs, with its value's name ("--name NAME")
    int (*handler)(const Options&);
    const char* second_operand = nullptr;  // the name of an argument after the operand, or null
    bool second_optional = false;          // ... which may be left out
    std::string_view flag = {};            // an option without a value it takes ("--clear")
};

// The command called `name`, or null.
[[nodiscard]] const Command* find_command(std::string_view name);

// The text of --help.
[[nodiscard]] std::string usage_text();

int command_new(const Options& options);
int command_adduser(const Options& options);
int command_show(const Options& options);
int command_messages(const Options& options);
int command_strikes(const Options& options);
int command_otp(const Options& options);

}  // namespace data_tool
