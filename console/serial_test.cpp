/*
 * Exercises the serial driver against a simulated PC, with its UART, interrupt controllers and INT
 * 14h handler, and a line held in memory. A test attaches or opens a port, injects bytes or
 * changes modem lines, lets interrupts or machine time pass, then checks com_state, the line and a
 * log of port accesses. Bytes received on a UART go through com_isr into the ring and leave by
 * com_getc; with a FOSSIL the driver makes INT 14h calls instead, which a spy records. Setup order
 * matters: the IRQ is chosen before the attach, the attach comes before the open, and a log starts
 * just before the calls it is to judge. Times are read from the machine's clock, pc::millis.
 */
#include "console/serial.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "console/testing/serial_fixture.h"
#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/testing/memory_line.h"

namespace {

using doorward::testing::SerialFixture;
using pc::LineService;
using pc::testing::PortAccess;
using pc::testing::PortLog;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// Takes integers and appends one char for each, so a 0x00 counts as a byte where a string literal
// passed to std::string would end: {'h', 0x00, 0xFF} gives three bytes.
std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Every byte the driver has in its ring, read out.
std::string drain_ring() {
    // For a UART caller only: the loop ends on the -1 of an empty ring. A local caller gets 0 from
    // com_getc however often it asks, so the loop would not end there.
    std::string out;
    for (int c = com_getc(); c != -1; c = com_getc()) out.push_back(static_cast<char>(c));
    return out;
}

// How many bytes wait in the driver's ring.
size_t stored_bytes() {
    // Adding the size first keeps the sum from going below zero after head has wrapped: head 76
    // and tail 1000 in a ring of 1024 give (76 + 1024 - 1000) % 1024 = 100. Equal indexes mean
    // empty, so the most it can report is 1023.
    return (com_state.rx_head + kRxRingSize - com_state.rx_tail) % kRxRingSize;
}

// ---------------------------------------------------------------- local caller

TEST_F(SerialFixture, LocalCallerGetsFixedAnswersAndTouchesNothing) {
    open(1, LineService::uart, 9600);
    // Rate 0 marks the caller as local. Setting it after the open leaves a working port behind, so
    // a call that wrongly reached the hardware would show up.
    com_line->baud = 0;
    line().inject("x");
    pc::deliver_interrupts();
    const uint8_t mcr_before = pc::inp(0x3FC);
    PortLog log;

    EXPECT_EQ(com_carrier(), 1);
    EXPECT_EQ(com_ready(), 0);
    // A local caller reads 0, not the -1 of an empty ring, even though an 'x' was sent on the
    // line.
    EXPECT_EQ(com_getc(), 0);
    com_putc('A');
    com_set_dtr(0);

    EXPECT_TRUE(log.writes().empty());
    EXPECT_EQ(pc::inp(0x3FC), mcr_before);
    EXPECT_EQ(line().transmitted(), "");
    EXPECT_TRUE(line().dtr());
}

// ---------------------------------------------------------------- open and close

struct OpenCase {
    int port;
    int16_t irq;  // 0: the port table
    uint16_t base;
    uint8_t vector;
    uint16_t pic_port;
    uint8_t pic_mask;
    Writes end_of_interrupt;  // what the receive interrupt writes to the controllers
};

// GoogleTest finds this overload through the argument's type and uses it to name a failing case by
// port and IRQ.
void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << "COM" << c.port << " IRQ " << c.irq;
}

class OpenCloseTest : public SerialFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenCloseTest, ProgramsUartVectorAndControllerAndUndoesIt) {
    const OpenCase& c = GetParam();
    // Set ahead of the attach because the simulated card is wired to the IRQ the driver is going
    // to use; 0 leaves the choice to the port table.
    com_line->irq = c.irq;
    attach(c.port);
    // Vector and mask are read between attach and com_open, while they still hold the values that
    // closing is compared with.
    const pc::FarPtr previous = pc::getvect(c.vector);
    // A controller's mask register sits one port above its command port: 0x21 for 0x20, 0xA1 for
    // 0xA0.
    const uint16_t mask_port = static_cast<uint16_t>(c.pic_port + 1);
    const uint8_t mask_before = pc::inp(mask_port);
    PortLog log;

    com_open(c.port);

    EXPECT_EQ(com_state.base, c.base);
    EXPECT_EQ(com_state.vector, c.vector);
    EXPECT_EQ(com_state.pic_port, c.pic_port);
    EXPECT_EQ(com_state.pic_mask, c.pic_mask);
    EXPECT_EQ(com_state.slave_pic, c.pic_port == 0xA0 ? 1 : 0);
    EXPECT_EQ(com_state.port_open, 1);
    EXPECT_EQ(pc::getvect(c.vector), pc::code_address(com_isr));
    EXPECT_EQ(com_state.old_vector, previous);

    // Stale conditions cleared first; vector, IER and mask with interrupts off; then the FIFO.
    const std::vector<PortAccess>& a = log.accesses();
    // Stops the test before the indexing below if fewer than two accesses were logged.
    ASSERT_GE(a.size(), 2u);
    // Reading the receive buffer and then the interrupt identification register drops conditions
    // left pending, which could otherwise raise an interrupt as soon as the UART is enabled.
    EXPECT_EQ(a[0].port, c.base + 0);
    EXPECT_FALSE(a[0].write);
    EXPECT_EQ(a[1].port, c.base + 2);
    EXPECT_FALSE(a[1].write);
    // A clear mask bit lets the IRQ through, so opening clears just this one and keeps the others:
    // 0xFF with pic_mask 0x10 becomes 0xEF.
    const auto opened_mask = static_cast<uint8_t>(mask_before & ~c.pic_mask);
    // In order: DTR, RTS and OUT2 up (0x0B), the receive interrupt enabled (0x01), the IRQ
    // unmasked, and last the FIFO on with a trigger of 14 bytes (0xC1).
    EXPECT_EQ(
        log.writes(),
        (Writes{
            {c.base + 4, 0x0B}, {c.base + 1, 0x01}, {mask_port, opened_mask}, {c.base + 2, 0xC1}}));
    // The FIFO write is left out of the check because it comes after interrupts are back on; the
    // other writes must not be interrupted halfway.
    for (const PortAccess& access : a) {
        if (access.write && access.port != c.base + 2) {
            EXPECT_FALSE(access.interrupts_enabled) << access.port;
        }
    }
    EXPECT_TRUE(line().dtr());
    EXPECT_TRUE(line().rts());

