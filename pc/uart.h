// An 8250/16450/16550A UART at one COM base: one read and one write function
// per register (each honouring the divisor latch access bit), a mask of
// pending interrupt conditions, and one function that derives the interrupt
// identification and drives the IRQ line, gated by OUT2. The line behind it
// is a SerialLine.
//
// The card's IRQ jumper is set as the driver expects it: when the driver
// raises OUT2, the card moves to the IRQ whose vector the program has pointed
// at a handler of its own (the one it is on when that has one). A host line
// has no card to set, so the IRQ a door is told on its command line works.
//
// Bytes that have arrived are moved into the receiver at the machine's
// defined points (sample()), as many as the receive FIFO holds and as the
// divisor's rate lets the line have delivered by then (ReceivePace); the
// rest wait on the host. What is sent goes to the line at once. A FIFO below
// its trigger level reports the character time-out at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pc/host.h"
#include "pc/line.h"
#include "pc/pic.h"
#include "pc/ports.h"
#include "pc/receive_pace.h"

namespace pc {

// Register offsets from the base port.
enum class UartRegister : uint8_t {
    data = 0,               // RBR (read) / THR (write); DLL with DLAB
    interrupt_enable = 1,   // IER; DLM with DLAB
    interrupt_id_fifo = 2,  // IIR (read) / FCR (write)
    line_control = 3,       // LCR
    modem_control = 4,      // MCR
    line_status = 5,        // LSR
    modem_status = 6,       // MSR
    scratch = 7,            // SCR
};

inline constexpr uint8_t kLcrDlab = 0x80;
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut2 = 0x08;
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrThrEmpty = 0x20;
inline constexpr uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDcd = 0x80;
inline constexpr uint8_t kIerReceivedData = 0x01;
inline constexpr uint8_t kIerThrEmpty = 0x02;
inline constexpr uint8_t kIerModemStatus = 0x08;
inline constexpr uint8_t kIirNoInterrupt = 0x01;
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirThrEmpty = 0x02;
inline constexpr uint8_t kIirReceivedData = 0x04;
inline constexpr uint8_t kIirCharacterTimeout = 0x0C;
inline constexpr uint8_t kIirFifosEnabled = 0xC0;
inline constexpr uint8_t kFcrEnable = 0x01;
inline constexpr uint8_t kFcrClearReceive = 0x02;
inline constexpr uint8_t kFcrClearTransmit = 0x04;

class Uart : public PortDevice, public WaitSource {
  public:
    // Starts on IRQ `irq`; `source` tells this UART from others on the same
    // IRQ line.
    Uart(uint16_t base, uint8_t irq, Pic8259Pair& pic, unsigned source);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // Claims base..base+7.
    void map();
    // The line behind the port (not owned); null for none: nothing arrives,
    // what is sent is lost and no modem line is raised.
    void connect(SerialLine* line);
    [[nodiscard]] SerialLine* line() const { return line_; }

    // A defined point: takes what the line has into the receiver, sends what
    // waits in the transmitter, and updates the IRQ line.
    void sample();

    uint8_t read_port(uint16_t port) override;
    void write_port(uint16_t port, uint8_t value) override;

    // The idle wait watches the line only while the receiver has room, so a
    // port nobody reads cannot keep the machine awake, and while the line's
    // rate lets a byte in; until then it sleeps until the next bytes are due.
    [[nodiscard]] int wait_fd() const override;
    [[nodiscard]] bool input_ready() const override;
    [[nodiscard]] int64_t due_in_ms() const override;

    [[nodiscard]] uint16_t base() const { return base_; }
    [[nodiscard]] uint8_t irq() const { return irq_; }
    [[nodiscard]] uint16_t divisor() const { return divisor_; }
    [[nodiscard]] bool fifo_enabled() const { return fifo_enabled_; }

  private:
    // A small byte queue: the 16550's 16-byte FIFOs, or a 1-byte holding
    // register while the FIFOs are off.
    class ByteFifo {
      public:
        static constexpr size_t kCapacity = 16;
        [[nodiscard]] size_t size() const { return count_; }
        [[nodiscard]] bool empty() const { return count_ == 0; }
        [[nodiscard]] uint8_t front() const { return bytes_[head_]; }
        void push(uint8_t byte);
        void pop();
        void clear() { head_ = count_ = 0; }

      private:
        std::array<uint8_t, kCapacity> bytes_{};
        size_t head_ = 0;
        size_t count_ = 0;
    };

    // Interrupt conditions that are events (cleared when served); received
    // data is a condition of the receiver itself.
    static constexpr uint8_t kPendingThrEmpty = 0x01;
    static constexpr uint8_t kPendingModemStatus = 0x02;

    [[nodiscard]] size_t fifo_capacity() const { return fifo_enabled_ ? ByteFifo::kCapacity : 1; }
    [[nodiscard]] size_t receive_room() const { return fifo_capacity() - rx_.size(); }
    // Room in the receiver and a byte due on the line's rate.
    [[nodiscard]] bool can_receive() const;

    uint8_t read_data();
    uint8_t read_interrupt_id();
    uint8_t read_line_status();
    uint8_t read_modem_status();
    void write_data(uint8_t value);
    void write_interrupt_enable(uint8_t value);
    void write_fifo_control(uint8_t value);
    void write_line_control(uint8_t value);
    void write_modem_control(uint8_t value);

    // Nothing can have reached the line or changed on it since the last
    // look for input (only a line that gives a revision can tell).
    [[nodiscard]] bool line_quiet() const;
    void take_received();
    void flush_transmitter();
    // Notes changes of the modem lines as delta bits and a pending interrupt.
    void track_modem_status();
    // The interrupt identification from the pending conditions and IER.
    [[nodiscard]] uint8_t identify() const;
    // Drives the IRQ line: a condition that IER enables, with OUT2 raised.
    void update_irq();
    // Moves the jumper to the IRQ the program has hooked, if it hooked one.
    void follow_driver_irq();

    uint16_t base_;
    uint8_t irq_;
    Pic8259Pair& pic_;
    unsigned source_;
    SerialLine* line_ = nullptr;

    uint16_t divisor_ = 12;  // 9600 bit/s
    uint8_t ier_ = 0;
    uint8_t lcr_ = 0x03;
    uint8_t mcr_ = 0;
    uint8_t scratch_ = 0;
    bool fifo_enabled_ = false;
    size_t rx_trigger_ = 1;
    ByteFifo rx_;
    ByteFifo tx_;
    uint8_t last_received_ = 0;
    uint8_t pending_ = 0;
    ModemStatus modem_{};           // as last seen
    uint8_t modem_deltas_ = 0;      // MSR bits 0-3 since the last MSR read
    uint16_t applied_divisor_ = 0;  // what the line was last told
    uint8_t applied_line_control_ = 0xFF;
    ReceivePace pace_;  // at the divisor as the latch last closed
    // When the line can say so: its revision at the last look for input,
    // the machine time before which nothing more arrives on it, and whether
    // a hang-up had been asked for then; whether the last full sample
    // tracked the modem lines.
    std::optional<uint64_t> looked_at_revision_;
    uint64_t quiet_until_us_ = 0;
    bool looked_hangup_ = false;
    bool modem_tracked_ = false;
    uint8_t driven_irq_ = 0;  // the IRQ line and level last driven onto the controller
    bool driven_high_ = false;
};

}  // namespace pc
