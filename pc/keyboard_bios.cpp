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

// Moves the keys the host has into the buffer; a full buffer beeps and
// drops the key, as the BIOS does.
void take_host_keys() {
    while (std::optional<BiosKey> key = host().poll_key()) {
        const uint16_t at = tail();
        const uint16_t after = next_slot(at);
        if (after == head()) {
            host().beep();
            continue;
        }
        mem_write16(kBdaBase + at, static_cast<uint16_t>(key->scan << 8 | key->ascii));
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
