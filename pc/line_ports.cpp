// The COM ports of the machine: the 8259 pair, the UARTs and the FOSSIL
// driver, installed together over the lines they are given. A resident
// FOSSIL serves every port that has a line.
#include "pc/line_ports.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pc/interrupts.h"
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
        const bool fossil_resident =
            std::any_of(lines.begin(), lines.end(), [](const LineSetup& setup) {
                return setup.line && setup.service == LineService::fossil;
            });
        if (fossil_resident) fossil_ = std::make_unique<FossilDriver>();
        for (int i = 0; i < kComPorts; ++i) {
            lines_[i] = std::move(lines[i].line);
            uarts_[i] =
                std::make_unique<Uart>(kComBase[i], kComIrq[i], pic_, static_cast<unsigned>(i));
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
        set_serial_flush(flush_installed);
    }

    // What the program sent goes out, within a bounded time. Leaves the host
    // alone: at process exit it may be gone already.
    ~SerialPorts() override {
        if (fossil_) fossil_->finish();
        for (auto& line : lines_) {
            if (line) line->finish();
        }
    }
    SerialPorts(const SerialPorts&) = delete;
    SerialPorts& operator=(const SerialPorts&) = delete;

    void withdraw() {
        set_serial_flush(nullptr);
        set_interrupt_controller(nullptr);
        for (WaitSource* source : sources_) host().remove_wait_source(source);
    }

    // The FOSSIL's buffers to the lines, and the lines to the host.
    static void flush_installed();
    void flush() {
        if (fossil_) fossil_->flush();
        for (auto& line : lines_) {
            if (line) line->flush();
        }
    }

    // The machine samples the lines at every defined point, then lets the
    // controllers pick the interrupt to deliver. A UART without a line has
    // nothing to take or send, and the register access that last changed it
    // drove its IRQ line, so only those with a line are sampled.
    std::optional<uint8_t> acknowledge() override {
        for (auto& uart : uarts_) {
            if (uart->line() != nullptr) uart->sample();
        }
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
LineNamer line_namer = nullptr;

void SerialPorts::flush_installed() {
    if (ports) ports->flush();
}

}  // namespace

ModemStatus observed_modem_status(SerialLine& line) {
    ModemStatus status = line.modem_status();
    if (hangup_requested()) status.dcd = false;
    return status;
}

void install_serial_ports(std::array<LineSetup, kComPorts> lines) {
    remove_serial_ports();
    ports = std::make_unique<SerialPorts>(std::move(lines));
}

void remove_serial_ports() {
    if (!ports) return;
    ports->withdraw();
    ports.reset();
}

void set_line_namer(LineNamer namer) {
    line_namer = namer;
}

LineNaming name_serial_line(int port, std::string_view setting) {
    return line_namer != nullptr ? line_namer(port, setting) : LineNaming::machine_setting;
}

Uart* serial_uart(int port) {
    return ports && port >= 1 && port <= kComPorts ? ports->uart(port - 1) : nullptr;
}
SerialLine* serial_line(int port) {
    return ports && port >= 1 && port <= kComPorts ? ports->line(port - 1) : nullptr;
}
Pic8259Pair* interrupt_controllers() {
    return ports ? ports->pic() : nullptr;
}
FossilDriver* fossil_driver() {
    return ports ? ports->fossil() : nullptr;
}
bool line_has_carrier(int port) {
    SerialLine* line = serial_line(port);
    return line != nullptr && line->modem_status().dcd;
}

}  // namespace pc