    // Empties the log so that the comparison below sees only what com_close writes.
    log.clear();
    com_close();

    EXPECT_EQ(com_state.port_open, 0);
    EXPECT_EQ(pc::getvect(c.vector), previous);
    // Masked again; for IRQ 2 and 9 that the BIOS left open, masked now.
    const auto closed_mask = static_cast<uint8_t>(mask_before | c.pic_mask);
    // The UART is quieted from the controller inwards: FIFO off, IRQ masked, receive interrupt
    // off. Then 0x03 takes OUT2 down and 0x01 takes RTS down as well, which leaves DTR alone
    // standing.
    EXPECT_EQ(log.writes(), (Writes{{c.base + 2, 0x00},
                                    {mask_port, closed_mask},
                                    {c.base + 1, 0x00},
                                    {c.base + 4, 0x03},
                                    {c.base + 4, 0x01}}));
    EXPECT_TRUE(line().dtr()) << "closing never hangs up";
    EXPECT_FALSE(line().rts());
}

TEST_P(OpenCloseTest, ReceiveInterruptEndsWithEndOfInterruptToEachController) {
    const OpenCase& c = GetParam();
    com_line->irq = c.irq;
    attach(c.port);
    com_open(c.port);
    PortLog log;

    line().inject("hi");
    pc::deliver_interrupts();

    EXPECT_EQ(drain_ring(), "hi");
    // Keeps only writes to the two command ports, in the order they came; anything the handler
    // writes to the UART is of no interest here.
    Writes eoi;
    for (const auto& w : log.writes()) {
        if (w.first == 0x20 || w.first == 0xA0) eoi.push_back(w);
    }
    EXPECT_EQ(eoi, c.end_of_interrupt);
    // A level left in service would block further interrupts of its own and lower priority, so
    // both controllers must be back at 0. The second inject below proves it in use.
    EXPECT_EQ(pc::interrupt_controllers()->in_service(0), 0);
    EXPECT_EQ(pc::interrupt_controllers()->in_service(1), 0);

    line().inject("!");
    pc::deliver_interrupts();
    EXPECT_EQ(drain_ring(), "!") << "the controllers take the next interrupt";
}

// The card's IRQ follows the driver's choice. A card on IRQ 2 raises IRQ 9 of
// the second controller, which the BIOS acknowledges and sends on to the
// IRQ 2 vector, where the driver acknowledges the first.
const Writes kMasterEoi = {{0x20, 0x20}};
// The second controller comes first, then the first one, which it is cascaded through.
const Writes kBothEoi = {{0xA0, 0x20}, {0x20, 0x20}};
// IRQs 0 to 7 use vector 8 + IRQ and mask bit 1 << IRQ, so IRQ 5 gives 0x0D and 0x20. IRQs 8 to 15
// use 0x70 + (IRQ - 8) and bit 1 << (IRQ - 8), so IRQ 10 gives 0x72 and 0x04. The rows with IRQ 0
// show the port table: IRQ 4 for COM1 and COM3, IRQ 3 for COM2 and COM4.
INSTANTIATE_TEST_SUITE_P(PortTableAndOverrides, OpenCloseTest,
                         ::testing::Values(OpenCase{1, 0, 0x3F8, 0x0C, 0x20, 0x10, kMasterEoi},
                                           OpenCase{2, 0, 0x2F8, 0x0B, 0x20, 0x08, kMasterEoi},
                                           OpenCase{3, 0, 0x3E8, 0x0C, 0x20, 0x10, kMasterEoi},
                                           OpenCase{4, 0, 0x2E8, 0x0B, 0x20, 0x08, kMasterEoi},
                                           OpenCase{1, 5, 0x3F8, 0x0D, 0x20, 0x20, kMasterEoi},
                                           OpenCase{3, 7, 0x3E8, 0x0F, 0x20, 0x80, kMasterEoi},
                                           OpenCase{1, 2, 0x3F8, 0x0A, 0x20, 0x04, kBothEoi},
                                           OpenCase{2, 9, 0x2F8, 0x71, 0xA0, 0x02, kBothEoi},
                                           OpenCase{1, 10, 0x3F8, 0x72, 0xA0, 0x04, kBothEoi},
                                           OpenCase{2, 15, 0x2F8, 0x77, 0xA0, 0x80, kBothEoi}));

TEST_F(SerialFixture, OpenAndCloseTwiceChangeNothingTheSecondTime) {
    attach(1);
    com_open(1);
    {
        PortLog log;
        com_open(1);
        // Another port number makes no difference: while a port is open, com_open leaves the
        // hardware alone, and COM1 stays the open port.
        com_open(2);
        EXPECT_TRUE(log.accesses().empty());
    }
    com_close();
    // Started after the first close, so the log holds only what the second one does.
    PortLog log;
    com_close();
    EXPECT_TRUE(log.accesses().empty());
    EXPECT_EQ(com_state.port_open, 0);
}

TEST_F(SerialFixture, BytesAfterCloseNeverReachTheRing) {
    open(1);
    line().inject("early");
    com_close();
    // Closing leaves the ring's contents readable, so a caller's last bytes can still be fetched.
    EXPECT_EQ(drain_ring(), "early") << "what came while open is in";
    line().inject("late");
    pc::deliver_interrupts();
    pc::idle_wait();
    // Bit 0x10 is IRQ 4, the line of COM1, masked again by the close.
    EXPECT_EQ(pc::interrupt_controllers()->mask(0) & 0x10, 0x10);
    // Head still stands after the five bytes of "early", so nothing of "late" was stored.
    EXPECT_EQ(com_state.rx_head, 5);
    EXPECT_EQ(com_getc(), -1);
}

