// The machine's four COM ports: the 8259 pair, a UART at each COM base, and
// the FOSSIL driver when a line is served by one. pc/posix/serial_lines.h builds
// them from the environment; tests install them with lines of their own.
#pragma once

#include <array>
#include <memory>
#include <string_view>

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
// The carrier of COM `port`'s line as the line itself has it, whatever the
// host asked (pc::hangup_requested); false without a line.
[[nodiscard]] bool line_has_carrier(int port);

// What became of a line a program named for a port.
enum class LineNaming {
    machine_setting,  // the machine's own setting of the port holds
    taken,            // the port's line is now the one named
    refused,          // the named line cannot be used (no open descriptor)
};

// A program that learns its caller's line from the BBS (a drop file naming a
// socket it inherited) names it for `port` (1..4), in the form of the
// machine's line settings, before it first programs the port. The host's
// handler decides; without one, the machine keeps the lines it has.
using LineNamer = LineNaming (*)(int port, std::string_view setting);
void set_line_namer(LineNamer namer);  // null: no handler
[[nodiscard]] LineNaming name_serial_line(int port, std::string_view setting);

// The usual base and IRQ of COM1..COM4.
inline constexpr std::array<uint16_t, kComPorts> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<uint8_t, kComPorts> kComIrq = {4, 3, 4, 3};

}  // namespace pc
