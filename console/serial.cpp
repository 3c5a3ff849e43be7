// The serial port driver. Directly on the UART: a receive interrupt handler
// that fills a 1024-byte ring (holding the caller back with RTS while it is
// nearly full), polled transmission with CTS and XON/XOFF flow
// control and a tick budget per byte (a line that lets one run out is
// stalled and drops bytes at once until it takes one again). With a FOSSIL driver resident, every
// operation is an INT 14h call instead. A local caller (baud 0) touches
// neither.
#include "console/serial.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "pc/bios.h"
#include "pc/console_io.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/ports.h"

ComPort com_state;

namespace {
ComLine unlinked_line;
}  // namespace
ComLine* com_line = &unlinked_line;

namespace {

// UART registers, offsets from the base port.
constexpr uint16_t kReceiveBuffer = 0;
constexpr uint16_t kTransmitHolding = 0;
constexpr uint16_t kDivisorLow = 0;
constexpr uint16_t kInterruptEnable = 1;
constexpr uint16_t kDivisorHigh = 1;
constexpr uint16_t kInterruptId = 2;
constexpr uint16_t kFifoControl = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrDtrRtsOut2 = kMcrDtr | kMcrRts | kMcrOut2;  // 0Bh
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrThrEmpty = 0x20;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDcd = 0x80;
constexpr uint8_t kIerReceivedData = 0x01;
constexpr uint8_t kIirSourceMask = 0x07;
constexpr uint8_t kIirReceivedData = 0x04;  // also the 16550's character time-out

constexpr uint16_t kMasterPic = 0x20;
constexpr uint16_t kSlavePic = 0xA0;
constexpr uint8_t kEndOfInterrupt = 0x20;

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

constexpr int32_t kUartClock = 115200;
constexpr uint16_t kUartTransmitBudgetTicks = 2160;  // per byte on the UART, about 119 seconds

// INT 14h FOSSIL functions and their bits.
constexpr uint8_t kFossilSetRate = 0x00;
constexpr uint8_t kFossilTransmit = 0x01;
constexpr uint8_t kFossilReceive = 0x02;
constexpr uint8_t kFossilStatus = 0x03;
constexpr uint8_t kFossilInit = 0x04;
constexpr uint8_t kFossilDeinit = 0x05;
constexpr uint8_t kFossilDtr = 0x06;
constexpr uint8_t kFossilFlowControl = 0x0F;
constexpr uint8_t kFossilBlockWrite = 0x19;
constexpr uint8_t kFossilXonXoffAndCtsRts = 0x03;
constexpr uint8_t kFossilDataAvailable = 0x01;  // AH
constexpr uint8_t kFossilError = 0x80;          // AH
constexpr uint8_t kFossilCarrier = 0x80;        // AL
constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kFossilSignatureOffset = 6;

// Where a block for function 19h is placed in the program's data segment
// (above the DOS wrappers' texts), and how much of it goes per call.
constexpr uint16_t kBlockOffset = 0x1000;
constexpr size_t kBlockBytes = 1024;

struct PortEntry {
    uint16_t base;
    uint8_t irq;
    uint8_t vector;
};
constexpr PortEntry kPortTable[] = {
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
};

// FOSSIL function 00h codes, each for 8 data bits, no parity, 1 stop bit.
struct FossilRate {
    int32_t rate;
    uint8_t code;
};
constexpr FossilRate kFossilRates[] = {
    {300, 0x43},  {1200, 0x83},  {2400, 0xA3},  {4800, 0xC3},
    {9600, 0xE3}, {19200, 0x03}, {38400, 0x23},
};

bool using_fossil() {
    return com_line->fossil != 0;
}

uint16_t uart(uint16_t offset) {
    return static_cast<uint16_t>(com_state.base + offset);
}

pc::Regs fossil_call_on(uint16_t port, uint8_t function, uint8_t al) {
    pc::Regs r;
    r.set_ah(function);
    r.set_al(al);
    r.dx = port;
    pc::intr(pc::kIntSerial, r);
    return r;
}

pc::Regs fossil_call(uint8_t function, uint8_t al = 0) {
    return fossil_call_on(static_cast<uint16_t>(com_line->com_port - 1), function, al);
}

// DOS INT 21h functions 35h and 25h.
pc::FarPtr dos_getvect(uint8_t vector) {
    pc::Regs r;
    r.set_ah(0x35);
    r.set_al(vector);
    pc::intr(pc::kIntDos, r);
    return pc::FarPtr{r.es, r.bx};
}

void dos_setvect(uint8_t vector, pc::FarPtr handler) {
    pc::Regs r;
    r.set_ah(0x25);
    r.set_al(vector);
    r.ds = handler.segment;
    r.dx = handler.offset;
    pc::intr(pc::kIntDos, r);
}

uint16_t tick_count() {
    return pc::peekw(pc::kBiosDataSegment, pc::kBdaTickCount);
}

// The transmit budget: one tick is used up each time the tick counter has
// changed since the last look, and at each tick the program's stay check is
// heard. False once it is spent.
struct TickBudget {
    uint16_t last_tick = tick_count();
    uint16_t ticks_left = kUartTransmitBudgetTicks;