TEST_F(SerialFixture, RemoteCallerOnPortOutsideOneToFourIsServedLocally) {
    for (int port : {0, 5, -1}) {
        SCOPED_TRACE(port);
        // The rate of 2400 makes this a remote caller. com_open then turns it into a local one by
        // setting the rate to 0, which is why the calls below get the local answers 1 and 0.
        attach(1, LineService::uart, 2400);
        host().set_display(false);
        host().clear_console();
        PortLog log;

        com_open(port);

        EXPECT_EQ(com_state.port_open, 0);
        EXPECT_EQ(com_line->baud, 0);
        EXPECT_NE(host().console_text().find("served as a local caller"), std::string::npos)
            << host().console_text();
        EXPECT_EQ(com_carrier(), 1);
        com_putc('A');
        EXPECT_EQ(com_getc(), 0);
        EXPECT_TRUE(log.accesses().empty());
        // Lets go of the attached ports before the next pass of the loop attaches COM1 again.
        ports_.reset();
    }
}

TEST_F(SerialFixture, LocalCallerOnPortZeroIsNotReported) {
    // With rate 0 the caller is local from the start, so port 0 is expected and no message is
    // printed.
    attach(1, LineService::uart, 0);
    host().set_display(false);
    host().clear_console();
    com_open(0);
    EXPECT_EQ(com_state.port_open, 0);
    EXPECT_EQ(host().console_text(), "");
}

// ---------------------------------------------------------------- rate, format, FIFO

struct DivisorCase {
    int32_t rate;
    uint16_t divisor;
};

class DivisorTest : public SerialFixture, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(DivisorTest, LatchSequenceWithInterruptsOff) {
    open(1);
    // Fixes the line control value at 0x03, so the sequence below can be stated exactly: 0x83 is
    // that value with the latch bit 0x80 added, and the last write restores it.
    com_set_line(8, 0, 1);
    PortLog log;

    com_set_baud(GetParam().rate);

    const uint16_t d = GetParam().divisor;
    // The divisor goes out low byte first: 300 bit/s needs 384 = 0x0180, so 0x80 and then 0x01.
    EXPECT_EQ(log.writes(), (Writes{{0x3FB, 0x83},
                                    {0x3F8, static_cast<uint8_t>(d & 0xFF)},
                                    {0x3F9, static_cast<uint8_t>(d >> 8)},
                                    {0x3FB, 0x03}}));
    // While the latch bit is set, the data port addresses the divisor. A receive interrupt in
    // between would read a divisor byte instead of the caller's.
    for (const PortAccess& a : log.accesses()) EXPECT_FALSE(a.interrupts_enabled);
    EXPECT_EQ(pc::serial_uart(1)->divisor(), d);
    EXPECT_EQ(line().divisor(), d);
    EXPECT_EQ(line().line_control(), 0x03);
}

// The divisor is 115200 / rate, rounded down: 33600 gives 3.43 and so 3, the same as 38400. For
// 230400 the quotient would be 0, and the driver uses 1 instead.
INSTANTIATE_TEST_SUITE_P(Rates, DivisorTest,
                         ::testing::Values(DivisorCase{300, 384}, DivisorCase{1200, 96},
                                           DivisorCase{2400, 48}, DivisorCase{9600, 12},
                                           DivisorCase{14400, 8}, DivisorCase{19200, 6},
                                           DivisorCase{28800, 4}, DivisorCase{33600, 3},
                                           DivisorCase{38400, 3}, DivisorCase{57600, 2},
                                           DivisorCase{115200, 1}, DivisorCase{230400, 1}));

TEST_F(SerialFixture, RateZeroOrNegativeKeepsTheRate) {
    open(1);
    PortLog log;
    com_set_baud(0);
    com_set_baud(-9600);
    // Not even a read is allowed, so the rate is refused before the latch is opened.
    EXPECT_TRUE(log.accesses().empty());
}

struct LineCase {
    int data_bits, parity, stop_bits;
    int lcr;  // -1: nothing written
};

class LineControlTest : public SerialFixture, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineControlTest, WritesTheFormatOrNothing) {
    open(1);
    PortLog log;
    const LineCase& c = GetParam();

    com_set_line(c.data_bits, c.parity, c.stop_bits);

    if (c.lcr < 0) {
        EXPECT_TRUE(log.accesses().empty());
    } else {
        EXPECT_EQ(log.writes(), (Writes{{0x3FB, static_cast<uint8_t>(c.lcr)}}));
        EXPECT_FALSE(log.accesses().front().interrupts_enabled);
        EXPECT_EQ(line().line_control(), c.lcr);
    }
}

// The value is built from data bits - 5 in the low two bits, 0x04 for two stop bits, 0x08 for
// parity and 0x10 for even parity. So 7, 1, 1 gives 0x02 + 0x08 + 0x10 = 0x1A, and 7, 2, 2 gives
// 0x02 + 0x04 + 0x08 = 0x0E. Parity 1 is therefore even and 2 odd. One value out of range rejects
// the whole format.
INSTANTIATE_TEST_SUITE_P(Formats, LineControlTest,
                         ::testing::Values(LineCase{8, 0, 1, 0x03}, LineCase{7, 1, 1, 0x1A},
                                           LineCase{7, 2, 2, 0x0E}, LineCase{5, 0, 1, 0x00},
                                           LineCase{6, 2, 1, 0x09}, LineCase{8, 1, 2, 0x1F},
                                           LineCase{9, 0, 1, -1}, LineCase{4, 0, 1, -1},
                                           LineCase{8, 3, 1, -1}, LineCase{8, -1, 1, -1},
                                           LineCase{8, 0, 0, -1}, LineCase{8, 0, 3, -1}));

