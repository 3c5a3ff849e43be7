#include "pc/interrupts.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "pc/machine_internal.h"

namespace pc {
namespace {

// Services live in the ROM area; a program's own handlers in a code segment
// of their own. Each gets a 16-byte slot at least.
constexpr uint16_t kServiceSegment = 0xF000;
constexpr uint16_t kProgramCodeSegment = 0x1000;
constexpr uint16_t kSlotBytes = 16;

// A hardware handler that never acknowledges its controller could be
// re-entered for ever at one defined point; this bounds one delivery.
constexpr int kMaxDeliveriesPerPoint = 64;

// The service a vector last led to, so that a repeated call (the video BIOS
// once per character) skips the look-up.
struct VectorCache {
    uint32_t linear = 0;
    InterruptService* service = nullptr;
    void (*function)(Regs&) = nullptr;  // the service when it is a plain function
};

struct InterruptState {
    std::map<uint32_t, InterruptService> code;  // by linear address; never erased
    std::array<VectorCache, 256> vector_cache{};
    std::unordered_map<void (*)(), FarPtr> program_handlers;
    uint32_t next_service_offset = 0;
    uint32_t next_program_offset = 0;
    bool interrupt_flag = true;
    bool in_hardware_interrupt = false;
    InterruptController* controller = nullptr;
};

InterruptState state;

FarPtr allocate(uint16_t segment, uint32_t& next_offset, size_t bytes) {
    const uint32_t slot = (static_cast<uint32_t>(bytes) + kSlotBytes - 1) / kSlotBytes * kSlotBytes;
    if (next_offset + slot > 0x10000) {
        std::fprintf(stderr, "machine: code area of segment %04X is full\n", segment);
        std::abort();
    }
    FarPtr where{segment, static_cast<uint16_t>(next_offset)};
    next_offset += slot;
    return where;
}

InterruptService* code_at(FarPtr address) {
    auto found = state.code.find(address.linear());
    return found != state.code.end() ? &found->second : nullptr;
}

// Out of line, so that a call through a cached vector saves no registers for it.
[[gnu::noinline]] void look_up_service(VectorCache& cached, FarPtr address) {
    cached.service = code_at(address);
    cached.linear = address.linear();
    cached.function = nullptr;
    if (cached.service == nullptr) return;
    void (*const* plain)(Regs&) = cached.service->target<void (*)(Regs&)>();
    if (plain != nullptr) cached.function = *plain;
}

void run_code(FarPtr address, Regs& regs) {
    if (InterruptService* service = code_at(address)) (*service)(regs);
}

}  // namespace

FarPtr install_code(InterruptService service, std::span<const uint8_t> image) {
    const size_t bytes = image.empty() ? kSlotBytes : image.size();
    FarPtr where = allocate(kServiceSegment, state.next_service_offset, bytes);
    for (size_t i = 0; i < image.size(); ++i) {
        detail::mem_write8(where.linear() + static_cast<uint32_t>(i), image[i]);
    }
    state.code[where.linear()] = std::move(service);
    return where;
}

FarPtr code_address(void (*handler)()) {
    auto found = state.program_handlers.find(handler);
    if (found != state.program_handlers.end()) return found->second;
    FarPtr where = allocate(kProgramCodeSegment, state.next_program_offset, kSlotBytes);
    state.code[where.linear()] = [handler](Regs&) { handler(); };
    state.program_handlers[handler] = where;
    return where;
}

bool is_program_code(FarPtr address) {
    return address.segment == kProgramCodeSegment && code_at(address) != nullptr;
}

FarPtr getvect(uint8_t vector) {
    const uint32_t entry = static_cast<uint32_t>(vector) * 4;
    return FarPtr{detail::mem_read16(entry + 2), detail::mem_read16(entry)};
}

void setvect(uint8_t vector, FarPtr handler) {
    const uint32_t entry = static_cast<uint32_t>(vector) * 4;
    detail::mem_write16(entry, handler.offset);
    detail::mem_write16(entry + 2, handler.segment);
}

void intr(uint8_t vector, Regs& regs) {
    const FarPtr address = getvect(vector);
    VectorCache& cached = state.vector_cache[vector];
    if (cached.service == nullptr || cached.linear != address.linear()) {
        look_up_service(cached, address);
        if (cached.service == nullptr) return;
    }
    if (cached.function != nullptr) {
        cached.function(regs);
    } else {
        (*cached.service)(regs);
    }
}

void disable() {
    state.interrupt_flag = false;
}

void enable() {
    state.interrupt_flag = true;
    deliver_interrupts();
}

bool interrupts_enabled() {
    return state.interrupt_flag;
}

void set_interrupt_controller(InterruptController* controller) {
    state.controller = controller;
}

void deliver_interrupts() {
    if (!state.interrupt_flag || state.in_hardware_interrupt || state.controller == nullptr) return;
    for (int i = 0; i < kMaxDeliveriesPerPoint; ++i) {
        std::optional<uint8_t> vector = state.controller->acknowledge();
        if (!vector) return;
        // The CPU clears IF on entry; IRET restores it.
        state.interrupt_flag = false;
        state.in_hardware_interrupt = true;
        Regs regs;
        run_code(getvect(*vector), regs);
        state.in_hardware_interrupt = false;
        state.interrupt_flag = true;
    }
}

namespace detail {
void reset_interrupts() {
    state = InterruptState{};
}
}  // namespace detail

}  // namespace pc
