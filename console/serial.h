// The serial port driver: the UART with its own receive interrupt handler and
// ring, or a resident FOSSIL driver on INT 14h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/memory.h"

inline constexpr uint16_t kRxRingSize = 1024;
// Receive flow control on the UART: RTS drops once the ring has this much
// room or less (more than the UART's FIFO holds, so nothing that is already
// on its way is lost), and rises again once it has this much.
inline constexpr uint16_t kRxHoldRoom = 64;
inline constexpr uint16_t kRxResumeRoom = kRxRingSize / 2;

// The caller's line as the door runtime records it. The driver reads it and
// writes two fields: baud (0 for a port outside 1-4) and fossil (detection).
// The runtime's session record is one of these and points com_line at itself;
// until then com_line points at a record of a local caller.
struct ComLine {
    int32_t baud = 0;  // 0 = local caller
    int16_t irq = 0;   // 0 = the port's standard IRQ
    int16_t fossil = 0;
    uint16_t com_port = 0;
};
extern ComLine* com_line;

// True while the line record is a local caller's (baud 0): no port to drive.
[[nodiscard]] inline bool com_local() {
    return com_line->baud == 0;
}

struct ComPort {
    uint16_t base = 0;
    uint16_t vector = 0;
    uint16_t pic_port = 0;
    uint16_t pic_mask = 0;
    uint16_t slave_pic = 0;
    pc::FarPtr old_vector;
    uint8_t rx_buf[kRxRingSize] = {};
    volatile uint16_t rx_head = 0;  // written only by com_isr
    volatile uint16_t rx_tail = 0;  // written only by com_getc
    uint16_t cts_flow = 1;
    uint16_t xon_flow = 1;
    volatile uint16_t xoff_held = 0;
    uint16_t port_open = 0;
    uint16_t tx_stalled = 0;        // a byte's budget ran out: bytes are dropped until one goes
    volatile uint16_t rx_held = 0;  // RTS is down: the ring is nearly full
};
extern ComPort com_state;

int com_detect_fossil();
void com_open(int port);
void com_close();
void com_set_params(int32_t rate, int data_bits, int parity, int stop_bits);
void com_set_baud(int32_t rate);
void com_set_line(int data_bits, int parity, int stop_bits);
void com_set_fifo(int trigger);
[[nodiscard]] int com_getc();
void com_putc(int ch);
// Sends `length` bytes while carrier holds: through the FOSSIL in blocks
// (a block that cannot go within the driver's time-out is dropped), on the
// UART com_putc per byte.
void com_write(const uint8_t* bytes, size_t length);
[[nodiscard]] int com_ready();
[[nodiscard]] int com_carrier();
void com_set_dtr(int on);
void com_isr();
