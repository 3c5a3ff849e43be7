// The lines of the COM ports from the machine settings: each names a serial
// device or pty (default /dev/ttyS0..3), "stdio", or "fd:N".
#include "pc/host/serial_lines.h"

#include <fcntl.h>

#include <charconv>
#include <string>
#include <string_view>

#include "pc/console_io.h"
#include "pc/host/line_host.h"
#include "pc/line_ports.h"

namespace pc {
namespace {

constexpr const char* kDefaultDevices[kComPorts] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                                    "/dev/ttyS3"};

// An empty setting means the default, so COM1 without a setting becomes /dev/ttyS0.
std::string setting_of(const HostSettings& settings, int index) {
    const std::string& line = settings.com_lines[index];
    return line.empty() ? std::string(kDefaultDevices[index]) : line;
}

// The descriptor of "fd:N", or -1 when the setting is not of that form.
int descriptor_of(std::string_view setting) {
    constexpr std::string_view kPrefix = "fd:";
    if (setting.substr(0, kPrefix.size()) != kPrefix) return -1;
    const std::string_view digits = setting.substr(kPrefix.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // "fd:" without digits, "fd:3x", "fd:-1" and a number too big for int all give -2. Keeping
    // that apart from -1 stops a mistyped descriptor from being taken for a device path.
    if (error != std::errc{} || end != digits.data() + digits.size() || fd < 0) return -2;
    return fd;
}

LineSetup line_from_setting(int index, const std::string& setting) {
    if (setting == "stdio") {
        return {HostLine::connection(STDIN_FILENO, STDOUT_FILENO, setting), LineService::fossil};
    }
    const int fd = descriptor_of(setting);
    if (fd == -1) return {HostLine::device(setting), LineService::uart};
    // F_GETFD changes nothing and fails when the number is not open in this process; the malformed
    // -2 never reaches it.
    if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
        con_printf("DOORWARD_COM%d=%s: not an open descriptor; COM%d has no line\n", index + 1,
                   setting.c_str(), index + 1);
        return {};
    }
    // One descriptor serves both directions here, while "stdio" needs two.
    return {HostLine::connection(fd, fd, setting), LineService::fossil};
}

}  // namespace

void attach_serial_lines(const HostSettings& settings) {
    std::array<LineSetup, kComPorts> lines;
    for (int i = 0; i < kComPorts; ++i) lines[i] = line_from_setting(i, setting_of(settings, i));
    install_serial_ports(std::move(lines));
}

bool serial_line_uses_stdio(const HostSettings& settings) {
    for (int i = 0; i < kComPorts; ++i) {
        // Defaults are resolved as in attach_serial_lines, so both functions judge the same
        // setting.
        const std::string setting = setting_of(settings, i);
        const int fd = descriptor_of(setting);
        // "fd:0" to "fd:2" count as well as "stdio". Device paths (-1) and malformed settings (-2)
        // lie below the range and do not match.
        if (setting == "stdio" || (fd >= STDIN_FILENO && fd <= STDERR_FILENO)) return true;
    }
    return false;
}

}  // namespace pc
