// The machine's four COM ports: the 8259 pair, a UART at each COM base, and
// the FOSSIL driver when a line is served by one. pc/host/serial_lines.h builds
// them from the environment; tests install them with lines of their own.
#pragma once

#include <array>
#include <memory>

#include "pc/fossil.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace pc {

// What a port's line is wired to: a UART (which a resident FOSSIL drives as
// well), or the FOSSIL driver on INT 14h alone (FOSSIL port = COM number - 1),
// which makes the driver resident.
enum class LineService { uart, fossil };

struct LineSetup {
    std::unique_ptr<SerialLine> line;  // null: nothing attached to the port
    LineService service = LineService::uart;
};

// Installs the devices on the booted machine with the lines of COM1..COM4,
// replacing what an earlier call installed: the 8259 pair becomes the
// machine's interrupt controller, and every line is a wait source of the
// idle wait. The FOSSIL driver owns INT 14h when any line asks for it, and
// then serves every port that has a line.
void install_serial_ports(std::array<LineSetup, kComPorts> lines);
// Takes them all away again (before the host they wait on goes).
void remove_serial_ports();

// The devices, while installed (null otherwise); `port` is 1..4.
[[nodiscard]] Uart* serial_uart(int port);
[[nodiscard]] SerialLine* serial_line(int port);
[[nodiscard]] Pic8259Pair* interrupt_controllers();
[[nodiscard]] FossilDriver* fossil_driver();

// The usual base and IRQ of COM1..COM4.
inline constexpr std::array<uint16_t, kComPorts> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<uint8_t, kComPorts> kComIrq = {4, 3, 4, 3};

}  // namespace pc
