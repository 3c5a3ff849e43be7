// doorward-dropfile: reads a door configuration's first five lines and the
// drop file they name exactly as the door does at start-up, and prints what
// the door would know about the caller, so that a sysop can check a node's
// set-up before putting the door on line. Errors are the door's own, with its
// exit code 1. Text from the files is shown with its control bytes escaped,
// so that a caller's name cannot act on the sysop's terminal.

#include <cstdio>
#include <cstring>
#include <string>

#include "door/dropfile.h"
#include "door/session.h"
#include "pc/posix/host_machine.h"
#include "pc/shown_text.h"

namespace {

using pc::shown_field;

constexpr int kExitUsage = 2;

void print_usage(std::FILE* to) {
    std::fputs(
        "usage: doorward-dropfile CONFIG\n"
        "\n"
        "Reads lines 1-5 of the door configuration CONFIG (BBS type, drop-file\n"
        "directory, BBS name, sysop name, locked baud rate) and the drop file of\n"
        "that BBS type, as the door does when it starts, and prints each field\n"
        "the door takes from them, one \"name: value\" a line; com1_line is the\n"
        "caller's line a DOOR32.SYS hands over (a telnet socket), shown when there\n"
        "is one. A missing or short file, or a number that is none, gives the\n"
        "door's own message and exit code 1.\n"
        "\n"
        "Text fields are shown with control and non-ASCII bytes as \\xNN.\n"
        "\n"
        "CONFIG, and the drop-file directory on its line 2, is a DOS path when\n"
        "it starts with a drive letter (C:\\DOORS\\DOOR.CFG, drive C being the\n"
        "host folder DOORWARD_DRIVE_C names) or a backslash (\\DOORS\\DOOR.CFG,\n"
        "on drive C); a host path when it starts with a slash (/srv/bbs/door.cfg,\n"
        "whatever DOORWARD_DRIVE_C says); else a path from the current folder.\n"
        "Names are found without regard to case.\n"
        "\n"
        "  --help  show this help\n",
        to);
}

// What the configuration and drop-file readers (and the first-name step of
// door_start) fill in `session`, one "name: value" a line.
std::string describe_loaded(const DoorSession& session) {
    struct Text {
        const char* name;
        const char* value;
    };
    const Text texts[] = {
        {"bbs_name", session.bbs_name},         {"sysop_name", session.sysop_name},
        {"dropfile_dir", session.dropfile_dir}, {"user_name", session.user_name},
        {"first_name", session.first_name},     {"alias", session.alias},
        {"location", session.location},         {"phone", session.phone},
    };
    struct Number {
        const char* name;
        int32_t value;
    };
    const Number numbers[] = {
        {"locked_baud", session.locked_baud},
        {"baud", session.baud},
        {"com_port", session.com_port},
        {"node", session.node},
        {"security_level", session.security_level},
        {"time_limit", session.time_limit},
        {"ansi", session.ansi},
        {"error_correcting", session.error_correcting},
    };
    std::string out;
    char line[kReaderTextSize];
    for (const Text& text : texts) {
        out += std::string(text.name) + ": " + shown_field(text.value, kDoorTextSize) + "\n";
    }
    for (const Number& number : numbers) {
        std::snprintf(line, sizeof line, "%s: %ld\n", number.name, static_cast<long>(number.value));
        out += line;
    }
    if (door_reader.com1_line[0] != '\0') {
        out += std::string("com1_line: ") + door_reader.com1_line + "\n";
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage(stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(argc < 2 ? "doorward-dropfile: no configuration file given\n"
                            : "doorward-dropfile: one configuration file, please\n",
                   stderr);
        print_usage(stderr);
        return kExitUsage;
    }

    // The door's messages go to DOS standard output, here the host's standard
    // error; the fields go to standard output.
    pc::boot_host_machine(pc::HostConsole::none, pc::HostSignals::end_process);

    // The door upper-cases its arguments in place, so they are handed over as
    // a copy it may change.
    std::string program = "DOORWARD-DROPFILE";
    std::string config = argv[1];
    char* door_argv[] = {program.data(), config.data(), nullptr};
    door_session.argc = static_cast<int16_t>(argc);
    door_session.argv = door_argv;

    door_read_config();
    door_first_word(door_session.first_name, door_session.user_name);
    std::fputs(describe_loaded(door_session).c_str(), stdout);
    return 0;
}
