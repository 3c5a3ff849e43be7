#include "pc/ports.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pc/interrupts.h"
#include "pc/machine_internal.h"

namespace pc {
namespace {

std::array<PortDevice*, 0x10000> devices{};
// The ports that have a device: a machine claims a few dozen, so releasing a
// device and the reset at boot look at those instead of the whole space.
std::vector<uint16_t> claimed;

}  // namespace

void map_ports(uint16_t first, uint16_t last, PortDevice* device) {
    for (uint32_t port = first; port <= last; ++port) {
        const bool held = devices[port] != nullptr;
        if (!held && device != nullptr) claimed.push_back(static_cast<uint16_t>(port));
        if (held && device == nullptr) std::erase(claimed, static_cast<uint16_t>(port));
        devices[port] = device;
    }
}

void unmap_ports(const PortDevice* device) {
    std::erase_if(claimed, [device](uint16_t port) {
        if (devices[port] != device) return false;
        devices[port] = nullptr;
        return true;
    });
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
    for (uint16_t port : claimed) devices[port] = nullptr;
    claimed.clear();
}
}  // namespace detail

}  // namespace pc
