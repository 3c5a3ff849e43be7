// INT 16h: the keyboard BIOS with its buffer in the BIOS data area, filled
// from the host's keyboard.
#include "pc/bios.h"
#include "pc/machine.h"
#include "pc/machine_internal.h"

namespace pc::detail {
namespace {

uint16_t next_slot(uint16_t offset) {
    offset = static_cast<uint16_t>(offset + 2);
    return offset >= kKbdBufferEnd ? kKbdBufferStart : offset;
}

uint16_t head() {
    return mem_read16(kBdaKbdHead);
}
uint16_t tail() {
    return mem_read16(kBdaKbdTail);
}
bool buffer_empty() {
    return head() == tail();
}

// Moves the keys the host has into the buffer while it has room. Keys typed
// or pasted faster than the program reads them stay with the host (which
// keeps a bounded queue of its own) and follow in order as the program
// makes room; the program still sees the BIOS's fifteen-key buffer.
void take_host_keys() {
    for (uint16_t after = next_slot(tail()); after != head(); after = next_slot(tail())) {
        const std::optional<BiosKey> key = host().poll_key();
        if (!key) return;
        mem_write16(kBdaBase + tail(), static_cast<uint16_t>(key->scan << 8 | key->ascii));
        mem_write16(kBdaKbdTail, after);
    }
}

void keyboard_service(Regs& r) {
    switch (r.ah()) {
        case 0x00:
        case 0x10:
            take_host_keys();
            while (buffer_empty()) {
                idle_wait();
                take_host_keys();
            }
            r.ax = mem_read16(kBdaBase + head());
            mem_write16(kBdaKbdHead, next_slot(head()));
            take_host_keys();  // the slot just freed takes the next key waiting
            break;
        case 0x01:
        case 0x11:
            flush_serial_output();  // a program that polls waits for input
            take_host_keys();
            r.zero = buffer_empty();
            if (!r.zero) r.ax = mem_read16(kBdaBase + head());
            break;
        default:
            break;
    }
}

}  // namespace

void install_keyboard_bios() {
    setvect(kIntKeyboard, install_code(keyboard_service));
}

}  // namespace pc::detail
