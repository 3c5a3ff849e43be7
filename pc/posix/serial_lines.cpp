// The lines of the COM ports from the machine settings: each names a serial
// device or pty (default /dev/ttyS0..3), "stdio", "fd:N" or "tcp:HOST:PORT", each of them
// with "telnet:" before it for a raw telnet connection, spoken in the
// caller's character set (cp437 or utf-8). A port without a setting takes the line the program
// names for it (a drop file's socket), else its default device. A setting that names no usable line
// (empty, an fd: that is no socket, pipe or terminal open both ways, a device that cannot be opened
// or is none) ends the run with one console line when the program first programs that port.
#include "pc/posix/serial_lines.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "pc/console_io.h"
#include "pc/line_ports.h"
#include "pc/posix/caller_charset.h"
#include "pc/posix/line_host.h"
#include "pc/posix/protocol_line.h"
#include "pc/posix/terminal_device.h"

namespace pc {
namespace {

constexpr const char* kDefaultDevices[kComPorts] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                                    "/dev/ttyS3"};

// The settings the lines were attached with, for a line the program names.
HostSettings attached_settings;

// What gave port `index` its setting, as a report names it.
std::string setting_name(int index) {
    const std::string& source = attached_settings.com_line_sources[index];
    return source.empty() ? "DOORWARD_COM" + std::to_string(index + 1) : source;
}

std::string setting_of(const HostSettings& settings, int index) {
    return settings.com_lines[index].value_or(kDefaultDevices[index]);
}

constexpr std::string_view kTelnetPrefix = "telnet:";

// The setting without its "telnet:" prefix.
std::string_view line_of(std::string_view setting) {
    return setting.substr(0, kTelnetPrefix.size()) == kTelnetPrefix
               ? setting.substr(kTelnetPrefix.size())
               : setting;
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
// a pipe or a terminal, open for reading and writing.
std::string refusal_of_descriptor(int fd) {
    struct stat status {};
    if (fd < 0) return "not a descriptor number";
    if (fstat(fd, &status) != 0) return "descriptor " + std::to_string(fd) + " is not open";
    // A character device is a line only when it is a terminal (a serial
    // port or pty): /dev/null, /dev/zero or /dev/urandom would be taken for
    // a caller who hangs up at once, holds the node or types at random.
    const bool terminal = S_ISCHR(status.st_mode) && isatty(fd) == 1;
    if (!S_ISSOCK(status.st_mode) && !S_ISFIFO(status.st_mode) && !terminal) {
        return "descriptor " + std::to_string(fd) + " is not a socket, pipe or terminal";
    }
    // A socket is a line only as one end of a connection: a listening or a
    // datagram socket would look like a caller who hangs up at once.
    if (S_ISSOCK(status.st_mode)) {
        int type = 0;
        int listening = 0;
        socklen_t length = sizeof type;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length);
        length = sizeof listening;
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length);
        if (listening != 0) {
            return "descriptor " + std::to_string(fd) +
                   " is a listening socket: a line is a connection the BBS accepted";
        }
        if (type != SOCK_STREAM) {
            return "descriptor " + std::to_string(fd) +
                   " is not a stream socket: a line is a connection the BBS accepted";
        }
    }
    // The door reads the caller's keys from the descriptor and writes the
    // screen to it: one end of a pipe (or a terminal opened one way) would
    // take the keys of a caller who sees nothing, or show a screen to a
    // caller whose keys never come, until the idle time-out.
    const int access = fcntl(fd, F_GETFL) & O_ACCMODE;
    if (access != O_RDWR) {
        return "descriptor " + std::to_string(fd) + " is open only for " +
               (access == O_RDONLY ? "reading" : "writing") + ": a line is read and written";
    }
    return {};
}

constexpr std::string_view kTcpPrefix = "tcp:";

bool names_tcp(std::string_view setting) {
    return setting.substr(0, kTcpPrefix.size()) == kTcpPrefix;
}

// The connection of "tcp:HOST:PORT" (an IPv6 address in brackets,
// "tcp:[::1]:23"), or an unusable line when it is not of that form.
std::unique_ptr<HostLine> tcp_line(std::string_view setting, const std::string& shown) {
    const std::string_view address = setting.substr(kTcpPrefix.size());
    const size_t colon = address.rfind(':');
    std::string_view host = colon == std::string_view::npos ? "" : address.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? "" : address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        host = {};  // an IPv6 address without its brackets
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (host.empty() || error != std::errc{} || end != port.data() + port.size() || number == 0 ||
        number > 65535) {
        return HostLine::unusable(shown, "expected tcp:HOST:PORT (a port from 1 to 65535)");
    }
    return HostLine::tcp(std::string(host), std::string(port), shown);
}

