// A caller on a COM port of the test machine, over a memory line reached
// through the UART or the FOSSIL driver. The driver's and the session's
// globals start afresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "console/serial.h"
#include "door/session.h"
#include "pc/line_ports.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace doorward::testing {

class SerialFixture : public ::testing::Test {
protected:
    SerialFixture() {
        com_state = ComPort{};
        door_session = DoorSession{};
    }

    // Puts the line on COM`port` and makes the caller remote at `baud`. The
    // UART's IRQ follows the session's nonstandard IRQ, as the card's jumper would.
    void attach(int port = 1, pc::LineService service = pc::LineService::uart, int32_t baud = 9600) {
        ports_.emplace(port, service, static_cast<uint8_t>(door_session.irq));
        door_session.com_port = static_cast<uint16_t>(port);
        door_session.baud = baud;
        door_session.fossil = 0;
        if (service == pc::LineService::fossil) (void)com_detect_fossil();
    }
    // attach() and com_open() of the same port.
    void open(int port = 1, pc::LineService service = pc::LineService::uart, int32_t baud = 9600) {
        attach(port, service, baud);
        com_open(port);
    }

    [[nodiscard]] pc::testing::MemoryLine& line() { return ports_->line(); }
    [[nodiscard]] pc::testing::FakeHost& host() { return machine_.host(); }

    pc::testing::TestMachine machine_;
    std::optional<pc::testing::SerialTestPorts> ports_;  // goes before the machine
};

}  // namespace doorward::testing
