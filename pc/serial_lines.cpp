// The COM ports of the machine and their lines from the environment:
// DOORWARD_COM1..DOORWARD_COM4 name a serial device or pty (default
// /dev/ttyS0..3), "stdio", or "fd:N".
#include "pc/serial_lines.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console_io.h"
#include "pc/interrupts.h"
#include "pc/line_host.h"
#include "pc/line_ports.h"
#include "pc/machine.h"

namespace pc {
namespace {

// Everything installed together, so that it also goes together.
class SerialPorts final : public InterruptController {
public:
    // A line that asks for the FOSSIL makes it resident, and then it serves
    // every port that has a line, as FOSSIL drivers drive the UARTs.
    explicit SerialPorts(std::array<LineSetup, kComPorts> lines) {
        pic_.map();
        const bool fossil_resident = std::any_of(lines.begin(), lines.end(), [](const LineSetup& setup) {
            return setup.line && setup.service == LineService::fossil;
        });
        if (fossil_resident) fossil_ = std::make_unique<FossilDriver>();
        for (int i = 0; i < kComPorts; ++i) {
            lines_[i] = std::move(lines[i].line);
            uarts_[i] = std::make_unique<Uart>(kComBase[i], kComIrq[i], pic_, static_cast<unsigned>(i));
            uarts_[i]->map();
            if (!lines_[i]) continue;
            const bool behind_uart = lines[i].service == LineService::uart;
            if (behind_uart) {
                uarts_[i]->connect(lines_[i].get());
                add_source(uarts_[i].get());
            }
            if (fossil_) {
                fossil_->connect(i, lines_[i].get(), behind_uart ? uarts_[i].get() : nullptr);
                add_source(fossil_->wait_source(i));
            }
        }
        if (fossil_) fossil_->install();
        set_interrupt_controller(this);
    }

    // Leaves the host alone: at process exit it may be gone already.
    ~SerialPorts() override = default;
    SerialPorts(const SerialPorts&) = delete;
    SerialPorts& operator=(const SerialPorts&) = delete;

    void withdraw() {
        set_interrupt_controller(nullptr);
        for (WaitSource* source : sources_) host().remove_wait_source(source);
    }

    // The machine samples the lines at every defined point, then lets the
    // controllers pick the interrupt to deliver.
    std::optional<uint8_t> acknowledge() override {
        for (auto& uart : uarts_) uart->sample();
        if (fossil_) fossil_->sample();
        return pic_.acknowledge();
    }

    Uart* uart(int index) { return uarts_[index].get(); }
    SerialLine* line(int index) { return lines_[index].get(); }
    Pic8259Pair* pic() { return &pic_; }
    FossilDriver* fossil() { return fossil_.get(); }

private:
    void add_source(WaitSource* source) {
        sources_.push_back(source);
        host().add_wait_source(source);
    }

    // Declared first: destroyed last, after the UARTs that drive it.
    Pic8259Pair pic_;
    std::array<std::unique_ptr<SerialLine>, kComPorts> lines_;
    std::array<std::unique_ptr<Uart>, kComPorts> uarts_;
    std::unique_ptr<FossilDriver> fossil_;
    std::vector<WaitSource*> sources_;
};

std::unique_ptr<SerialPorts> ports;

constexpr const char* kDefaultDevices[kComPorts] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                                    "/dev/ttyS3"};

std::string setting_of(int index) {
    const std::string name = "DOORWARD_COM" + std::to_string(index + 1);
    const char* value = std::getenv(name.c_str());
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(kDefaultDevices[index]);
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

LineSetup line_from_setting(int index, const std::string& setting) {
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

}  // namespace

void install_serial_ports(std::array<LineSetup, kComPorts> lines) {
    remove_serial_ports();
    ports = std::make_unique<SerialPorts>(std::move(lines));
}

void remove_serial_ports() {
    if (!ports) return;
    ports->withdraw();
    ports.reset();
}

Uart* serial_uart(int port) { return ports && port >= 1 && port <= kComPorts ? ports->uart(port - 1) : nullptr; }
SerialLine* serial_line(int port) {
    return ports && port >= 1 && port <= kComPorts ? ports->line(port - 1) : nullptr;
}
Pic8259Pair* interrupt_controllers() { return ports ? ports->pic() : nullptr; }
FossilDriver* fossil_driver() { return ports ? ports->fossil() : nullptr; }

void attach_serial_lines_from_environment() {
    std::array<LineSetup, kComPorts> lines;
    for (int i = 0; i < kComPorts; ++i) lines[i] = line_from_setting(i, setting_of(i));
    install_serial_ports(std::move(lines));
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
