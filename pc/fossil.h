// A resident FOSSIL driver on INT 14h. It serves every port that has a line:
// a byte stream handed over by the BBS (a socket or pipe, which has no UART)
// from the start, and a line behind a UART from function 04h to 05h, while
// it drives that UART itself: the UART's registers then reach no line. The
// handler the vector points to carries the FOSSIL signature 1954h at offset
// 6. Functions 00h-06h, 0Bh, 0Fh and 19h; carrier and modem lines as the
// line reports them.
//
// Each port keeps a transmit buffer, as FOSSIL drivers do: functions 01h,
// 0Bh and 19h fill it, and only 01h waits, while it is full, for at most its
// time-out; a port whose byte timed out is stalled, and 01h then gives up at
// once until the line takes a byte again. The buffer goes
// to the line when it fills, at the machine's waits and pauses (flush()),
// when the program polls the status twice in a row (it waits for input),
// before DTR changes and when the port is released; a caller's XOFF keeps
// it until XON, except before a hang-up, when the port is released and at
// the end.
//
// As a FOSSIL's own interrupt handler would, the driver takes input and the
// modem lines from the line at the machine's defined points (sample()), when
// it hands bytes over or waits, and when the program polls the status twice;
// the status and transmit functions answer from what it saw then. Input comes
// no faster than the port's rate (ReceivePace): the one function 00h set, the
// fastest a UART makes until then.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "pc/host.h"
#include "pc/interrupts.h"
#include "pc/line.h"
#include "pc/receive_pace.h"
#include "pc/uart.h"

namespace pc {

inline constexpr uint16_t kFossilSignature = 0x1954;
inline constexpr int kFossilPorts = 4;
inline constexpr size_t kFossilReceiveBufferBytes = 4096;
inline constexpr size_t kFossilTransmitBufferBytes = 4096;

// Status bits of functions 00h, 01h and 03h.
inline constexpr uint8_t kFossilDataAvailable = 0x01;    // AH
inline constexpr uint8_t kFossilRoomToSend = 0x20;       // AH
inline constexpr uint8_t kFossilSendBufferEmpty = 0x40;  // AH
inline constexpr uint8_t kFossilTimeout = 0x80;          // AH
inline constexpr uint8_t kFossilAlwaysSet = 0x08;        // AL
inline constexpr uint8_t kFossilCts = 0x10;              // AL
inline constexpr uint8_t kFossilDsr = 0x20;              // AL
inline constexpr uint8_t kFossilRing = 0x40;             // AL
inline constexpr uint8_t kFossilCarrier = 0x80;          // AL

class FossilDriver {
  public:
    FossilDriver() = default;
    ~FossilDriver();
    FossilDriver(const FossilDriver&) = delete;
    FossilDriver& operator=(const FossilDriver&) = delete;

    // Serves FOSSIL port `port` (0-3, DX) over `line` (not owned). With
    // `uart`, the UART that serves the line otherwise, the port is served
    // only while initialised.
    void connect(int port, SerialLine* line, Uart* uart = nullptr);
    // Points INT 14h at the driver, saving the vector it replaces; the
    // destructor puts that vector back.
    void install();

    // A defined point: moves arrived bytes into the receive buffers and notes
    // the modem lines of each line.
    void sample();
    // Hands what the transmit buffers hold to the lines, as far as they take
    // it; a port held by the caller's XOFF keeps its bytes.
    void flush();
    // Hands over all of it, XOFF or not: the program ends.
    void finish();

    // The wait source of a port: watches the line while its buffer has room.
    [[nodiscard]] WaitSource* wait_source(int port) { return &ports_.at(port); }

    void service(Regs& r);

  private:
    struct Port : WaitSource {
        SerialLine* line = nullptr;      // the line while the driver serves it
        SerialLine* attached = nullptr;  // the port's line
        Uart* uart = nullptr;            // the UART it takes the line from
        std::array<uint8_t, kFossilReceiveBufferBytes> buffer{};
        size_t head = 0;
        size_t count = 0;
        std::array<uint8_t, kFossilTransmitBufferBytes> out{};
        size_t out_head = 0;
        size_t out_count = 0;
        bool xon_xoff_on_transmit = false;
        bool xoff_held = false;      // the caller sent XOFF
        bool status_polled = false;  // the last call was a status call
        bool stalled = false;        // a byte timed out; none waits until the line takes one
        uint8_t modem_register = kFossilAlwaysSet;  // AL of the status, as last noted
        ReceivePace pace;

        // Room in the buffer and a byte due on the port's rate.
        [[nodiscard]] bool can_receive() const;
        [[nodiscard]] int wait_fd() const override;
        [[nodiscard]] bool input_ready() const override;
        [[nodiscard]] int64_t due_in_ms() const override;
        [[nodiscard]] bool full() const { return count == buffer.size(); }
        [[nodiscard]] bool out_full() const { return out_count == out.size(); }
        void queue(uint8_t byte);
        // Bytes that fit in the room left.
        void queue(std::span<const uint8_t> bytes);
        // Hands the transmit buffer to the line while the line takes bytes.
        void hand_over(bool honour_xoff);
        // Input first (an XOFF may have come), then the buffer and the line.
        void flush();
        // Takes what arrived and notes the modem lines.
        void poll_line();
        [[nodiscard]] bool carrier() const { return (modem_register & kFossilCarrier) != 0; }
        // AH (line status) and AL (modem status) of the status functions.
        [[nodiscard]] uint16_t status() const {
            uint8_t line_status = 0;
            if (count > 0) line_status |= kFossilDataAvailable;
            if (!out_full()) line_status |= kFossilRoomToSend;
            if (out_count == 0) line_status |= kFossilSendBufferEmpty;
            return static_cast<uint16_t>(line_status << 8 | modem_register);
        }
        // Notes the modem lines as the line reports them now.
        void note_modem_lines();
    };

    void set_rate(Port& port, Regs& r);
    void transmit(Port& port, Regs& r);
    void transmit_no_wait(Port& port, Regs& r);
    void block_write(Port& port, Regs& r);
    void receive(Port& port, Regs& r);
    void initialise(Port& port, Regs& r);
    void deinitialise(Port& port);
    void set_dtr(Port& port, bool on);

    std::array<Port, kFossilPorts> ports_{};
    bool installed_ = false;
    FarPtr replaced_vector_{};
};

}  // namespace pc
