// The lines of the COM ports from the environment: DOORWARD_COM1..DOORWARD_COM4
// name a serial device or pty (default /dev/ttyS0..3), "stdio", or "fd:N",
// each of them with "telnet:" before it for a raw telnet connection; and
// DOORWARD_CALLER_CHARSET, the caller's character set (cp437 or utf-8).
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

std::string setting_of(int index) {
    const std::string name = "DOORWARD_COM" + std::to_string(index + 1);
    const char* value = std::getenv(name.c_str());
    return value != nullptr && *value != '\0' ? std::string(value)
                                              : std::string(kDefaultDevices[index]);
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

LineSetup host_line_from_setting(int index, const std::string& setting) {
    if (setting == "stdio") {
        return {HostLine::connection(STDIN_FILENO, STDOUT_FILENO, setting), LineService::fossil};
    }
    const int fd = descriptor_of(setting);
    if (fd == -1) return {HostLine::device(setting), LineService::uart};
    if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
        con_printf("DOORWARD_COM%d=%s: not an open descriptor; COM%d has no line\n", index + 1,
                   setting.c_str(), index + 1);
        return {};
    }
    return {HostLine::connection(fd, fd, setting), LineService::fossil};
}

// The host line, with telnet and the caller's character set above it when
// the line speaks them.
LineSetup line_from_setting(int index, const std::string& setting, CallerCharset charset) {
    const std::string_view line = line_of(setting);
    const bool telnet = line.size() != setting.size();
    LineSetup setup = host_line_from_setting(index, std::string(line));
    if (setup.line != nullptr && (telnet || charset != CallerCharset::cp437)) {
        setup.line = std::make_unique<ProtocolLine>(std::move(setup.line), telnet, charset);
    }
    return setup;
}

}  // namespace

void attach_serial_lines_from_environment() {
    const CallerCharset charset = caller_charset_from_environment();
    std::array<LineSetup, kComPorts> lines;
    for (int i = 0; i < kComPorts; ++i) lines[i] = line_from_setting(i, setting_of(i), charset);
    install_serial_ports(std::move(lines));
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
