// The interrupt side of the CPU: the interrupt flag, the vector table at
// 0000:0000, software interrupts with a register block, and the delivery of
// hardware interrupts at defined points.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "pc/memory.h"

namespace pc {

// The register block of a software interrupt, as DOS compilers' REGS/SREGS.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint16_t si = 0, di = 0;
    uint16_t ds = 0, es = 0;
    bool carry = false;  // CF on return
    bool zero = false;   // ZF on return

    [[nodiscard]] uint8_t al() const { return static_cast<uint8_t>(ax); }
    [[nodiscard]] uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    [[nodiscard]] uint8_t bl() const { return static_cast<uint8_t>(bx); }
    [[nodiscard]] uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
    [[nodiscard]] uint8_t cl() const { return static_cast<uint8_t>(cx); }
    [[nodiscard]] uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    [[nodiscard]] uint8_t dl() const { return static_cast<uint8_t>(dx); }
    [[nodiscard]] uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
};

// Code that an interrupt vector can point to. Software interrupts pass their
// register block; hardware interrupt handlers ignore it.
using InterruptService = std::function<void(Regs&)>;

// Places a service in the machine's code area and returns its far address.
// `image` is copied to that address, for callers that look at the bytes of a
// handler (the FOSSIL signature at offset 6). Addresses stay valid until the
// next boot.
FarPtr install_code(InterruptService service, std::span<const uint8_t> image = {});

// The far address of a program's own interrupt handler (one address per
// function, the same on every call), as taking the address of an interrupt
// function gives it under DOS.
FarPtr code_address(void (*handler)());

// True for an address code_address gave: a handler of the program's own.
[[nodiscard]] bool is_program_code(FarPtr address);

[[nodiscard]] FarPtr getvect(uint8_t vector);
void setvect(uint8_t vector, FarPtr handler);

// Raises a software interrupt: runs the code that the vector points to.
// A vector that points nowhere known behaves as a bare IRET.
void intr(uint8_t vector, Regs& regs);

// The CPU interrupt flag.
void disable();
void enable();
[[nodiscard]] bool interrupts_enabled();

// Source of hardware interrupts (the 8259 pair). `acknowledge` returns the
// vector of the highest-priority request that is raised and unmasked and
// marks it in service, or nothing.
class InterruptController {
  public:
    virtual ~InterruptController() = default;
    virtual std::optional<uint8_t> acknowledge() = 0;
};
void set_interrupt_controller(InterruptController* controller);

// A defined point: when interrupts are enabled and not already inside a
// hardware handler, runs the handlers of every pending request. Called by
// inp/outp, enable() and the idle wait.
void deliver_interrupts();

}  // namespace pc
