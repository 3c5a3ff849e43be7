// A resident FOSSIL driver on INT 14h. It serves every port that has a line:
// a byte stream handed over by the BBS (a socket or pipe, which has no UART)
// from the start, and a line behind a UART from function 04h to 05h, while
// it drives that UART itself: the UART's registers then reach no line. The
// handler the vector points to carries the FOSSIL signature 1954h at offset
// 6. Functions 00h-06h and 0Fh; carrier and modem lines as the line reports
// them.
#pragma once

#include <array>
#include <cstdint>

#include "pc/host.h"
#include "pc/interrupts.h"
#include "pc/line.h"
#include "pc/uart.h"

namespace pc {

inline constexpr uint16_t kFossilSignature = 0x1954;
inline constexpr int kFossilPorts = 4;
inline constexpr size_t kFossilReceiveBufferBytes = 4096;

// Status bits of functions 00h, 01h and 03h.
inline constexpr uint8_t kFossilDataAvailable = 0x01;    // AH
inline constexpr uint8_t kFossilRoomToSend = 0x20;       // AH
inline constexpr uint8_t kFossilSendBufferEmpty = 0x40;  // AH
inline constexpr uint8_t kFossilTimeout = 0x80;          // AH
inline constexpr uint8_t kFossilAlwaysSet = 0x08;        // AL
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

    // A defined point: moves arrived bytes into the receive buffers.
    void sample();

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
        bool xon_xoff_on_transmit = false;
        bool xoff_held = false;  // the caller sent XOFF

        [[nodiscard]] int wait_fd() const override;
        [[nodiscard]] bool input_ready() const override;
        [[nodiscard]] bool full() const { return count == buffer.size(); }
        void take_received();
        [[nodiscard]] bool carrier();
        // AH (line status) and AL (modem status) of the status functions.
        [[nodiscard]] uint16_t status();
    };

    void set_rate(Port& port, Regs& r);
    void transmit(Port& port, Regs& r);
    void receive(Port& port, Regs& r);
    void initialise(Port& port, Regs& r);
    void deinitialise(Port& port);
    void set_dtr(Port& port, bool on);

    std::array<Port, kFossilPorts> ports_{};
    bool installed_ = false;
    FarPtr replaced_vector_{};
};

}  // namespace pc
