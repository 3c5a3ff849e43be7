#include "pc/fossil.h"

#include <algorithm>
#include <optional>

#include "pc/bios.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {
namespace {

// The driver that INT 14h reaches; the installed code looks it up here so
// that it can never call a driver that is gone.
FossilDriver* active_driver = nullptr;

// The handler's first bytes: a short jump over the signature to an IRET, the
// signature 1954h at offset 6 and the highest function served at offset 8.
constexpr uint8_t kHighestFunction = 0x19;
constexpr uint8_t kRevision = 5;
constexpr uint8_t kHandlerImage[] = {
    0xEB,
    0x07,
    0x90,
    0x90,
    0x90,
    0x90,  // jmp short +7 (to the IRET), padding
    0x54,
    0x19,  // signature
    kHighestFunction,
    0xCF,  // iret
};
static_assert(kHandlerImage[6] == (kFossilSignature & 0xFF) &&
              kHandlerImage[7] == (kFossilSignature >> 8));

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kFlowXonXoffOnTransmit = 0x01;

// Function 00h: bits 7-5 select the rate, 4-3 the parity, 2 the stop bits
// and 1-0 the character size, which map onto a UART's divisor and LCR.
constexpr uint32_t kRateOfCode[] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
constexpr uint8_t kLcrSizeAndStopBits = 0x07;
constexpr uint8_t kLcrOddParity = 0x08;
constexpr uint8_t kLcrEvenParity = 0x18;

// The driver's own time-out for a byte the line cannot take: 2160 ticks,
// about two minutes (the door's UART driver allows the same).
constexpr uint32_t kFossilTransmitTimeoutTicks = 2160;

void serve_int14(Regs& r) {
    if (active_driver != nullptr) active_driver->service(r);
}

}  // namespace

FossilDriver::~FossilDriver() {
    if (active_driver == this) active_driver = nullptr;
    if (installed_ && booted()) setvect(kIntSerial, replaced_vector_);
}

void FossilDriver::connect(int port, SerialLine* line, Uart* uart) {
    Port& p = ports_.at(port);
    p.attached = line;
    p.uart = uart;
    p.line = uart == nullptr ? line : nullptr;
    p.poll_line();
}

void FossilDriver::install() {
    active_driver = this;
    replaced_vector_ = getvect(kIntSerial);
    installed_ = true;
    // A plain function, which the interrupt dispatch calls directly.
    setvect(kIntSerial, install_code(serve_int14, kHandlerImage));
}

void FossilDriver::sample() {
    for (Port& port : ports_) port.poll_line();
}

void FossilDriver::flush() {
    for (Port& port : ports_) {
        port.poll_line();
        port.hand_over(true);
    }
}

void FossilDriver::finish() {
    for (Port& port : ports_) port.hand_over(false);
}

void FossilDriver::service(Regs& r) {
    if (r.dx >= kFossilPorts) return;
    Port& port = ports_[r.dx];
    const bool polled_before = port.status_polled;
    port.status_polled = false;
    switch (r.ah()) {
        case 0x00:
            set_rate(port, r);
            break;
        case 0x01:
            transmit(port, r);
            break;
        case 0x02:
            receive(port, r);
            break;
        case 0x03:
            // A status call after a status call: the program waits for input,
            // so what it sent goes out now.
            if (polled_before) port.flush();
            port.status_polled = true;
            r.ax = port.status();
            break;
        case 0x04:
            initialise(port, r);
            break;
        case 0x05:
            deinitialise(port);
            break;
        case 0x06:
            set_dtr(port, r.al() != 0);
            break;
        case 0x0B:
            transmit_no_wait(port, r);
            break;
        case 0x0F:
            port.xon_xoff_on_transmit = (r.al() & kFlowXonXoffOnTransmit) != 0;
            if (!port.xon_xoff_on_transmit) port.xoff_held = false;
            break;
        case 0x19:
            block_write(port, r);
            break;
        default:  // functions this driver does not serve leave the registers alone
            break;
    }
}

void FossilDriver::set_rate(Port& port, Regs& r) {
    const uint8_t code = r.al();
    if (port.line != nullptr) {
        const uint32_t rate = kRateOfCode[code >> 5];
        uint8_t line_control = code & kLcrSizeAndStopBits;
        const uint8_t parity = (code >> 3) & 0x03;
        if (parity == 1) line_control |= kLcrOddParity;
        if (parity == 3) line_control |= kLcrEvenParity;
        const auto divisor = static_cast<uint16_t>(kUartClockBitsPerSecond / rate);
        port.line->set_format(divisor, line_control);
        port.pace.set_divisor(divisor);
    }
    r.ax = port.status();
}

// Waits only while the buffer is full: until the line takes bytes again (a
// caller's XOFF among them), carrier goes or the time-out ends it, which
// stalls the port: it then drops bytes at once until the line takes one.
// The program's stay check is heard at every tick of the wait.
void FossilDriver::transmit(Port& port, Regs& r) {
    std::optional<uint32_t> start_ticks;  // taken once the buffer is found full
    uint32_t last_tick = bios_ticks();
    while (port.carrier()) {
        if (port.out_full()) {
            port.poll_line();
            port.hand_over(true);
        }
        if (!port.out_full()) {
            port.queue(r.al());
            r.ax = port.status();
            return;
        }
        const uint32_t now = bios_ticks();
        if (!start_ticks) start_ticks = now;
        if (port.stalled || now - *start_ticks >= kFossilTransmitTimeoutTicks) {
            port.stalled = true;
            check_stay(true);
            break;
        }
        if (now != last_tick) {
            last_tick = now;
            check_stay();
        }
        delay_ms(1);  // the machine flushes the lines while it pauses
    }
    r.ax = static_cast<uint16_t>(port.status() | (kFossilTimeout << 8));
}

