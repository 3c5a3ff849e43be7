// The far side of a COM port: what a UART or the FOSSIL driver needs from the
// line it is connected to. Host back ends (serial devices, ptys, sockets,
// pipes) and the test machine's memory line implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pc {

// The modem's side of the modem lines.
struct ModemStatus {
    bool cts = false;   // clear to send
    bool dsr = false;   // data set ready
    bool ring = false;  // ring indicator
    bool dcd = false;   // data carrier detect: a caller is connected
    friend constexpr bool operator==(ModemStatus, ModemStatus) = default;
};

// The UART's clock: a divisor of 1 gives this rate.
inline constexpr uint32_t kUartClockBitsPerSecond = 115200;

class SerialLine {
  public:
    virtual ~SerialLine() = default;

    // The program has begun to program the port; a device is opened now, so
    // that a door that never touches the port never opens its device.
    virtual void activate() {}

    // Bytes that have arrived, at most out.size() of them. Never blocks.
    [[nodiscard]] virtual size_t receive(std::span<uint8_t> out) = 0;
    // Sends one byte. False when the line cannot take it now (try again
    // later); a line without a connection swallows bytes and answers true.
    // A host line holds what it is given and sends it in batches: when its
    // buffer fills, at flush(), before its modem lines change and at finish().
    [[nodiscard]] virtual bool transmit(uint8_t byte) = 0;
    // Sends bytes as transmit() does, as many as the line takes now; how many.
    [[nodiscard]] virtual size_t transmit_some(std::span<const uint8_t> bytes) {
        size_t taken = 0;
        while (taken < bytes.size() && transmit(bytes[taken])) ++taken;
        return taken;
    }
    // The machine is about to wait or pause: sends what the line holds, as
    // much as the host takes now, and looks at the host's side of the line
    // again (input, carrier, modem lines) at the next receive and status.
    virtual void flush() {}
    // The program ends: sends what the line holds, waiting a bounded time
    // for a host that is slow to take it.
    virtual void finish() { flush(); }

    // The UART's modem control outputs.
    virtual void set_modem_control(bool dtr, bool rts) = 0;
    [[nodiscard]] virtual ModemStatus modem_status() = 0;

    // Divisor latch (of kUartClockBitsPerSecond) and line control register
    // (character size, stop bits and parity bits, DLAB clear).
    virtual void set_format(uint16_t divisor, uint8_t line_control) = 0;

    // For the idle wait: a descriptor that polls readable when receive()
    // would give bytes, or -1; and whether bytes are there already.
    [[nodiscard]] virtual int readable_fd() const = 0;
    [[nodiscard]] virtual bool has_input() const = 0;
    // For a line without a descriptor: milliseconds until bytes or a change
    // of its modem lines are due, -1 for none.
    [[nodiscard]] virtual int64_t due_in_ms() const { return -1; }
    // For a line whose input changes only when it is told so or at the times
    // due_in_ms() gives (the test machine's): a count that moves at every
    // other change, so that a device may skip looking for input until then.
    // None for a line of the host, whose input no count can see coming.
    [[nodiscard]] virtual std::optional<uint64_t> revision() const { return std::nullopt; }
};

// What the machine's devices see of a line's modem lines: its own, except
// that there is no carrier once the host asked the run to end
// (pc::hangup_requested), as when the BBS hangs up.
[[nodiscard]] ModemStatus observed_modem_status(SerialLine& line);

}  // namespace pc