    bool spend() {
        const uint16_t now = tick_count();
        if (now != last_tick) {
            last_tick = now;
            --ticks_left;
            pc::check_stay();
        }
        return ticks_left > 0;
    }
};

bool carrier_present() {
    return (pc::inp(uart(kModemStatus)) & kMsrDcd) != 0;
}

// Waits for a modem status or line status bit while carrier lasts, drawing
// on the budget. The processor is given away between looks, so the wait
// costs no CPU.
bool wait_for_bit(uint16_t reg, uint8_t bit, TickBudget& budget) {
    while ((pc::inp(uart(reg)) & bit) == 0) {
        if (!carrier_present() || !budget.spend()) return false;
        pc::delay_ms(1);
    }
    return true;
}

// Held by the caller's XOFF until XON, any other byte or loss of carrier,
// drawing on the same budget.
bool wait_for_xon(TickBudget& budget) {
    while (com_state.xoff_held && carrier_present()) {
        if (!budget.spend()) return false;
        pc::idle_wait();
    }
    return true;
}

// Whether the transmitter would take a byte now, without waiting.
bool ready_to_send() {
    if (com_state.cts_flow && (pc::inp(uart(kModemStatus)) & kMsrCts) == 0) return false;
    if (com_state.xon_flow && com_state.xoff_held) return false;
    return (pc::inp(uart(kLineStatus)) & kLsrThrEmpty) != 0;
}

// Waits for the transmitter as the flow control asks: false when the byte
// must be dropped (the budget ran out, which stalls the line, or carrier went).
bool wait_to_send() {
    TickBudget budget;
    const bool ready = (!com_state.cts_flow || wait_for_bit(kModemStatus, kMsrCts, budget)) &&
                       (!com_state.xon_flow || wait_for_xon(budget)) &&
                       wait_for_bit(kLineStatus, kLsrThrEmpty, budget);
    if (budget.ticks_left == 0) com_state.tx_stalled = 1;
    return ready;
}

uint16_t ring_room() {
    return static_cast<uint16_t>((com_state.rx_tail + kRxRingSize - com_state.rx_head - 1) %
                                 kRxRingSize);
}

// RTS is the receive flow control: the modem (on the host, the line) keeps
// what the caller sends while it is down. The handler drops it whenever it
// leaves the ring nearly full, also after the main line raised it again
// meanwhile; com_getc raises it once half the ring is free. The main line
// changes the modem control register with interrupts disabled, so that the
// handler cannot drop RTS between its read and its write.
void hold_receiver() {
    com_state.rx_held = 1;
    const uint8_t control = pc::inp(uart(kModemControl));
    if ((control & kMcrRts) != 0)
        pc::outp(uart(kModemControl), static_cast<uint8_t>(control & ~kMcrRts));
}

void release_receiver() {
    pc::disable();
    com_state.rx_held = 0;
    pc::outp(uart(kModemControl), static_cast<uint8_t>(pc::inp(uart(kModemControl)) | kMcrRts));
    pc::enable();
}

// A line that ignores RTS can still fill the ring.
void store_received(uint8_t byte) {
    const uint16_t next = static_cast<uint16_t>((com_state.rx_head + 1) % kRxRingSize);
    // A full ring keeps the 1023 bytes that wait and drops the new one:
    // advancing onto rx_tail would make the ring look empty.
    if (next == com_state.rx_tail) return;
    com_state.rx_buf[com_state.rx_head] = byte;
    com_state.rx_head = next;
}

// A remote caller on a port outside 1-4 has no line to be reached on; the
// door then runs as for a local caller rather than fail on every byte.
void serve_locally(int port) {
    pc::con_printf("\xFE Serial port %d is not 1-4: the caller is served as a local caller.\n",
                   port);
    com_line->baud = 0;
}

void open_fossil(int port) {
    pc::Regs init;
    init.set_ah(kFossilInit);
    init.dx = static_cast<uint16_t>(port - 1);
    init.bx = 0;
    pc::intr(pc::kIntSerial, init);
    (void)fossil_call_on(static_cast<uint16_t>(port - 1), kFossilFlowControl,
                         kFossilXonXoffAndCtsRts);
    com_state.port_open = 1;
}

void open_uart(int port) {
    const PortEntry& entry = kPortTable[port - 1];
    int irq = com_line->irq;
    com_state.slave_pic = irq > 7 ? 1 : 0;
    com_state.pic_port = com_state.slave_pic ? kSlavePic : kMasterPic;
    com_state.base = entry.base;
    if (irq == 0) {
        irq = entry.irq;
        com_state.vector = entry.vector;
    } else {
        com_state.vector = static_cast<uint16_t>(irq < 8 ? irq + 8 : irq + 0x68);
    }
    com_state.pic_mask = static_cast<uint16_t>(1u << (irq % 8));

    (void)pc::inp(uart(kReceiveBuffer));  // clears stale conditions
    (void)pc::inp(uart(kInterruptId));

    pc::disable();
    com_state.old_vector = dos_getvect(static_cast<uint8_t>(com_state.vector));
    dos_setvect(static_cast<uint8_t>(com_state.vector), pc::code_address(com_isr));
    com_state.rx_head = 0;
    com_state.rx_tail = 0;
    com_state.rx_held = 0;
    pc::outp(uart(kModemControl),
             static_cast<uint8_t>(pc::inp(uart(kModemControl)) | kMcrDtrRtsOut2));
    pc::outp(uart(kInterruptEnable), kIerReceivedData);
    const uint16_t mask_port = static_cast<uint16_t>(com_state.pic_port + 1);
    pc::outp(mask_port, static_cast<uint8_t>(pc::inp(mask_port) & ~com_state.pic_mask));
    pc::enable();

    com_set_fifo(14);
    com_state.port_open = 1;
}

void close_uart() {
    com_state.port_open = 0;
    com_set_fifo(0);

    pc::disable();
    const uint16_t mask_port = static_cast<uint16_t>(com_state.pic_port + 1);
    pc::outp(mask_port, static_cast<uint8_t>(pc::inp(mask_port) | com_state.pic_mask));
    pc::outp(uart(kInterruptEnable), 0);
    pc::outp(uart(kModemControl), static_cast<uint8_t>(pc::inp(uart(kModemControl)) & ~kMcrOut2));
    dos_setvect(static_cast<uint8_t>(com_state.vector), com_state.old_vector);
    pc::enable();

    // RTS off; DTR stays, so that closing the port never hangs up the caller.
    pc::outp(uart(kModemControl), static_cast<uint8_t>(pc::inp(uart(kModemControl)) & ~kMcrRts));
}

// Function 19h takes what fits in the driver's buffer; when nothing fits,
// 01h with the next byte waits for room with the driver's time-out. A byte
// that times out (or finds carrier gone) ends the block: the rest is dropped.
void fossil_write(const uint8_t* bytes, size_t length) {
    const std::span<uint8_t> block =
        pc::memory_span(pc::kProgramDataSegment, kBlockOffset, kBlockBytes);
    while (length > 0) {
        const size_t chunk = std::min(length, kBlockBytes);
        std::memcpy(block.data(), bytes, chunk);
        size_t sent = 0;
        while (sent < chunk) {
            pc::Regs r;
            r.set_ah(kFossilBlockWrite);
            r.cx = static_cast<uint16_t>(chunk - sent);
            r.dx = static_cast<uint16_t>(com_line->com_port - 1);
            r.es = pc::kProgramDataSegment;
            r.di = static_cast<uint16_t>(kBlockOffset + sent);
            pc::intr(pc::kIntSerial, r);
            sent += r.ax;
            if (r.ax != 0 || sent == chunk) continue;
            if ((fossil_call(kFossilTransmit, block[sent]).ah() & kFossilError) != 0) return;
            ++sent;
        }
        bytes += chunk;
        length -= chunk;
    }
}

}  // namespace

