// The lines of the COM ports from the environment: DOORWARD_COM1..DOORWARD_COM4
// name a serial device or pty (default /dev/ttyS0..3), "stdio", or "fd:N".
// A setting that names no usable line (empty, an fd: that is no open socket,
// pipe or terminal, a device that cannot be opened or is none) ends the run
// with one console line when the program first programs that port.
#include "pc/host/serial_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/host/line_host.h"
#include "pc/line_ports.h"

namespace pc {
namespace {

constexpr const char* kDefaultDevices[kComPorts] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                                    "/dev/ttyS3"};

std::string setting_name(int index) {
    return "DOORWARD_COM" + std::to_string(index + 1);
}

// The setting as given; an unset one is the port's usual device, an empty
// one stays empty (it names no line).
std::string setting_of(int index) {
    const char* value = std::getenv(setting_name(index).c_str());
    return value != nullptr ? std::string(value) : std::string(kDefaultDevices[index]);
}

constexpr std::string_view kDescriptorPrefix = "fd:";

bool names_descriptor(std::string_view setting) {
    return setting.substr(0, kDescriptorPrefix.size()) == kDescriptorPrefix;
}

// The descriptor of "fd:N", or -1 when N is not a descriptor number.
int descriptor_of(std::string_view setting) {
    const std::string_view digits = setting.substr(kDescriptorPrefix.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (error != std::errc{} || end != digits.data() + digits.size() || fd < 0) return -1;
    return fd;
}

// Why a handed-over descriptor is no line, or nothing: a line is a socket,
// a pipe or a terminal.
std::string refusal_of_descriptor(int fd) {
    struct stat status {};
    if (fd < 0) return "not a descriptor number";
    if (fstat(fd, &status) != 0) return "descriptor " + std::to_string(fd) + " is not open";
    if (!S_ISSOCK(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
        return "descriptor " + std::to_string(fd) + " is not a socket, pipe or terminal";
    }
    return {};
}

LineSetup line_from_setting(int index, const std::string& setting) {
    const std::string shown = setting_name(index) + "=" + setting;
    if (setting.empty()) return {HostLine::unusable(shown, "names no line"), LineService::uart};
    if (setting == "stdio") {
        return {HostLine::connection(STDIN_FILENO, STDOUT_FILENO, setting), LineService::fossil};
    }
    if (!names_descriptor(setting)) {
        return {HostLine::device(setting, shown), LineService::uart};
    }
    const int fd = descriptor_of(setting);
    const std::string refusal = refusal_of_descriptor(fd);
    if (!refusal.empty()) return {HostLine::unusable(shown, refusal), LineService::fossil};
    return {HostLine::connection(fd, fd, setting), LineService::fossil};
}

}  // namespace

void attach_serial_lines_from_environment() {
    std::array<LineSetup, kComPorts> lines;
    for (int i = 0; i < kComPorts; ++i) lines[i] = line_from_setting(i, setting_of(i));
    install_serial_ports(std::move(lines));
}

bool serial_line_uses_stdio() {
    for (int i = 0; i < kComPorts; ++i) {
        const std::string setting = setting_of(i);
        const int fd = names_descriptor(setting) ? descriptor_of(setting) : -1;
        if (setting == "stdio" || (fd >= STDIN_FILENO && fd <= STDERR_FILENO)) return true;
    }
    return false;
}

}  // namespace pc