TEST_F(SerialFixture, FifoTriggerValues) {
    open(1);
    const std::pair<int, uint8_t> cases[] = {{1, 0x01}, {4, 0x41}, {8, 0x81}, {14, 0xC1},
                                             {3, 0x00}, {0, 0x00}, {16, 0x00}};
    // Bit 0x01 turns the FIFO on and the top two bits choose the trigger. A count other than 1, 4,
    // 8 or 14 is not rounded to a neighbour but turns the FIFO off.
    for (const auto& [trigger, value] : cases) {
        PortLog log;
        com_set_fifo(trigger);
        EXPECT_EQ(log.writes(), (Writes{{0x3FA, value}})) << trigger;
        EXPECT_EQ(pc::serial_uart(1)->fifo_enabled(), value != 0) << trigger;
    }
}

TEST_F(SerialFixture, SetParamsActsOnlyWhileOpen) {
    attach(1);
    {
        PortLog log;
        com_set_params(2400, 7, 1, 1);
        EXPECT_TRUE(log.accesses().empty());
    }
    com_open(1);
    com_set_params(2400, 7, 1, 1);
    // Rate and format both arrive: 115200 / 2400 = 48, and 7 data bits with parity 1 and one stop
    // bit give 0x1A.
    EXPECT_EQ(line().divisor(), 48);
    EXPECT_EQ(line().line_control(), 0x1A);
}

// ---------------------------------------------------------------- the ring

TEST_F(SerialFixture, EmptyRingGivesMinusOne) {
    open(1);
    EXPECT_EQ(com_ready(), 0);
    EXPECT_EQ(com_getc(), -1);
}

// The ring tests flood a line set to this rate and let machine time pass
// while it carries the bytes.
constexpr int32_t kFloodBaud = 38400;

TEST_F(SerialFixture, RingWrapsAfter1024BytesAndGoesOn) {
    open(1);
    com_set_baud(kFloodBaud);
    std::string all;
    // The pattern repeats after 26 bytes, which does not divide 1024, so data misplaced by a whole
    // lap of the ring would show up as wrong letters.
    for (int i = 0; i < 1024 + 300; ++i) all.push_back(static_cast<char>('a' + i % 26));
    std::string got;
    // Draining after each 100 bytes keeps the ring nearly empty while its indexes go all the way
    // round. The last piece is only 24 bytes long, as substr stops at the end.
    for (size_t at = 0; at < all.size(); at += 100) {
        line().inject(all.substr(at, 100));
        let_line_carry(100, kFloodBaud);
        got += drain_ring();
        if (at + 100 == 1100) {
            EXPECT_EQ(com_state.rx_head, 1100 - 1024) << "wrapped past 1023";
        }
    }
    EXPECT_EQ(got, all);
    EXPECT_EQ(com_state.rx_head, com_state.rx_tail);
    EXPECT_EQ(com_state.rx_head, (1024 + 300) % 1024);
}

// RTS holds the caller back once the ring has kRxHoldRoom bytes of room or
// less, and lets the caller go on once it has kRxResumeRoom; meanwhile
// sending a byte does not raise it. Nothing is lost: the rest waits on the
// line. The table fills the ring to just short of each threshold, then past.
TEST_F(SerialFixture, NearlyFullRingDropsRtsUntilHalfOfItIsFree) {
    open(1);
    com_set_baud(kFloodBaud);
    ASSERT_TRUE(line().rts());
    std::string sent;
    for (int i = 0; i < 3000; ++i) sent.push_back(static_cast<char>('a' + i % 26));
    // Room after the first fill: one more than the hold threshold, which
    // leaves RTS up; one byte more then takes it down.
    const size_t short_of_hold = kRxRingSize - 1 - (kRxHoldRoom + 1);
    line().inject(sent.substr(0, short_of_hold));
    let_line_carry(short_of_hold, kFloodBaud);
    EXPECT_TRUE(line().rts()) << "room for more";
    line().inject(sent.substr(short_of_hold));
    let_line_carry(kRxRingSize, kFloodBaud);
    EXPECT_FALSE(line().rts());
    EXPECT_EQ(com_state.rx_held, 1);
    // At most a ring's worth of bytes can have left the line, so at least this many must remain on
    // it.
    EXPECT_GE(line().waiting(), sent.size() - kRxRingSize) << "the rest waits on the line";
    EXPECT_GE(stored_bytes(), kRxRingSize - 1u - kRxHoldRoom) << "held at the threshold";
    EXPECT_LT(stored_bytes(), kRxRingSize - 1u) << "the ring never fills";

    com_putc('x');
    EXPECT_FALSE(line().rts()) << "sending keeps it down";
    // 0x09 is DTR (0x01) and OUT2 (0x08); com_putc leaves out only the RTS bit, 0x02, while the
    // caller is held.
    EXPECT_EQ(pc::inp(0x3FC) & 0x09, 0x09) << "DTR and OUT2 raised as ever";

    std::vector<bool> rts_changes;
    // Collects the RTS level from each callback, so a raise followed by a drop stays visible where
    // line().rts() would show only the latest state.
    line().on_modem_control = [&rts_changes](pc::testing::MemoryLine&, bool, bool rts) {
        rts_changes.push_back(rts);
    };
    std::string got;
    // Reading up to one byte short of kRxResumeRoom keeps RTS down.
    while (kRxRingSize - 1u - stored_bytes() < kRxResumeRoom - 1u)
        got.push_back(static_cast<char>(com_getc()));
    pc::deliver_interrupts();
    EXPECT_TRUE(rts_changes.empty()) << "not yet half free";
    const size_t waiting = line().waiting();
    // This read brings the room to exactly kRxResumeRoom, and com_getc itself raises RTS, with no
    // interrupt needed in between.
    got.push_back(static_cast<char>(com_getc()));
    EXPECT_EQ(rts_changes, (std::vector<bool>{true})) << "raised with half the ring free";
    let_line_carry(kRxRingSize / 2, kFloodBaud);
    EXPECT_EQ(rts_changes, (std::vector<bool>{true, false}))
        << "down again once the caller's bytes filled it";
    EXPECT_LT(line().waiting(), waiting) << "the caller went on";
    // The limit of 20 passes makes a line that got stuck fail the comparison below instead of
    // hanging the test.
    for (int i = 0; i < 20 && got.size() < sent.size(); ++i) {
        let_line_carry(kRxRingSize, kFloodBaud);
        got += drain_ring();
    }
    EXPECT_EQ(got, sent) << "no byte lost, none out of order";
    EXPECT_EQ(line().waiting(), 0u);
}

