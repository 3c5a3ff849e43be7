/*
 * Checks that the host's request to end the run reaches a program as a dropped carrier, whether it
 * reads the UART's modem status register or asks the FOSSIL for its status. The request belongs to
 * the machine, not to the line, so a new boot clears it.
 */
#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace {

constexpr uint16_t kCom1ModemStatus = 0x3F8 + 6;
constexpr uint8_t kMsrCarrier = 0x80;
constexpr uint8_t kMsrCarrierChanged = 0x08;
constexpr uint8_t kFossilCarrier = 0x80;

uint8_t fossil_modem_status(uint16_t port) {
    pc::Regs r;
    r.set_ah(0x03);
    r.dx = port;
    pc::intr(pc::kIntSerial, r);
    return r.al();
}

// The host's request to end the run reads as a lost carrier on every line,
// through the UART and through the FOSSIL, while the line itself still has it.
TEST(HangupRequest, EveryLineLosesItsCarrierUntilTheNextBoot) {
    for (const pc::LineService service : {pc::LineService::uart, pc::LineService::fossil}) {
        pc::testing::TestMachine machine;
        pc::testing::SerialTestPorts ports{1, service};
        auto carrier = [service] {
            return service == pc::LineService::uart
                       ? (pc::inp(kCom1ModemStatus) & kMsrCarrier) != 0
                       : (fossil_modem_status(0) & kFossilCarrier) != 0;
        };
        EXPECT_FALSE(pc::hangup_requested());
        // For the UART this read also clears the delta bits, so the change seen further down stems
        // from the request.
        EXPECT_TRUE(carrier());
        pc::note_hangup_request();
        EXPECT_TRUE(pc::hangup_requested());
        if (service == pc::LineService::uart) {
            // Both bits come from one read, because reading the register clears the delta.
            EXPECT_EQ(pc::inp(kCom1ModemStatus) & (kMsrCarrier | kMsrCarrierChanged),
                      kMsrCarrierChanged)
                << "carrier dropped, with its delta";
        }
        EXPECT_FALSE(carrier());
        EXPECT_TRUE(ports.line().modem_status().dcd) << "the line itself is untouched";
    }
    pc::testing::TestMachine rebooted;
    EXPECT_FALSE(pc::hangup_requested());
}

}  // namespace
