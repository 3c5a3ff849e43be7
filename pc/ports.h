// The I/O port space: devices claim port ranges; inp/outp dispatch to them.
#pragma once

#include <cstdint>

namespace pc {

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t read_port(uint16_t port) = 0;
    virtual void write_port(uint16_t port, uint8_t value) = 0;
};

// Claims ports first..last for the device (a later claim of the same port wins).
void map_ports(uint16_t first, uint16_t last, PortDevice* device);
// Releases every port the device holds.
void unmap_ports(const PortDevice* device);

// Port I/O. An unclaimed port reads FFh (a floating bus) and ignores writes.
// Both are defined points where a pending hardware interrupt is delivered.
[[nodiscard]] uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);

}  // namespace pc