int com_detect_fossil() {
    const pc::FarPtr handler = dos_getvect(pc::kIntSerial);
    const uint16_t word =
        pc::peekw(handler.segment, static_cast<uint16_t>(handler.offset + kFossilSignatureOffset));
    com_line->fossil = word == kFossilSignature ? 1 : 0;
    return com_line->fossil;
}

void com_open(int port) {
    if (com_state.port_open) return;
    if (port < 1 || port > 4) {
        if (!com_local()) serve_locally(port);
        return;
    }
    if (using_fossil()) {
        open_fossil(port);
    } else {
        open_uart(port);
    }
}

void com_close() {
    if (!com_state.port_open) return;
    if (using_fossil()) {
        com_state.port_open = 0;
        (void)fossil_call(kFossilDeinit);
    } else {
        close_uart();
    }
}

void com_set_params(int32_t rate, int data_bits, int parity, int stop_bits) {
    if (!com_state.port_open) return;
    com_set_baud(rate);
    com_set_line(data_bits, parity, stop_bits);
}

void com_set_baud(int32_t rate) {
    if (rate <= 0) return;  // 0 keeps the rate; a negative one is no rate at all
    if (using_fossil()) {
        for (const FossilRate& entry : kFossilRates) {
            if (entry.rate == rate) {
                (void)fossil_call(kFossilSetRate, entry.code);
                return;
            }
        }
        return;  // not in the table: the FOSSIL keeps its rate
    }
    // The integer quotient rounds a rate the UART cannot make up to the next
    // one it can; above 115200 the fastest, divisor 1, is the nearest.
    const int32_t quotient = rate > kUartClock ? 1 : kUartClock / rate;
    const auto divisor = static_cast<uint16_t>(quotient);
    pc::disable();
    const uint8_t line_control = pc::inp(uart(kLineControl));
    pc::outp(uart(kLineControl), static_cast<uint8_t>(line_control | kLcrDlab));
    pc::outp(uart(kDivisorLow), static_cast<uint8_t>(divisor & 0xFF));
    pc::outp(uart(kDivisorHigh), static_cast<uint8_t>(divisor >> 8));
    pc::outp(uart(kLineControl), line_control);
    pc::enable();
}