// The handler takes RTS down again when the main line raised it meanwhile
// while the ring is nearly full (a raise it could not see coming).
TEST_F(SerialFixture, RtsRaisedWhileTheRingIsNearlyFullGoesDownAtTheNextInterrupt) {
    open(1);
    com_set_baud(kFloodBaud);
    line().inject(std::string(kRxRingSize, 'a'));
    let_line_carry(kRxRingSize, kFloodBaud);
    ASSERT_FALSE(line().rts());
    // With interrupts off the handler cannot react at once, so the raised RTS can be seen before
    // pc::enable lets the handler run and take it down.
    pc::disable();
    // Sets only the RTS bit and writes the others back as read, since clearing OUT2 would cut the
    // UART off from its interrupt line.
    pc::outp(0x3FC, static_cast<uint8_t>(pc::inp(0x3FC) | 0x02));
    ASSERT_TRUE(line().rts());
    pc::enable();
    EXPECT_FALSE(line().rts());
    EXPECT_LT(stored_bytes(), kRxRingSize - 1u) << "the ring never fills";
    EXPECT_EQ(drain_ring().size() + line().waiting(), kRxRingSize) << "and nothing is lost";
}

// A line that ignores RTS can still fill the ring: the ring then keeps what
// waits and drops what comes.
TEST_F(SerialFixture, FullRingDropsNewBytesAndKeepsTheWaitingOnes) {
    open(1);
    com_set_baud(kFloodBaud);
    line().set_honours_rts(false);
    std::string sent;
    for (int i = 0; i < 1500; ++i) sent.push_back(static_cast<char>('A' + i % 23));
    line().inject(sent);
    let_line_carry(sent.size(), kFloodBaud);

    // The handler must read a byte even when it has no room to store it, or the receiver would
    // keep its interrupt condition.
    EXPECT_EQ(line().waiting(), 0u) << "the receiver is drained even with the ring full";
    EXPECT_EQ(com_ready(), 1);
    const std::string got = drain_ring();
    // The first 1023 bytes stay and the other 477 are dropped; the waiting bytes are not
    // overwritten.
    EXPECT_EQ(got, sent.substr(0, kRxRingSize - 1));

    line().inject("next");
    pc::deliver_interrupts();
    EXPECT_EQ(drain_ring(), "next");
}

// ---------------------------------------------------------------- the line's rate

// A caller's 4 KiB paste at 38400 bit/s reaches the door whole and in order
// while it reads and waits as the door does, in about the time the line
// takes to carry it (10 bits a byte: 1.067 s, less the 50 ms a pause saves
// up, plus at most one wait for the last bytes).
class PasteTest : public SerialFixture, public ::testing::WithParamInterface<LineService> {};

TEST_P(PasteTest, APasteArrivesWholeInTheLinesTime) {
    open(1, GetParam());
    com_set_baud(38400);
    std::string paste;
    // The characters run from '!' to 'z', so no XON or XOFF gets into the paste, where it would be
    // taken as flow control and the count would come up short.
    for (int i = 0; i < 4096; ++i) paste.push_back(static_cast<char>('!' + i % 90));
    const uint32_t start = pc::millis();
    line().inject(paste);
    std::string got;
    while (got.size() < paste.size()) {
        // com_ready is asked first because com_getc answers differently on the two services when
        // nothing waits: -1 from the ring, 0 from a FOSSIL that timed out.
        if (com_ready() != 0) {
            got.push_back(static_cast<char>(com_getc()));
        } else {
            // Lets machine time pass so that the line can bring more.
            pc::idle_wait();
        }
    }
    const uint32_t took_ms = pc::millis() - start;
    EXPECT_EQ(got, paste);
    EXPECT_GE(took_ms, 1067u - 50u);
    EXPECT_LE(took_ms, 1067u + 20u);
}

INSTANTIATE_TEST_SUITE_P(Services, PasteTest,
                         ::testing::Values(LineService::uart, LineService::fossil),
                         [](const ::testing::TestParamInfo<LineService>& param) {
                             return std::string(param.param == LineService::uart ? "Uart"
                                                                                 : "Fossil");
                         });

// ---------------------------------------------------------------- XON / XOFF

TEST_F(SerialFixture, XonXoffAreNeverStored) {
    open(1);
    // The two pairs end with an XON, so sending is free again at the end, and only a, b and c
    // count as input.
    line().inject(bytes_of({'a', kXoff, 'b', kXon, kXoff, kXon, 'c'}));
    pc::deliver_interrupts();
    EXPECT_EQ(drain_ring(), "abc");
    EXPECT_EQ(com_state.xoff_held, 0);
}

TEST_F(SerialFixture, WithoutXonFlowTheyAreStoredLikeOtherBytes) {
    open(1);
    com_state.xon_flow = 0;
    line().inject(bytes_of({kXoff, 'b', kXon}));
    pc::deliver_interrupts();
    EXPECT_EQ(drain_ring(), bytes_of({kXoff, 'b', kXon}));
    EXPECT_EQ(com_state.xoff_held, 0);
    // The XOFF was plain data here, so the byte goes out at once.
    com_putc('z');
    EXPECT_EQ(line().transmitted(), "z");
}

