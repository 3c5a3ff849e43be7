#include "pc/uart.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/interrupts.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/line_pace.h"
#include "pc/testing/memory_line.h"

namespace {

constexpr uint16_t kBase = 0x3F8;
constexpr uint16_t kData = kBase + 0;
constexpr uint16_t kIer = kBase + 1;
constexpr uint16_t kIir = kBase + 2;
constexpr uint16_t kLcr = kBase + 3;
constexpr uint16_t kMcr = kBase + 4;
constexpr uint16_t kLsr = kBase + 5;
constexpr uint16_t kMsr = kBase + 6;
constexpr uint16_t kScratch = kBase + 7;

int interrupts_taken = 0;
void count_interrupt() {
    ++interrupts_taken;
    pc::outp(0x20, 0x20);
}

// COM1 with a memory line, its IRQ 4 unmasked and a counting handler on 0Ch.
class UartTest : public ::testing::Test {
  protected:
    UartTest() {
        interrupts_taken = 0;
        pc::setvect(0x0C, pc::code_address(count_interrupt));
        pc::outp(0x21, pc::inp(0x21) & ~0x10);
    }
    pc::testing::MemoryLine& line() { return ports.line(); }

    pc::testing::TestMachine machine;
    pc::testing::SerialTestPorts ports{1};
};

TEST_F(UartTest, ReadsNeverOpenTheLineWritesDo) {
    (void)pc::inp(kData);
    (void)pc::inp(kLsr);
    (void)pc::inp(kMsr);
    EXPECT_EQ(line().activations(), 0);
    pc::outp(kScratch, 0x5A);
    EXPECT_GE(line().activations(), 1);
    EXPECT_EQ(pc::inp(kScratch), 0x5A);
}

TEST_F(UartTest, DivisorLatchAndFormatReachTheLineWhenTheLatchCloses) {
    pc::outp(kLcr, 0x80);
    pc::outp(kData, 0x30);
    pc::outp(kIer, 0x00);
    EXPECT_EQ(pc::inp(kData), 0x30) << "DLL while DLAB is set";
    EXPECT_EQ(pc::inp(kIer), 0x00) << "DLM";
    EXPECT_EQ(line().format_changes(), 0);
    pc::outp(kLcr, 0x1A);
    EXPECT_EQ(line().divisor(), 48);
    EXPECT_EQ(line().line_control(), 0x1A);
    EXPECT_EQ(pc::serial_uart(1)->divisor(), 48);
    pc::outp(kLcr, 0x1A);
    EXPECT_EQ(line().format_changes(), 1) << "told only of changes";
    EXPECT_EQ(pc::inp(kLcr), 0x1A);
    EXPECT_EQ(pc::inp(kIer), 0x00) << "IER again with DLAB clear";
}

TEST_F(UartTest, ModemControlDrivesTheLineAndStatusReadsIt) {
    pc::outp(kMcr, 0x03);
    EXPECT_TRUE(line().dtr());
    EXPECT_TRUE(line().rts());
    EXPECT_EQ(pc::inp(kMcr), 0x03);
    pc::outp(kMcr, 0x02);
    EXPECT_FALSE(line().dtr());
    EXPECT_EQ(line().dtr_changes().size(), 2u);

    // Connected modem: CTS, DSR, DCD, with their deltas on the first read.
    EXPECT_EQ(pc::inp(kMsr), 0xB0 | 0x0B);
    EXPECT_EQ(pc::inp(kMsr), 0xB0);
    line().set_carrier(false);
    line().set_ring(true);
    EXPECT_EQ(pc::inp(kMsr), 0x70 | 0x08);
    line().set_ring(false);
    EXPECT_EQ(pc::inp(kMsr), 0x30 | 0x04) << "trailing edge of ring";
}

TEST_F(UartTest, FifoOffHoldsOneByteAtATime) {
    line().inject("abc");
    pc::deliver_interrupts();
    EXPECT_EQ(pc::inp(kLsr) & 0x01, 0x01);
    EXPECT_EQ(pc::inp(kIir), 0x01) << "no interrupt enabled, FIFOs off";
    EXPECT_EQ(pc::inp(kData), 'a');
    EXPECT_EQ(pc::inp(kLsr) & 0x01, 0x01) << "the next byte came in at that defined point";
    EXPECT_EQ(pc::inp(kData), 'b');
    EXPECT_EQ(pc::inp(kData), 'c');
    EXPECT_EQ(pc::inp(kLsr) & 0x01, 0x00);
    EXPECT_EQ(pc::inp(kData), 'c') << "an empty receiver repeats its last byte";
}

TEST_F(UartTest, FifoTriggerLevelAndCharacterTimeout) {
    pc::outp(kIir, 0xC1);  // FIFO on, trigger 14
    pc::outp(kIer, 0x01);
    EXPECT_EQ(pc::inp(kIir), 0xC1);
    line().inject("0123456789ABCDEF");
    (void)pc::inp(kScratch);  // a defined point with OUT2 low: nothing is delivered
    EXPECT_EQ(pc::inp(kIir), 0xC4) << "16 bytes: at or above the trigger";
    for (int i = 0; i < 3; ++i) (void)pc::inp(kData);
    EXPECT_EQ(pc::inp(kIir), 0xCC) << "13 bytes: below the trigger, character time-out";
    pc::outp(kIir, 0xC3);  // clear the receive FIFO
    EXPECT_EQ(pc::inp(kLsr) & 0x01, 0x00);
    EXPECT_EQ(pc::inp(kIir), 0xC1);
    EXPECT_EQ(interrupts_taken, 0);
}

struct GateCase {
    uint8_t ier;
    uint8_t mcr;
    bool unmasked;
    bool delivered;
};

class UartGateTest : public UartTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UartGateTest, ReceiveInterruptNeedsIerOut2AndTheMask) {
    const GateCase& c = GetParam();
    if (!c.unmasked) pc::outp(0x21, pc::inp(0x21) | 0x10);
    pc::outp(kIer, c.ier);
    pc::outp(kMcr, c.mcr);
    line().inject("x");
    pc::deliver_interrupts();
    EXPECT_EQ(interrupts_taken > 0, c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Gates, UartGateTest,
                         ::testing::Values(GateCase{0x01, 0x08, true, true},
                                           GateCase{0x00, 0x08, true, false},
                                           GateCase{0x01, 0x03, true, false},
                                           GateCase{0x01, 0x08, false, false},
                                           GateCase{0x02, 0x08, true, true},    // THRE
                                           GateCase{0x08, 0x08, true, true}));  // modem status

TEST_F(UartTest, TransmitterEmptyInterruptIsServedByReadingIir) {
    pc::outp(kMcr, 0x08);
    pc::outp(kIer, 0x02);
    EXPECT_EQ(pc::inp(kIir), 0x02);
    EXPECT_EQ(pc::inp(kIir), 0x01);
    pc::outp(kData, 'z');
    EXPECT_EQ(line().transmitted(), "z");
    EXPECT_EQ(pc::inp(kIir), 0x02) << "raised again once the byte has gone";
}

TEST_F(UartTest, ModemStatusInterruptIsServedByReadingMsr) {
    (void)pc::inp(kMsr);
    pc::outp(kIer, 0x08);
    line().set_carrier(false);
    pc::deliver_interrupts();
    EXPECT_EQ(pc::inp(kIir), 0x00);
    EXPECT_EQ(pc::inp(kMsr) & 0x08, 0x08);
    EXPECT_EQ(pc::inp(kIir), 0x01);
}

// A defined point with nothing to send and a line that cannot have changed
// since the last look does nothing; each of these changes is still seen at
// the next one, as a modem status interrupt, whether the modem lines were
// watched at the last look or only from now on.
struct QuietCase {
    const char* name;
    void (*change)(pc::testing::MemoryLine&);
    bool watched_at_look;
};

class UartQuietTest : public UartTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(UartQuietTest, AChangeAfterTheLastLookIsSeenAtTheNextDefinedPoint) {
    pc::outp(kMcr, 0x08);
    (void)pc::inp(kMsr);  // the connected modem's first deltas
    pc::outp(kIer, GetParam().watched_at_look ? 0x09 : 0x01);
    pc::deliver_interrupts();
    pc::deliver_interrupts();  // a quiet one
    GetParam().change(line());
    pc::outp(kIer, 0x09);
    pc::deliver_interrupts();
    EXPECT_EQ(interrupts_taken, 1);
    EXPECT_EQ(pc::inp(kMsr) & 0x88, 0x08) << "carrier lost, with its delta";
}

void drop_carrier(pc::testing::MemoryLine& line) {
    line.set_carrier(false);
}
void request_hangup(pc::testing::MemoryLine&) {
    pc::note_hangup_request();
}
void drop_carrier_when_due(pc::testing::MemoryLine& line) {
    line.after(5, drop_carrier);
    pc::delay_ms(5);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, UartQuietTest,
    ::testing::Values(QuietCase{"CarrierDropped", drop_carrier, true},
                      QuietCase{"CarrierDroppedUnwatched", drop_carrier, false},
                      QuietCase{"HangupRequested", request_hangup, true},
                      QuietCase{"HangupRequestedUnwatched", request_hangup, false},
                      QuietCase{"CarrierDropDue", drop_carrier_when_due, true},
                      QuietCase{"CarrierDropDueUnwatched", drop_carrier_when_due, false}),
    [](const ::testing::TestParamInfo<QuietCase>& param) { return std::string(param.param.name); });

TEST_F(UartTest, StalledLineHoldsTheByteAndClearsThre) {
    line().set_transmit_stalled(true);
    EXPECT_EQ(pc::inp(kLsr) & 0x60, 0x60);
    pc::outp(kData, 'A');
    EXPECT_EQ(pc::inp(kLsr) & 0x60, 0x00);
    pc::outp(kData, 'B');  // the holding register is full: lost, as on the chip
    line().set_transmit_stalled(false);
    EXPECT_EQ(pc::inp(kLsr) & 0x60, 0x60);
    EXPECT_EQ(line().transmitted(), "A");
}

TEST_F(UartTest, TransmitFifoHoldsSixteenWhileTheLineIsBusy) {
    pc::outp(kIir, 0x01);
    line().set_transmit_stalled(true);
    for (char c : std::string("0123456789abcdefXYZ")) pc::outp(kData, static_cast<uint8_t>(c));
    line().set_transmit_stalled(false);
    pc::deliver_interrupts();
    EXPECT_EQ(line().transmitted(), "0123456789abcdef");
}

// The test machine's line has no descriptor; it tells the wait when its
// next byte or modem change is due, so a long wait ends then.
TEST_F(UartTest, ALongIdleWaitEndsWhenTheLinesNextByteOrChangeIsDue) {
    const uint32_t start = pc::millis();
    line().inject("z", 300);
    line().after(700, [](pc::testing::MemoryLine& l) { l.set_carrier(false); });
    pc::idle_wait(1000);
    EXPECT_EQ(pc::millis() - start, 300u);
    EXPECT_EQ(pc::inp(kData), 'z');
    pc::idle_wait(1000);
    EXPECT_EQ(pc::millis() - start, 700u);
    pc::idle_wait(1000);
    EXPECT_EQ(pc::millis() - start, 1700u) << "nothing more is due";
}

// The test line honours RTS as a host line does: while the program holds it
// low, the caller's bytes wait on the line, the receiver stays empty and the
// idle wait sleeps over them; raised, they come. A line told to ignore RTS
// sends on.
TEST_F(UartTest, RtsLowKeepsTheCallersBytesOnTheLine) {
    pc::Uart& uart = *pc::serial_uart(1);
    pc::outp(kMcr, 0x03);
    pc::outp(kMcr, 0x01);
    line().inject("ab");
    line().inject("c", 50);
    pc::deliver_interrupts();
    EXPECT_EQ(pc::inp(kLsr) & 0x01, 0) << "nothing received";
    EXPECT_FALSE(uart.input_ready());
    EXPECT_EQ(uart.due_in_ms(), -1) << "nothing due while the caller is held";
    const uint32_t start = pc::millis();
    pc::idle_wait(200);
    EXPECT_EQ(pc::millis() - start, 200u) << "the wait sleeps over held bytes";
    EXPECT_EQ(line().waiting(), 3u);

    pc::outp(kMcr, 0x03);
    EXPECT_EQ(pc::inp(kData), 'a');
    EXPECT_EQ(pc::inp(kData), 'b');
    EXPECT_EQ(pc::inp(kData), 'c');

    line().set_honours_rts(false);
    pc::outp(kMcr, 0x01);
    line().inject("d");
    EXPECT_EQ(pc::inp(kData), 'd');
}

TEST_F(UartTest, IdleWaitWatchesTheLineOnlyWhileTheReceiverHasRoom) {
    pc::Uart& uart = *pc::serial_uart(1);
    line().inject("ab");
    EXPECT_TRUE(uart.input_ready());
    pc::deliver_interrupts();  // one byte fills the receiver with the FIFO off
    EXPECT_FALSE(uart.input_ready()) << "nobody reads this port: the wait may sleep";
    (void)pc::inp(kData);
    EXPECT_TRUE(uart.input_ready());
    EXPECT_EQ(uart.wait_fd(), -1) << "a memory line has no descriptor";
}

// ---------------------------------------------------------------- the line's rate

// Programs the divisor latch and turns the FIFOs on (8 data bits, no parity).
void set_divisor_fifo_on(uint16_t divisor) {
    pc::outp(kLcr, 0x83);
    pc::outp(kData, static_cast<uint8_t>(divisor & 0xFF));
    pc::outp(kIer, static_cast<uint8_t>(divisor >> 8));
    pc::outp(kLcr, 0x03);
    pc::outp(kIir, 0x07);
}

// Everything the receiver has now, read out (each read is a defined point,
// at which the receiver takes more while the rate allows).
std::string drain_receiver() {
    std::string got;
    while ((pc::inp(kLsr) & 0x01) != 0) got.push_back(static_cast<char>(pc::inp(kData)));
    return got;
}

struct PaceCase {
    uint16_t divisor;
    uint32_t bits_per_second;
};

class UartPaceTest : public UartTest, public ::testing::WithParamInterface<PaceCase> {};

// A flood comes in no faster than 10 bits a byte at the divisor's rate: the
// first look takes what the saved-up line time (50 ms) carried, then each
// tick of machine time (55 ms, looked at every millisecond) a tick's worth,
// give or take a byte. Nothing is lost or reordered: the rest waits on the line.
TEST_P(UartPaceTest, TheDivisorsRateBoundsTheBytesTakenPerTick) {
    const PaceCase& c = GetParam();
    set_divisor_fifo_on(c.divisor);
    pc::testing::expect_flood_paced(machine, line(), 20000, c.bits_per_second, drain_receiver);
}

INSTANTIATE_TEST_SUITE_P(Rates, UartPaceTest,
                         ::testing::Values(PaceCase{1, 115200}, PaceCase{3, 38400},
                                           PaceCase{12, 9600}, PaceCase{48, 2400}),
                         [](const ::testing::TestParamInfo<PaceCase>& param) {
                             return std::to_string(param.param.bits_per_second);
                         });

// While a flood waits for the rate, the idle wait sleeps until the next
// sixteen bytes are due (about 4.2 ms at 38400 bit/s) instead of waking at
// once; a key after a pause is taken at once, with no time passing.
TEST_F(UartTest, AFloodWaitingForTheRateSleepsAndAKeyAfterAPauseComesAtOnce) {
    pc::Uart& uart = *pc::serial_uart(1);
    set_divisor_fifo_on(3);
    line().inject(pc::testing::numbered_flood(1000));
    std::string got = drain_receiver();
    EXPECT_FALSE(uart.input_ready()) << "the rest is not due yet";
    const int64_t due_ms = uart.due_in_ms();
    EXPECT_GE(due_ms, 4);
    EXPECT_LE(due_ms, 5);
    const uint32_t start = pc::millis();
    pc::idle_wait(1000);
    EXPECT_EQ(pc::millis() - start, static_cast<uint32_t>(due_ms));
    const size_t woke_for = drain_receiver().size();
    EXPECT_GE(woke_for, 16u);
    EXPECT_LE(woke_for, 20u);

    for (int i = 0; i < 10 && line().waiting() > 0; ++i) {
        machine.host().advance_ms(50);
        (void)drain_receiver();
    }
    machine.host().advance_ms(100);  // the line has been quiet
    line().inject("k");
    EXPECT_TRUE(uart.input_ready());
    EXPECT_EQ(drain_receiver(), "k") << "no time passed";
}

int com2_interrupts = 0;
void serve_com2() {
    ++com2_interrupts;
    (void)pc::inp(0x2FA);  // serves the transmitter-empty interrupt
    pc::outp(0x20, 0x20);
}

// Only the UARTs with a line are sampled at the defined points; one without
// a line still raises and drops its IRQ as its registers are written.
TEST_F(UartTest, AUartWithoutALineInterruptsAsItsRegistersSay) {
    com2_interrupts = 0;
    pc::setvect(0x0B, pc::code_address(serve_com2));
    pc::outp(0x21, pc::inp(0x21) & ~0x08);
    pc::outp(0x2FC, 0x08);  // OUT2
    pc::outp(0x2F9, 0x02);  // transmitter empty, at once
    EXPECT_EQ(com2_interrupts, 1);
    pc::deliver_interrupts();
    EXPECT_EQ(com2_interrupts, 1) << "served by reading IIR";
    pc::outp(0x2F8, 'q');  // nowhere to go: empty again at once
    EXPECT_EQ(com2_interrupts, 2);
    EXPECT_EQ(line().transmitted(), "");
    pc::outp(0x2F9, 0x00);
    pc::outp(0x2F8, 'r');
    pc::deliver_interrupts();
    EXPECT_EQ(com2_interrupts, 2);
}

}  // namespace
