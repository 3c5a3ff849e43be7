// The lines of the COM ports from the environment: DOORWARD_COM1..DOORWARD_COM4
// name a serial device or pty (default /dev/ttyS0..3), "stdio", or "fd:N".
// A port without a setting takes the line the program names for it (a drop
// file's socket), else its default device.
#include "pc/host/serial_lines.h"

#include <fcntl.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/console_io.h"
#include "pc/host/line_host.h"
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

// `origin` says where the setting comes from, for the sysop's message.
LineSetup line_from_setting(int index, const std::string& setting, const std::string& origin) {
    if (setting == "stdio") {
        return {HostLine::connection(STDIN_FILENO, STDOUT_FILENO, setting), LineService::fossil};
    }
    const int fd = descriptor_of(setting);
    if (fd == -1) return {HostLine::device(setting), LineService::uart};
    if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
        con_printf("%s%s: not an open descriptor; COM%d has no line\n", origin.c_str(),
                   setting.c_str(), index + 1);
        return {};
    }
    return {HostLine::connection(fd, fd, setting), LineService::fossil};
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
    install_serial_ports(lines_of_settings(-1));
    set_line_namer(take_named_line);
}

bool serial_line_uses_stdio() {
    for (int i = 0; i < kComPorts; ++i) {
        const std::string setting = setting_of(i);
        const int fd = descriptor_of(setting);
        if (setting == "stdio" || (fd >= STDIN_FILENO && fd <= STDERR_FILENO)) return true;
    }
    return false;
}

}  // namespace pc
