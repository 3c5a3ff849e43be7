// A serial line in memory for the test machine: the test plays the caller
// and the modem. Bytes the caller sends arrive now or after machine time
// has passed, and wait, as on a host line, while the program holds RTS low;
// what the program sends is collected; the modem lines are set by the test,
// and what the program does with DTR and RTS is recorded.
// PortLog records the register accesses the serial devices see.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"
#include "pc/line_ports.h"
#include "pc/ports.h"

namespace pc::testing {

class MemoryLine : public SerialLine {
  public:
    // --- the caller's side ---
    // Bytes that arrive now, or once the machine clock has moved on by delay_ms.
    void inject(std::string_view bytes, uint32_t delay_ms = 0);
    // Runs `action` once the machine clock has moved on by delay_ms.
    void after(uint32_t delay_ms, std::function<void(MemoryLine&)> action);
    [[nodiscard]] const std::string& transmitted() const { return transmitted_; }
    // Machine time (ms) at which each byte of transmitted() went out.
    [[nodiscard]] const std::vector<uint32_t>& transmit_times() const { return transmit_times_; }
    std::string take_transmitted();
    [[nodiscard]] size_t waiting() const { return waiting_; }

    // --- the modem ---
    void set_carrier(bool on) {
        changed();
        modem_.dcd = on;
    }
    void set_cts(bool on) {
        changed();
        modem_.cts = on;
    }
    void set_dsr(bool on) {
        changed();
        modem_.dsr = on;
    }
    void set_ring(bool on) {
        changed();
        modem_.ring = on;
    }
    // A stalled transmitter takes no bytes (transmit answers false).
    void set_transmit_stalled(bool on) {
        changed();
        stalled_ = on;
    }
    // A modem without hardware flow control sends on while RTS is low.
    void set_honours_rts(bool on) {
        changed();
        honours_rts_ = on;
    }
    // Bytes wait because the program holds RTS low.
    [[nodiscard]] bool held_by_rts() const { return honours_rts_ && rts_dropped_; }
    // Called on every change of DTR or RTS.
    std::function<void(MemoryLine&, bool dtr, bool rts)> on_modem_control;

    // --- what the program did ---
    [[nodiscard]] bool dtr() const { return dtr_; }
    [[nodiscard]] bool rts() const { return rts_; }
    [[nodiscard]] int activations() const { return activations_; }
    [[nodiscard]] uint16_t divisor() const { return divisor_; }
    [[nodiscard]] uint8_t line_control() const { return line_control_; }
    [[nodiscard]] int format_changes() const { return format_changes_; }
    // Machine time (ms) of every DTR change, with its new level.
    [[nodiscard]] const std::vector<std::pair<uint32_t, bool>>& dtr_changes() const {
        return dtr_changes_;
    }

    // --- SerialLine ---
    void activate() override { ++activations_; }
    [[nodiscard]] size_t receive(std::span<uint8_t> out) override;
    [[nodiscard]] bool transmit(uint8_t byte) override;
    void set_modem_control(bool dtr, bool rts) override;
    [[nodiscard]] ModemStatus modem_status() override;
    void set_format(uint16_t divisor, uint8_t line_control) override;
    [[nodiscard]] int readable_fd() const override { return -1; }
    [[nodiscard]] bool has_input() const override;
    [[nodiscard]] int64_t due_in_ms() const override;
    [[nodiscard]] std::optional<uint64_t> revision() const override { return revision_; }

  private:
    // The bytes of one inject, in order behind those injected before them.
    struct Incoming {
        uint32_t due_ms = 0;
        std::string bytes;
        size_t taken = 0;  // bytes already received
    };
    struct Action {
        uint32_t due_ms = 0;
        std::function<void(MemoryLine&)> run;
    };
    void run_due_actions();
    void changed() { ++revision_; }

    std::deque<Incoming> incoming_;
    size_t waiting_ = 0;  // bytes injected and not yet received
    std::vector<Action> actions_;
    std::string transmitted_;
    std::vector<uint32_t> transmit_times_;
    ModemStatus modem_{true, true, false, true};  // a connected modem
    bool stalled_ = false;
    bool honours_rts_ = true;
    bool dtr_ = false;
    bool rts_ = false;
    bool rts_dropped_ = false;  // nothing holds the caller back until the program drives RTS
    int activations_ = 0;
    uint16_t divisor_ = 0;
    uint8_t line_control_ = 0;
    int format_changes_ = 0;
    uint64_t revision_ = 0;  // moves whenever the input or the modem lines change
    std::vector<std::pair<uint32_t, bool>> dtr_changes_;
};

// One port access as a device saw it.
struct PortAccess {
    uint16_t port = 0;
    uint8_t value = 0;
    bool write = false;
    bool interrupts_enabled = false;  // the CPU's interrupt flag at the time
    friend bool operator==(const PortAccess&, const PortAccess&) = default;
};

// Sits in front of the 8259 pair and the four UARTs while it lives and
// records every access, then hands the ports back.
class PortLog : public PortDevice {
  public:
    PortLog();
    ~PortLog() override;
    PortLog(const PortLog&) = delete;
    PortLog& operator=(const PortLog&) = delete;

    [[nodiscard]] const std::vector<PortAccess>& accesses() const { return accesses_; }
    // Only the writes, as (port, value).
    [[nodiscard]] std::vector<std::pair<uint16_t, uint8_t>> writes() const;
    void clear() { accesses_.clear(); }

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;

  private:
    void interpose(uint16_t first, uint16_t last, PortDevice* device);
    std::map<uint16_t, PortDevice*> devices_;
    std::vector<PortAccess> accesses_;
};

// Installs the serial devices on the test machine with one line, and takes
// them away again before the machine goes.
class SerialTestPorts {
  public:
    // A memory line on COM`port`, served by the UART or the FOSSIL driver.
    explicit SerialTestPorts(int port = 1, LineService service = LineService::uart);
    // Any line on COM`port`.
    SerialTestPorts(int port, std::unique_ptr<SerialLine> line, LineService service);
    ~SerialTestPorts() { remove_serial_ports(); }
    SerialTestPorts(const SerialTestPorts&) = delete;
    SerialTestPorts& operator=(const SerialTestPorts&) = delete;

    // The memory line of the first constructor.
    [[nodiscard]] MemoryLine& line();

  private:
    MemoryLine* memory_line_ = nullptr;
};

}  // namespace pc::testing