void com_set_line(int data_bits, int parity, int stop_bits) {
    if (using_fossil()) return;
    if (data_bits < 5 || data_bits > 8 || parity < 0 || parity > 2 || stop_bits < 1 ||
        stop_bits > 2) {
        return;
    }
    int value = data_bits - 5;
    if (stop_bits == 2) value += 0x04;
    if (parity == 1) value += 0x18;  // even
    if (parity == 2) value += 0x08;  // odd
    pc::disable();
    pc::outp(uart(kLineControl), static_cast<uint8_t>(value));
    pc::enable();
}

void com_set_fifo(int trigger) {
    if (using_fossil()) return;
    uint8_t value = 0x00;
    switch (trigger) {
        case 1:
            value = 0x01;
            break;
        case 4:
            value = 0x41;
            break;
        case 8:
            value = 0x81;
            break;
        case 14:
            value = 0xC1;
            break;
        default:
            break;  // FIFO off
    }
    pc::outp(uart(kFifoControl), value);
}

int com_getc() {
    if (com_local()) return 0;
    if (using_fossil()) {
        const pc::Regs r = fossil_call(kFossilReceive);
        return (r.ah() & kFossilError) != 0 ? 0 : r.al();
    }
    const uint16_t tail = com_state.rx_tail;
    if (tail == com_state.rx_head) return -1;
    const uint8_t byte = com_state.rx_buf[tail];
    com_state.rx_tail = static_cast<uint16_t>((tail + 1) % kRxRingSize);
    if (com_state.rx_held != 0 && ring_room() >= kRxResumeRoom) release_receiver();
    return byte;
}

