// A caller on a COM port of the test machine, over a memory line reached
// through the UART or the FOSSIL driver. The driver's state and the line
// settings start afresh for every test.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "console/console.h"
#include "console/serial.h"
#include "pc/interrupts.h"
#include "pc/line_ports.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace doorward::testing {

class SerialFixture : public ::testing::Test {
  protected:
    SerialFixture() {
        console_reset();
        com_line = &line_settings_;
    }
    ~SerialFixture() override { com_line = saved_line_; }

    // Puts the line on COM`port` and makes the caller remote at `baud`.
    void attach(int port = 1, pc::LineService service = pc::LineService::uart,
                int32_t baud = 9600) {
        ports_.emplace(port, service);
        com_line->com_port = static_cast<uint16_t>(port);
        com_line->baud = baud;
        com_line->fossil = 0;
        if (service == pc::LineService::fossil) (void)com_detect_fossil();
    }
    // attach() and com_open() of the same port.
    void open(int port = 1, pc::LineService service = pc::LineService::uart, int32_t baud = 9600) {
        attach(port, service, baud);
        com_open(port);
    }

    [[nodiscard]] pc::testing::MemoryLine& line() { return ports_->line(); }
    // Machine time passes while the line carries `bytes` bytes at `baud`
    // (10 bits a byte), a millisecond at a time with the interrupts let in
    // after each, as the receive interrupt comes in on a real machine.
    void let_line_carry(size_t bytes, int32_t baud) {
        const uint64_t ms = bytes * 10 * 1000 / static_cast<uint64_t>(baud) + 1;
        for (uint64_t i = 0; i < ms; ++i) {
            host().advance_ms(1);
            pc::deliver_interrupts();
        }
    }
    [[nodiscard]] pc::testing::FakeHost& host() { return machine_.host(); }

    ComLine line_settings_;  // the caller's line, fresh for every test
    ComLine* saved_line_ = com_line;
    pc::testing::TestMachine machine_;
    std::optional<pc::testing::SerialTestPorts> ports_;  // goes before the machine
};

}  // namespace doorward::testing
