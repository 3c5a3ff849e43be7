#include "pc/ports.h"

#include <array>

#include "pc/interrupts.h"
#include "pc/machine_internal.h"

namespace pc {
namespace {

std::array<PortDevice*, 0x10000> devices{};

}  // namespace

void map_ports(uint16_t first, uint16_t last, PortDevice* device) {
    for (uint32_t port = first; port <= last; ++port) devices[port] = device;
}

void unmap_ports(const PortDevice* device) {
    for (auto& slot : devices) {
        if (slot == device) slot = nullptr;
    }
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
    devices.fill(nullptr);
}
}  // namespace detail

}  // namespace pc
