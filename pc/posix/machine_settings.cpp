/*
 * Builds the host part of a MachineConfig from environment variables, one reader per group of
 * settings, all writing into the same HostSettings. A reader that finds no usable value leaves the
 * field as it was, so MachineConfig's own defaults stand. The command line's line is laid over the
 * finished result, and the console choice is resolved from whatever the settings then hold.
 */
#include "pc/posix/machine_settings.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "pc/posix/caller_charset.h"
#include "pc/posix/serial_lines.h"

namespace pc {
namespace {

// The variable's value, or nothing when it is unset or empty.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool terminal_attached() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

void read_drives(HostSettings& settings) {
    char name[] = "DOORWARD_DRIVE_A";
    for (int i = 0; i < kDriveLetters; ++i) {
        // Overwrites the last character before the terminating zero: the array has 17 bytes, so
        // index 15 goes from A to B and onward.
        name[sizeof name - 2] = static_cast<char>('A' + i);
        if (const char* folder = setting(name)) settings.drives[i] = folder;
    }
}

void read_com_lines(HostSettings& settings) {
    char name[] = "DOORWARD_COM1";
    for (int i = 0; i < kComPorts; ++i) {
        name[sizeof name - 2] = static_cast<char>('1' + i);
        // Set but empty is a setting too: it names no line.
        if (const char* line = std::getenv(name)) settings.com_lines[i] = line;
    }
}

void read_console(HostSettings& settings) {
    const char* value = setting("DOORWARD_CONSOLE");
    if (value == nullptr) return;
    if (std::strcmp(value, "tty") == 0) {
        settings.console = ConsoleChoice::tty;
    } else if (std::strcmp(value, "none") == 0) {
        settings.console = ConsoleChoice::none;
    } else {
        // settings.console is still untouched here, so the message names what the default resolves
        // to. That answer also depends on the caller's line, hence the COM lines are read before
        // the console.
        std::fprintf(stderr, "DOORWARD_CONSOLE=%s: expected tty or none; using %s\n", value,
                     console_uses_terminal(settings) ? "tty" : "none");
    }
}

void read_caller_charset(HostSettings& settings) {
    const char* value = setting("DOORWARD_CALLER_CHARSET");
    if (value == nullptr) return;
    if (const std::optional<CallerCharset> charset = caller_charset_named(value)) {
        settings.caller_charset = *charset;
    } else {
        std::fprintf(stderr, "DOORWARD_CALLER_CHARSET=%s: expected cp437 or utf-8; using cp437\n",
                     value);
    }
}

void read_clock_rate(HostSettings& settings) {
    const char* value = setting("DOORWARD_TEST_CLOCK_RATE");
    if (value == nullptr) return;
    const char* end = value + std::strlen(value);
    uint32_t rate = 0;
    const auto [stop, error] = std::from_chars(value, end, rate);
    // The whole text must be one number: "10x" stops early, "-1" and "+5" do not parse, and
    // 4294967296 overflows 32 bits. Zero parses but is refused too.
    if (error != std::errc{} || stop != end || rate == 0) {
        std::fprintf(stderr,
                     "DOORWARD_TEST_CLOCK_RATE=%s: expected a whole number from 1; using 1\n",
                     value);
        return;
    }
    settings.clock_rate = rate;
}

}  // namespace

MachineConfig machine_config_from_environment() {
    MachineConfig config;
    read_drives(config.host);
    read_com_lines(config.host);
    read_console(config.host);
    read_caller_charset(config.host);
    read_clock_rate(config.host);
    return config;
}

void set_command_line_line(HostSettings& settings, std::string setting) {
    // Works on settings already read from the environment; a configuration built afterwards would
    // not contain this line.
    settings.com_lines[0] = std::move(setting);
    settings.com_line_sources[0] = "--line";
}

bool console_uses_terminal(const HostSettings& settings) {
    switch (settings.console) {
        case ConsoleChoice::tty:
            return true;
        case ConsoleChoice::none:
            return false;
        case ConsoleChoice::automatic:
            break;
    }
    // Automatic needs both standard input and output on a terminal, and no serial line using them.
    return terminal_attached() && !serial_line_uses_stdio(settings);
}

}  // namespace pc