// AX = 1 when the byte was queued, 0 when the buffer is full or carrier gone.
void FossilDriver::transmit_no_wait(Port& port, Regs& r) {
    if (port.out_full()) port.hand_over(true);
    const bool queued = port.carrier() && !port.out_full();
    if (queued) port.queue(r.al());
    r.ax = queued ? 1 : 0;
}

// CX bytes at ES:DI, as many as the buffer has room for; AX = how many.
void FossilDriver::block_write(Port& port, Regs& r) {
    if (port.out_full()) port.hand_over(true);
    size_t taken = 0;
    if (port.carrier()) {
        taken = std::min<size_t>(r.cx, port.out.size() - port.out_count);
        port.queue(memory_span(r.es, r.di, taken));
    }
    r.ax = static_cast<uint16_t>(taken);
}

void FossilDriver::receive(Port& port, Regs& r) {
    for (;;) {
        port.poll_line();
        if (port.count > 0) {
            r.ax = port.buffer[port.head];
            port.head = (port.head + 1) % port.buffer.size();
            --port.count;
            return;
        }
        if (!port.carrier()) {
            r.ax = kFossilTimeout << 8;  // nothing will come
            return;
        }
        idle_wait();
    }
}

void FossilDriver::initialise(Port& port, Regs& r) {
    if (port.attached == nullptr) return;  // not a port of this driver: no signature
    if (port.uart != nullptr) port.uart->connect(nullptr);
    port.line = port.attached;
    port.line->activate();
    set_dtr(port, true);
    port.poll_line();
    r.ax = kFossilSignature;
    r.set_bl(kHighestFunction);
    r.set_bh(kRevision);
}

// The program is done with the port: all that waits goes out, XOFF or not;
// DTR stays as it is; a line taken from a UART goes back to it.
void FossilDriver::deinitialise(Port& port) {
    if (port.line == nullptr) return;
    port.hand_over(false);
    port.line->flush();
    if (port.uart == nullptr) return;
    port.line = nullptr;
    port.uart->connect(port.attached);
}

// What waits goes out first; before a hang-up all of it, XOFF or not.
void FossilDriver::set_dtr(Port& port, bool on) {
    if (port.line == nullptr) return;
    port.hand_over(on);
    port.line->set_modem_control(on, true);
    port.poll_line();
}

bool FossilDriver::Port::can_receive() const {
    return line != nullptr && !full() && pace.allowed(host().monotonic_us(), 1) > 0;
}

int FossilDriver::Port::wait_fd() const {
    return can_receive() ? line->readable_fd() : -1;
}

bool FossilDriver::Port::input_ready() const {
    return count > 0 || (can_receive() && line->has_input());
}

int64_t FossilDriver::Port::due_in_ms() const {
    if (line == nullptr) return -1;
    return paced_due_in_ms(*line, pace, !full(), host().monotonic_us());
}

void FossilDriver::Port::queue(uint8_t byte) {
    out[(out_head + out_count) % out.size()] = byte;
    ++out_count;
}

// The bytes up to the end of the ring, then those from its start.
void FossilDriver::Port::queue(std::span<const uint8_t> bytes) {
    const size_t tail = (out_head + out_count) % out.size();
    const size_t first = std::min(bytes.size(), out.size() - tail);
    std::copy_n(bytes.begin(), first, out.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end(), out.begin());
    out_count += bytes.size();
}

void FossilDriver::Port::hand_over(bool honour_xoff) {
    if (line == nullptr || (honour_xoff && xoff_held)) return;
    while (out_count > 0) {
        // The bytes up to the end of the ring, then those from its start.
        const size_t run = std::min(out_count, out.size() - out_head);
        const size_t taken = line->transmit_some(std::span(out.data() + out_head, run));
        out_head = (out_head + taken) % out.size();
        out_count -= taken;
        if (taken > 0) stalled = false;
        if (taken < run) break;  // the line takes no more now
    }
    note_modem_lines();  // sending may have found the caller gone
}

void FossilDriver::Port::flush() {
    if (line == nullptr) return;
    poll_line();
    hand_over(true);
    line->flush();
}

void FossilDriver::Port::poll_line() {
    note_modem_lines();
    if (line == nullptr) return;
    std::array<uint8_t, 256> arrived;  // filled by receive() before it is read
    const uint64_t now_us = host().monotonic_us();
    while (!full()) {
        const size_t room = pace.allowed(now_us, std::min(arrived.size(), buffer.size() - count));
        const size_t got = room == 0 ? 0 : line->receive(std::span<uint8_t>(arrived.data(), room));
        pace.took(now_us, got);
        if (got == 0) return;
        for (size_t i = 0; i < got; ++i) {
            const uint8_t byte = arrived[i];
            if (xon_xoff_on_transmit && (byte == kXon || byte == kXoff)) {
                xoff_held = byte == kXoff;
                continue;
            }
            buffer[(head + count) % buffer.size()] = byte;
            ++count;
        }
    }
}

void FossilDriver::Port::note_modem_lines() {
    const ModemStatus m = line != nullptr ? observed_modem_status(*line) : ModemStatus{};
    modem_register = kFossilAlwaysSet;
    if (m.dcd) modem_register |= kFossilCarrier;
    if (m.cts) modem_register |= kFossilCts;
    if (m.dsr) modem_register |= kFossilDsr;
    if (m.ring) modem_register |= kFossilRing;
}

}  // namespace pc