// The host line of a setting without its "telnet:" prefix; `shown` names the
// setting in the sysop's message.
LineSetup host_line_from_setting(const std::string& setting, const std::string& shown) {
    if (setting.empty()) return {HostLine::unusable(shown, "names no line"), LineService::uart};
    if (setting == "stdio") {
        return {HostLine::connection(STDIN_FILENO, STDOUT_FILENO, setting), LineService::fossil};
    }
    if (names_tcp(setting)) return {tcp_line(setting, shown), LineService::fossil};
    if (!names_descriptor(setting)) {
        return {HostLine::device(setting, shown), LineService::uart};
    }
    const int fd = descriptor_of(setting);
    const std::string refusal = refusal_of_descriptor(fd);
    if (!refusal.empty()) return {HostLine::unusable(shown, refusal), LineService::fossil};
    return {HostLine::connection(fd, fd, setting), LineService::fossil};
}

// The host line with the caller's side above it: the caller's keys, and
// telnet and the caller's character set when the line speaks them.
LineSetup line_from_setting(const std::string& setting, const std::string& shown) {
    const std::string_view line = line_of(setting);
    const bool telnet = line.size() != setting.size();
    LineSetup setup = host_line_from_setting(std::string(line), shown);
    setup.line = std::make_unique<ProtocolLine>(std::move(setup.line), telnet,
                                                attached_settings.caller_charset);
    return setup;
}

// The lines of the settings, but for port index `skip` (-1: none skipped).
std::array<LineSetup, kComPorts> lines_of_settings(int skip) {
    std::array<LineSetup, kComPorts> lines;
    for (int i = 0; i < kComPorts; ++i) {
        if (i == skip) continue;
        const std::string setting = setting_of(attached_settings, i);
        lines[i] = line_from_setting(setting, setting_name(i) + "=" + setting);
    }
    return lines;
}

// The machine setting holds where there is one; otherwise the ports are
// attached again with the named line, before the program opens any of them
// (a descriptor is never closed by letting go of its line). A named
// descriptor that is no line is refused at once, so that the program can
// say which of its files named it.
LineNaming take_named_line(int port, std::string_view setting) {
    if (port < 1 || port > kComPorts) return LineNaming::refused;
    const int index = port - 1;
    if (attached_settings.com_lines[index]) return LineNaming::machine_setting;
    const std::string named(setting);
    const std::string shown = "the BBS's COM" + std::to_string(port) + " line " + named;
    const std::string_view line = line_of(named);
    if (names_descriptor(line)) {
        const std::string refusal = refusal_of_descriptor(descriptor_of(line));
        if (!refusal.empty()) {
            con_printf("%s: %s\n", shown.c_str(), refusal.c_str());
            return LineNaming::refused;
        }
    }
    LineSetup taken = line_from_setting(named, shown);
    remove_serial_ports();  // the other lines let go before they are made again
    std::array<LineSetup, kComPorts> lines = lines_of_settings(index);
    lines[index] = std::move(taken);
    install_serial_ports(std::move(lines));
    return LineNaming::taken;
}

}  // namespace

void attach_serial_lines(const HostSettings& settings) {
    attached_settings = settings;
    install_serial_ports(lines_of_settings(-1));
    set_line_namer(take_named_line);
}

std::string serial_line_on_terminal(const HostSettings& settings, dev_t device) {
    for (int i = 0; i < kComPorts; ++i) {
        const std::string full = setting_of(settings, i);
        const std::string setting(line_of(full));
        std::optional<dev_t> line_device;
        if (setting == "stdio") {
            line_device = terminal_device_of(STDIN_FILENO);
        } else if (names_descriptor(setting)) {
            const int fd = descriptor_of(setting);
            if (fd >= 0) line_device = terminal_device_of(fd);
        } else if (!setting.empty()) {
            line_device = device_at(setting);
        }
        if (line_device == device) return setting_name(i) + "=" + full;
    }
    return "";
}

bool serial_line_uses_stdio(const HostSettings& settings) {
    for (int i = 0; i < kComPorts; ++i) {
        const std::string full = setting_of(settings, i);
        const std::string_view setting = line_of(full);
        const int fd = names_descriptor(setting) ? descriptor_of(setting) : -1;
        if (setting == "stdio" || (fd >= STDIN_FILENO && fd <= STDERR_FILENO)) return true;
    }
    return false;
}

}  // namespace pc