// A way to end an XOFF, and what it leaves in the ring: an XON is consumed, while any other byte
// releases sending and is also kept as input.
struct ReleaseCase {
    const char* name;
    void (*release)(pc::testing::MemoryLine&);
    const char* ring_after;
};

class XoffReleaseTest : public SerialFixture, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(XoffReleaseTest, XoffHoldsSendingUntilReleased) {
    open(1);
    line().inject(bytes_of({kXoff}));
    pc::deliver_interrupts();
    ASSERT_EQ(com_state.xoff_held, 1);

    // Arranged beforehand because com_putc does not return until the hold ends; the release
    // happens while it waits.
    line().after(750, GetParam().release);
    const uint32_t start = pc::millis();
    com_putc('Q');

    EXPECT_GE(pc::millis() - start, 750u);
    EXPECT_LT(pc::millis() - start, 800u);
    EXPECT_EQ(line().transmitted(), "Q");
    EXPECT_EQ(drain_ring(), GetParam().ring_after);
}

INSTANTIATE_TEST_SUITE_P(
    Releases, XoffReleaseTest,
    ::testing::Values(
        ReleaseCase{"xon", [](pc::testing::MemoryLine& l) { l.inject("\x11"); }, ""},
        ReleaseCase{"other_byte", [](pc::testing::MemoryLine& l) { l.inject("k"); }, "k"},
        ReleaseCase{"carrier_lost", [](pc::testing::MemoryLine& l) { l.set_carrier(false); }, ""}),
    [](const ::testing::TestParamInfo<ReleaseCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- transmit budget

TEST_F(SerialFixture, SendingRaisesDtrRtsOut2BeforeEveryByte) {
    open(1);
    // Takes all three modem lines down behind the driver's back; com_putc must restore them before
    // the byte goes.
    pc::outp(0x3FC, 0x00);
    com_putc('x');
    EXPECT_EQ(pc::inp(0x3FC), 0x0B);
    EXPECT_EQ(line().transmitted(), "x");
}

TEST_F(SerialFixture, NoCtsCostsTheTickBudgetAndDropsTheByte) {
    open(1);
    line().set_cts(false);
    const uint32_t start = pc::millis();
    com_putc('A');
    const uint32_t waited = pc::millis() - start;
    // 2160 ticks at 18.2065 a second.
    EXPECT_GE(waited, 118'500u);
    EXPECT_LE(waited, 118'800u);
    EXPECT_EQ(line().transmitted(), "");
}

TEST_F(SerialFixture, CtsThatComesWithinTheBudgetLetsTheByteGo) {
    open(1);
    line().set_cts(false);
    line().after(3000, [](pc::testing::MemoryLine& l) { l.set_cts(true); });
    com_putc('A');
    EXPECT_EQ(line().transmitted(), "A");
    EXPECT_GE(pc::millis(), 3000u);
}

TEST_F(SerialFixture, StuckTransmitterDropsTheByteAfterTheBudget) {
    open(1);
    line().set_transmit_stalled(true);
    com_putc('A');  // taken by the holding register, which cannot empty
    const uint32_t start = pc::millis();
    com_putc('B');
    // The second byte waits for the holding register to empty, uses up its budget and is dropped.
    // The first is still in the register and goes out once the transmitter moves again.
    EXPECT_GE(pc::millis() - start, 118'500u);
    line().set_transmit_stalled(false);
    pc::deliver_interrupts();
    EXPECT_EQ(line().transmitted(), "A");
}

// One byte's budget, then the line is stalled: the bytes after it are
// dropped at once, each telling the stay check so, until the line takes a
// byte again. An XOFF that never ends costs the same one budget.
struct StallCase {
    const char* name;
    void (*stall)(pc::testing::MemoryLine&);
    void (*release)(pc::testing::MemoryLine&);
};

class StalledLineTest : public SerialFixture, public ::testing::WithParamInterface<StallCase> {
  protected:
    // Static members are shared by the cases of the suite, so the test sets both counters to 0
    // before it installs count_check.
    static inline int checks = 0;
    static inline int stalled_checks = 0;
    static void count_check(bool line_stalled) {
        ++checks;
        if (line_stalled) ++stalled_checks;
    }
};

TEST_P(StalledLineTest, OneBudgetThenBytesAreDroppedAtOnceUntilTheLineTakesOne) {
    open(1);
    checks = stalled_checks = 0;
    pc::set_stay_check(count_check);
    GetParam().stall(line());
    // The XOFF case needs this: the stall takes effect only once the handler has seen the byte.
    pc::deliver_interrupts();
    const uint32_t start = pc::millis();
    com_putc('A');
    EXPECT_GE(pc::millis() - start, 118'500u);
    // One less than the 2160 ticks of the budget, since the wait can start partway through a tick.
    EXPECT_GE(checks, 2159) << "heard at every tick";
    EXPECT_EQ(stalled_checks, 1);
    EXPECT_EQ(com_state.tx_stalled, 1);

    const uint32_t stalled_at = pc::millis();
    for (const char byte : std::string(100, 'b')) com_putc(byte);
    EXPECT_EQ(pc::millis(), stalled_at) << "a stalled line waits no more";
    // One report for the 'A' that used up the budget plus one for each of the 100 bytes dropped
    // after it.
    EXPECT_EQ(stalled_checks, 101);

    GetParam().release(line());
    pc::deliver_interrupts();
    // The line can send again, so this byte goes out and clears tx_stalled; the bytes dropped
    // meanwhile are not sent later.
    com_putc('C');
    EXPECT_EQ(com_state.tx_stalled, 0);
    EXPECT_EQ(line().transmitted().back(), 'C');
    EXPECT_EQ(line().transmitted().find('b'), std::string::npos);
    // The check is installed outside the fixture's objects, so it is removed here to keep it from
    // counting in later tests.
    pc::set_stay_check(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, StalledLineTest,
    ::testing::Values(StallCase{"no_cts", [](pc::testing::MemoryLine& l) { l.set_cts(false); },
                                [](pc::testing::MemoryLine& l) { l.set_cts(true); }},
                      StallCase{"xoff", [](pc::testing::MemoryLine& l) { l.inject("\x13"); },
                                [](pc::testing::MemoryLine& l) { l.inject("\x11"); }}),
    [](const ::testing::TestParamInfo<StallCase>& p) { return std::string(p.param.name); });

// A wait ended from the stay check (a hang-up request) ends it there: the
// check may end the run at the first tick.
TEST_F(SerialFixture, TheStayCheckEndsATransmitWaitWithinATick) {
    open(1);
    line().set_cts(false);
    pc::set_stay_check([](bool) {
        if (pc::millis() >= 1000) std::exit(1);
    });
    // The statement runs in a child process, so the exit from inside com_putc ends only that one.
    // Status 1 shows that the check was reached during the wait.
    EXPECT_EXIT(com_putc('A'), ::testing::ExitedWithCode(1), "");
    pc::set_stay_check(nullptr);
}

TEST_F(SerialFixture, CarrierLostEndsTheCtsWait) {
    open(1);
    line().set_cts(false);
    line().after(2000, [](pc::testing::MemoryLine& l) { l.set_carrier(false); });
    com_putc('A');
    EXPECT_LT(pc::millis(), 2100u);
    EXPECT_EQ(com_state.tx_stalled, 0) << "no caller, not a stalled one";
}

TEST_F(SerialFixture, DtrFollowsSetDtr) {
    open(1);
    com_set_dtr(0);
    EXPECT_FALSE(line().dtr());
    // 0x0A is RTS (0x02) with OUT2 (0x08). Losing OUT2 along with DTR would stop receive
    // interrupts.
    EXPECT_EQ(pc::inp(0x3FC) & 0x0A, 0x0A) << "RTS and OUT2 kept";
    com_set_dtr(1);
    EXPECT_TRUE(line().dtr());
}

TEST_F(SerialFixture, CarrierIsDcd) {
    open(1);
    EXPECT_EQ(com_carrier(), 1);
    line().set_carrier(false);
    EXPECT_EQ(com_carrier(), 0);
}

// ---------------------------------------------------------------- FOSSIL

// Records the INT 14h calls the driver makes, then passes them on.
class Int14Spy {
  public:
    // Takes the handler installed at this moment as the driver, so a spy must be created after the
    // port is attached.
    Int14Spy() : driver_(pc::getvect(pc::kIntSerial)) {
        // The same first bytes as the driver's, so detection still sees the signature.
        std::vector<uint8_t> image(10);
        // Ten bytes are enough to include the signature word at offsets 6 and 7.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = pc::peekb(driver_.segment, static_cast<uint16_t>(driver_.offset + i));
        // The installed handler points back to this object, so the destructor has to put the
        // driver's vector back before the object is gone.
        pc::setvect(pc::kIntSerial, pc::install_code([this](pc::Regs& r) { pass_on(r); }, image));
    }
    ~Int14Spy() { pc::setvect(pc::kIntSerial, driver_); }

    struct Call {
        uint8_t ah, al;
        uint16_t bx, dx;
    };
    std::vector<Call> calls;
    [[nodiscard]] std::vector<uint8_t> functions() const {
        std::vector<uint8_t> f;
        for (const Call& c : calls) f.push_back(c.ah);
        return f;
    }

  private:
    // Records the registers before the driver can change them. The vector points to the driver for
    // the length of the call, because pc::intr goes through it: with the spy still installed it
    // would call itself without end.
    void pass_on(pc::Regs& r) {
        calls.push_back(Call{r.ah(), r.al(), r.bx, r.dx});
        const pc::FarPtr self = pc::getvect(pc::kIntSerial);
        pc::setvect(pc::kIntSerial, driver_);
        pc::intr(pc::kIntSerial, r);
        pc::setvect(pc::kIntSerial, self);
    }
    pc::FarPtr driver_;
};

TEST_F(SerialFixture, FossilDetectionLooksForTheSignature) {
    attach(1, LineService::uart);
    // Set to 1 beforehand to show that a failed detection clears the flag and does not just leave
    // it alone.
    com_line->fossil = 1;
    EXPECT_EQ(com_detect_fossil(), 0);
    EXPECT_EQ(com_line->fossil, 0);
    ports_.reset();

    attach(2, LineService::fossil);
    EXPECT_EQ(com_detect_fossil(), 1);
    EXPECT_EQ(com_line->fossil, 1);
    const pc::FarPtr handler = pc::getvect(pc::kIntSerial);
    EXPECT_EQ(pc::peekw(handler.segment, static_cast<uint16_t>(handler.offset + 6)), 0x1954);

    // A handler with other bytes at offset 6 is not a FOSSIL.
    const uint8_t image[] = {0xCF, 0, 0, 0, 0, 0, 0x55, 0x19};
    // The bytes 0x55, 0x19 read as the word 0x1955, one off from 0x1954, so a match in the high
    // byte alone is not enough.
    pc::setvect(pc::kIntSerial, pc::install_code([](pc::Regs&) {}, image));
    EXPECT_EQ(com_detect_fossil(), 0);
}

TEST_F(SerialFixture, FossilOpenAndCloseCalls) {
    attach(3, LineService::fossil);
    Int14Spy spy;
    com_open(3);
    ASSERT_EQ(spy.calls.size(), 2u);
    EXPECT_EQ(spy.calls[0].ah, 0x04);
    // FOSSIL ports count from 0, so COM3 is 2 in DX.
    EXPECT_EQ(spy.calls[0].dx, 2);
    EXPECT_EQ(spy.calls[0].bx, 0);
    // Function 0x0F sets flow control, which the FOSSIL then handles itself; the driver's own XON
    // and XOFF handling belongs to the UART path.
    EXPECT_EQ(spy.calls[1].ah, 0x0F);
    EXPECT_EQ(spy.calls[1].al, 0x03);
    EXPECT_EQ(spy.calls[1].dx, 2);
    EXPECT_EQ(com_state.port_open, 1);
    EXPECT_TRUE(line().dtr());

    com_open(3);
    EXPECT_EQ(spy.calls.size(), 2u);
    com_set_fifo(14);
    com_set_line(7, 1, 1);
    EXPECT_EQ(spy.calls.size(), 2u) << "no FIFO or format calls with a FOSSIL";

    com_close();
    com_close();
    // Three calls in all: two from the first open and one from the first close. The repeated open
    // and close add none.
    ASSERT_EQ(spy.calls.size(), 3u);
    EXPECT_EQ(spy.calls[2].ah, 0x05);
    EXPECT_EQ(spy.calls[2].dx, 2);
    EXPECT_EQ(com_state.port_open, 0);
    EXPECT_TRUE(line().dtr()) << "closing never hangs up";
}

struct FossilRateCase {
    int32_t rate;
    int code;  // -1: no call
};

class FossilRateTest : public SerialFixture,
                       public ::testing::WithParamInterface<FossilRateCase> {};

TEST_P(FossilRateTest, RateTable) {
    open(1, LineService::fossil);
    Int14Spy spy;
    com_set_baud(GetParam().rate);
    if (GetParam().code < 0) {
        EXPECT_TRUE(spy.calls.empty());
        // A rate without a code leaves the line as it was; no nearby rate is chosen.
        EXPECT_EQ(line().format_changes(), 0);
        return;
    }
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(spy.calls[0].ah, 0x00);
    EXPECT_EQ(spy.calls[0].al, GetParam().code);
    EXPECT_EQ(spy.calls[0].dx, 0);
    EXPECT_EQ(line().divisor(), 115200 / GetParam().rate);
    EXPECT_EQ(line().line_control(), 0x03);
}

// The top three bits select the rate and the low five are 0x03, for 8 data bits, no parity and one
// stop bit: 9600 is 7 << 5 = 0xE0, plus 0x03 = 0xE3. 19200 and 38400 use the codes 0 and 1.
INSTANTIATE_TEST_SUITE_P(Rates, FossilRateTest,
                         ::testing::Values(FossilRateCase{300, 0x43}, FossilRateCase{1200, 0x83},
                                           FossilRateCase{2400, 0xA3}, FossilRateCase{4800, 0xC3},
                                           FossilRateCase{9600, 0xE3}, FossilRateCase{19200, 0x03},
                                           FossilRateCase{38400, 0x23}, FossilRateCase{57600, -1},
                                           FossilRateCase{14400, -1}, FossilRateCase{0, -1}));

TEST_F(SerialFixture, FossilMovesBytesAndModemLines) {
    open(2, LineService::fossil);
    Int14Spy spy;
    EXPECT_EQ(com_ready(), 0);
    line().inject(bytes_of({'h', 0x00, 0xFF}));
    EXPECT_EQ(com_ready(), 1);
    EXPECT_EQ(com_getc(), 'h');
    EXPECT_EQ(com_getc(), 0x00);
    // A received 0xFF comes back as 255, distinct from the -1 that means no byte.
    EXPECT_EQ(com_getc(), 0xFF);
    EXPECT_EQ(com_ready(), 0);

    com_putc(0x1B);
    com_putc('x');
    pc::idle_wait();  // the door waits: what it sent goes out
    EXPECT_EQ(line().transmitted(), bytes_of({0x1B, 'x'}));

    EXPECT_EQ(com_carrier(), 1);
    com_set_dtr(0);
    EXPECT_FALSE(line().dtr());
    com_set_dtr(1);
    EXPECT_TRUE(line().dtr());
    line().set_carrier(false);
    pc::deliver_interrupts();  // the driver sees it at the machine's next defined point
    EXPECT_EQ(com_carrier(), 0);

    for (const auto& call : spy.calls) EXPECT_EQ(call.dx, 1);
    // In call order: two com_ready, three com_getc, one com_ready, two com_putc, com_carrier, two
    // com_set_dtr and com_carrier. Ready and carrier both come from the status call 0x03, and
    // com_getc goes straight to 0x02 without asking for the status first.
    const std::vector<uint8_t> expected = {0x03, 0x03, 0x02, 0x02, 0x02, 0x03,
                                           0x01, 0x01, 0x03, 0x06, 0x06, 0x03};
    EXPECT_EQ(spy.functions(), expected);
}

TEST_F(SerialFixture, FossilReceiveErrorReadsAsZero) {
    open(1, LineService::fossil);
    line().set_carrier(false);  // nothing will come: the driver reports a time-out
    // The 0 cannot be told from a received zero byte, so a caller has to ask com_ready before
    // reading.
    EXPECT_EQ(com_getc(), 0);
}

TEST_F(SerialFixture, FossilHonoursXoffFromTheCaller) {
    open(1, LineService::fossil);
    line().inject(bytes_of({kXoff, 'a'}));
    // The XON is due at 2000 ms, so the byte sent next must stay in the buffer until then.
    line().after(2000, [](pc::testing::MemoryLine& l) { l.inject("\x11"); });
    com_putc('Z');  // into the FOSSIL's buffer, which the XOFF holds
    EXPECT_EQ(com_getc(), 'a');
    while (line().transmitted().empty() && pc::millis() < 5000) pc::idle_wait();
    // The loop above gives up at 5000 ms, so a byte that is never released fails the check on
    // transmitted instead of hanging the test.
    EXPECT_GE(pc::millis(), 2000u);
    EXPECT_EQ(line().transmitted(), "Z");
    EXPECT_EQ(com_ready(), 0) << "XON and XOFF are flow control, not input";
}

}  // namespace
