// The lines of the COM ports from the environment: DOORWARD_COM1..DOORWARD_COM4
// name a serial device or pty (default /dev/ttyS0..3), "stdio", or "fd:N",
// each of them with "telnet:" before it for a raw telnet connection; and
// DOORWARD_CALLER_CHARSET, the caller's character set (cp437 or utf-8). A
// port without a setting takes the line the program names for it (a drop
// file's socket), else its default device.
#include "pc/host/serial_lines.h"

#include <fcntl.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/console_io.h"
#include "pc/host/caller_charset.h"
#include "pc/host/line_host.h"
#include "pc/host/protocol_line.h"
#include "pc/line_ports.h"

namespace pc {
namespace {

constexpr const char* kDefaultDevices[kComPorts] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                                    "/dev/ttyS3"};

std::string environment_name(int index) {
    return "DOORWARD_COM" + std::to_string(index + 1);
}

// The port's setting in the environment, empty when it has none.
std::string machine_setting_of(int index) {
    const char* value = std::getenv(environment_name(index).c_str());
    return value != nullptr ? std::string(value) : std::string();
}

std::string setting_of(int index) {
    const std::string setting = machine_setting_of(index);
    return setting.empty() ? std::string(kDefaultDevices[index]) : setting;
}

constexpr std::string_view kTelnetPrefix = "telnet:";

// The setting without its "telnet:" prefix.
std::string_view line_of(std::string_view setting) {
    return setting.substr(0, kTelnetPrefix.size()) == kTelnetPrefix
               ? setting.substr(kTelnetPrefix.size())
               : setting;
}

CallerCharset caller_charset_from_environment() {
    const char* value = std::getenv("DOORWARD_CALLER_CHARSET");
    if (value == nullptr || *value == '\0') return CallerCharset::cp437;
    if (const auto charset = caller_charset_named(value)) return *charset;
    con_printf("DOORWARD_CALLER_CHARSET=%s: expected cp437 or utf-8; using cp437\n", value);
    return CallerCharset::cp437;
}

// The descriptor of "fd:N", or -1 when the setting is not of that form.
int descriptor_of(std::string_view setting) {
    constexpr std::string_view kPrefix = "fd:";
    if (setting.substr(0, kPrefix.size()) != kPrefix) return -1;
    const std::string_view digits = setting.substr(kPrefix.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (error != std::errc{} || end != digits.data() + digits.size() || fd < 0) return -2;
    return fd;
}

// `label` names the setting where it comes from, for the sysop's message.
LineSetup host_line_from_setting(int index, const std::string& setting, const std::string& label) {
    if (setting == "stdio") {
        return {HostLine::connection(STDIN_FILENO, STDOUT_FILENO, setting), LineService::fossil};
    }
    const int fd = descriptor_of(setting);
    if (fd == -1) return {HostLine::device(setting), LineService::uart};
    if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
        con_printf("%s: not an open descriptor; COM%d has no line\n", label.c_str(), index + 1);
        return {};
    }
    return {HostLine::connection(fd, fd, setting), LineService::fossil};
}

// The caller's character set, read once when the lines are attached.
CallerCharset caller_charset = CallerCharset::cp437;

// The host line, with telnet and the caller's character set above it when
// the line speaks them. `origin` says where the setting comes from.
LineSetup line_from_setting(int index, const std::string& setting, const std::string& origin) {
    const std::string_view line = line_of(setting);
    const bool telnet = line.size() != setting.size();
    LineSetup setup = host_line_from_setting(index, std::string(line), origin + setting);
    if (setup.line != nullptr && (telnet || caller_charset != CallerCharset::cp437)) {
        setup.line = std::make_unique<ProtocolLine>(std::move(setup.line), telnet, caller_charset);
    }
    return setup;
}

// The lines of the settings, but for port index `skip` (-1: none skipped).
std::array<LineSetup, kComPorts> lines_of_settings(int skip) {
    std::array<LineSetup, kComPorts> lines;
    for (int i = 0; i < kComPorts; ++i) {
        if (i != skip) lines[i] = line_from_setting(i, setting_of(i), environment_name(i) + "=");
    }
    return lines;
}

// The environment's setting holds where there is one; otherwise the ports are
// attached again with the named line, before the program opens any of them
// (a descriptor is never closed by letting go of its line).
LineNaming take_named_line(int port, std::string_view setting) {
    if (port < 1 || port > kComPorts) return LineNaming::refused;
    const int index = port - 1;
    if (!machine_setting_of(index).empty()) return LineNaming::machine_setting;
    LineSetup named = line_from_setting(index, std::string(setting),
                                        "the BBS's COM" + std::to_string(port) + " line ");
    if (!named.line) return LineNaming::refused;
    remove_serial_ports();  // the other lines let go before they are made again
    std::array<LineSetup, kComPorts> lines = lines_of_settings(index);
    lines[index] = std::move(named);
    install_serial_ports(std::move(lines));
    return LineNaming::taken;
}

}  // namespace

void attach_serial_lines_from_environment() {
    caller_charset = caller_charset_from_environment();
    install_serial_ports(lines_of_settings(-1));
    set_line_namer(take_named_line);
}

bool serial_line_uses_stdio() {
    for (int i = 0; i < kComPorts; ++i) {
        const std::string full = setting_of(i);
        const std::string_view setting = line_of(full);
        const int fd = descriptor_of(setting);
        if (setting == "stdio" || (fd >= STDIN_FILENO && fd <= STDERR_FILENO)) return true;
    }
    return false;
}

}  // namespace pc
