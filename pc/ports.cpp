#include "pc/ports.h"

#include <array>
#include <cstddef>

#include "pc/interrupts.h"
#include "pc/machine_internal.h"

namespace pc {
namespace {

std::array<PortDevice*, 0x10000> devices{};
// The ports that have a device, in claimed[0..claimed_count): a machine
// claims a few dozen, so releasing a device and the reset at boot look at
// those instead of the whole space. Plain arrays, so that devices released
// by other files' destructors at exit still find them.
std::array<uint16_t, 0x10000> claimed{};
size_t claimed_count = 0;

// Drops the claimed entries whose port `keep` rejects, clearing their slots.
template <typename Keep>
void release_claimed(Keep keep) {
    size_t kept = 0;
    for (size_t i = 0; i < claimed_count; ++i) {
        const uint16_t port = claimed[i];
        if (keep(port)) {
            claimed[kept++] = port;
        } else {
            devices[port] = nullptr;
        }
    }
    claimed_count = kept;
}

}  // namespace

void map_ports(uint16_t first, uint16_t last, PortDevice* device) {
    for (uint32_t port = first; port <= last; ++port) {
        const bool held = devices[port] != nullptr;
        if (held && device == nullptr) {
            release_claimed([port](uint16_t p) { return p != port; });
        } else if (!held && device != nullptr) {
            claimed[claimed_count++] = static_cast<uint16_t>(port);
        }
        devices[port] = device;
    }
}

void unmap_ports(const PortDevice* device) {
    release_claimed([device](uint16_t port) { return devices[port] != device; });
}

uint8_t inp(uint16_t port) {
    deliver_interrupts();
    PortDevice* device = devices[port];
    return device != nullptr ? device->read_port(port) : 0xFF;
}

void outp(uint16_t port, uint8_t value) {
    if (PortDevice* device = devices[port]) device->write_port(port, value);
    deliver_interrupts();
}

namespace detail {
void reset_ports() {
    release_claimed([](uint16_t) { return false; });
}
}  // namespace detail

}  // namespace pc