void com_putc(int ch) {
    if (com_local()) return;
    const auto byte = static_cast<uint8_t>(ch);
    if (using_fossil()) {
        (void)fossil_call(kFossilTransmit, byte);
        return;
    }
    // DTR, RTS and OUT2 are raised again before every byte; RTS not while
    // the ring holds the caller back.
    pc::disable();
    const uint8_t raised =
        com_state.rx_held != 0 ? static_cast<uint8_t>(kMcrDtrRtsOut2 & ~kMcrRts) : kMcrDtrRtsOut2;
    pc::outp(uart(kModemControl), static_cast<uint8_t>(pc::inp(uart(kModemControl)) | raised));
    pc::enable();
    // A stalled line drops bytes at once until it takes one again: one
    // stalled caller costs one budget, not one per byte.
    if (com_state.tx_stalled != 0 && !ready_to_send()) {
        pc::check_stay(true);
        return;
    }
    com_state.tx_stalled = 0;
    if (!wait_to_send()) {
        if (com_state.tx_stalled != 0) pc::check_stay(true);
        return;
    }
    pc::disable();
    pc::outp(uart(kTransmitHolding), byte);
    pc::enable();
}

void com_write(const uint8_t* bytes, size_t length) {
    if (com_local()) return;
    if (using_fossil()) {
        fossil_write(bytes, length);
        return;
    }
    for (size_t i = 0; i < length && com_carrier(); ++i) com_putc(bytes[i]);
}

int com_ready() {
    if (com_local()) return 0;
    if (using_fossil())
        return (fossil_call(kFossilStatus).ah() & kFossilDataAvailable) != 0 ? 1 : 0;
    return com_state.rx_tail != com_state.rx_head ? 1 : 0;
}

int com_carrier() {
    if (com_local()) return 1;
    if (using_fossil()) return (fossil_call(kFossilStatus).al() & kFossilCarrier) != 0 ? 1 : 0;
    return carrier_present() ? 1 : 0;
}

void com_set_dtr(int on) {
    if (com_local()) return;
    if (using_fossil()) {
        (void)fossil_call(kFossilDtr, static_cast<uint8_t>(on != 0 ? 1 : 0));
        return;
    }
    const uint8_t control = pc::inp(uart(kModemControl));
    pc::outp(uart(kModemControl),
             static_cast<uint8_t>(on != 0 ? (control | kMcrDtr) : (control & ~kMcrDtr)));
}

void com_isr() {
    if ((pc::inp(uart(kInterruptId)) & kIirSourceMask) == kIirReceivedData) {
        do {
            const uint8_t byte = pc::inp(uart(kReceiveBuffer));
            if (com_state.xon_flow && byte == kXoff) {
                com_state.xoff_held = 1;
            } else if (com_state.xon_flow && byte == kXon) {
                com_state.xoff_held = 0;
            } else {
                com_state.xoff_held = 0;
                store_received(byte);
            }
        } while ((pc::inp(uart(kLineStatus)) & kLsrDataReady) != 0);
        if (ring_room() <= kRxHoldRoom) hold_receiver();
    }
    if (com_state.slave_pic) pc::outp(kSlavePic, kEndOfInterrupt);
    pc::outp(kMasterPic, kEndOfInterrupt);
}
