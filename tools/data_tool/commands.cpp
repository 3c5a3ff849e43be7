/*
 * Holds the table that drives the command line and answers two questions from it: which command a
 * word names, and what --help prints. main looks up the first argument with find_command, gives
 * the entry to parse_arguments, which fills an Options by it, and calls the entry's handler. The
 * help text is built from the same entries, so a command added to the table appears in both
 * places.
 */
#include "tools/data_tool/commands.h"

#include <array>

namespace data_tool {
namespace {

// Each key is paired with a pointer to the Options member its value goes into. Values stay text
// here; checking them is left to the handler.
constexpr Option kNewOptions[] = {
    {"--conferences", &Options::conferences},
    {"--sysop", &Options::sysop},
};

constexpr Option kAdduserOptions[] = {
    {"--name", &Options::name},   {"--alias", &Options::alias},
    {"--phone", &Options::phone}, {"--birthdate", &Options::birthdate},
    {"--level", &Options::level},
};

// Entries are filled by position in the order of Command's fields. The size is written out: with
// fewer than six entries the rest would be blank, and usage_text would append a null usage.
constexpr std::array<Command, 6> kCommands = {{
    {"new",
     "DIR [--conferences N] [--sysop NAME]\n"
     "      a new tree: SYSDAT1.DAT with the default system record, MWORK with\n"
     "      MCONF.DAT holding N conferences (default 1), FAREA.DAT, empty user\n"
     "      files and full-size empty name indexes. DIR must not hold a tree.\n",
     kNewOptions,
     nullptr,
     {},
     command_new},
    {"adduser",
     "DIR --name NAME [--alias ALIAS] [--phone TEXT]\n"
     "          [--birthdate MM/DD/YY] [--level N]\n"
     "      appends a user to USERS.DAT and enters the name in USERS.IDX (the\n"
     "      alias in ALIAS.IDX); prints the new record number.\n",
     kAdduserOptions, nullptr, "--name NAME", command_adduser},
    {"show",
     "DIR NAME\n"
     "      the user record the door finds for NAME, one 'field: value' a line.\n",
     {},
     "NAME",
     {},
     command_show},
    {"messages",
     "DIR CONF\n"
     "      every message header of conference CONF with its text.\n",
     {},
     "CONF",
     {},
     command_messages},
    {"strikes",
     "DIR FILE [NAME] [--clear]\n"
     "      the strikes the door keeps in the strike file FILE (STRIKEFILE=, as a\n"
     "      host path) against every user of DIR, or against NAME: each strike's\n"
     "      time, node, question and answer, whatever its age. --clear takes\n"
     "      NAME's strikes away.\n",
     {},
     "FILE",
     {},
     command_strikes,
     "NAME",
     true,
     "--clear"},
    {"otp",
     "DIR FILE NAME [--remove]\n"
     "      enrols NAME for one-time codes in the users file FILE (OTP=, as a host\n"
     "      path; created, mode 0600, when missing): a new 20-byte key from the\n"
     "      system's random source, printed in base32, as an otpauth:// URI and\n"
     "      as a QR code of it (the issuer: the BBS name in SYSDAT1.DAT). An\n"
     "      earlier key of NAME is replaced. --remove takes NAME's line out.\n",
     {},
     "FILE",
     {},
     command_otp,
     "NAME",
     false,
     "--remove"},
}};

constexpr const char* kUsageHead =
    "Usage: doorward-data COMMAND DIR [ARGUMENTS]\n"
    "TriBBS data trees as the Doorward door reads and writes them.\n"
    "\n";

constexpr const char* kUsageTail =
    "\n"
    "show, messages and strikes without --clear only read. new, adduser and otp\n"
    "change nothing unless they succeed. Exit code 0 on success, 1 when the tree or the input is "
    "refused,\n"
    "2 on a usage error.\n";

}  // namespace

// The match is exact, letter case included. The pointer leads into the constant table, so it stays
// good for the whole run.
const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::string usage_text() {
    std::string text = kUsageHead;
    for (const Command& command : kCommands) {
        // Gives lines such as "  show DIR NAME"; the line break comes from the usage text itself.
        text += "  ";
        text += command.name;
        text += ' ';
        text += command.usage;
    }
    return text + kUsageTail;
}

}  // namespace data_tool
