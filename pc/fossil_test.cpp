#include "pc/fossil.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pc/bios.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/line_pace.h"
#include "pc/testing/memory_line.h"

namespace {

// Members are built in the order written and destroyed in reverse, so the machine exists before
// the ports are put on it and outlives them.
class FossilTest : public ::testing::Test {
  protected:
    // DX counts ports from 0, so the default of 1 addresses the line set up below as port 2.
    pc::Regs call(uint8_t function, uint8_t al = 0, uint16_t port = 1) {
        pc::Regs r;
        r.set_ah(function);
        r.set_al(al);
        r.dx = port;
        pc::intr(pc::kIntSerial, r);
        return r;
    }
    pc::testing::MemoryLine& line() { return ports.line(); }

    pc::testing::TestMachine machine;
    pc::testing::SerialTestPorts ports{2, pc::LineService::fossil};
};

TEST_F(FossilTest, HandlerCarriesTheSignature) {
    const pc::FarPtr handler = pc::getvect(pc::kIntSerial);
    EXPECT_EQ(pc::peekw(handler.segment, static_cast<uint16_t>(handler.offset + 6)), 0x1954);
    EXPECT_EQ(pc::peekb(handler.segment, static_cast<uint16_t>(handler.offset + 8)), 0x19);
}

TEST_F(FossilTest, InitialiseAnswersWithTheSignatureAndRaisesDtr) {
    const pc::Regs r = call(0x04);
    EXPECT_EQ(r.ax, 0x1954);
    EXPECT_EQ(r.bl(), 0x19) << "the highest function served";
    EXPECT_EQ(r.bh(), 5);
    EXPECT_TRUE(line().dtr());
    EXPECT_EQ(line().activations(), 1);
    (void)call(0x05);
    EXPECT_TRUE(line().dtr()) << "deinitialising leaves DTR alone";
}

TEST_F(FossilTest, PortWithoutALineIsNotServed) {
    pc::Regs r = call(0x04, 0, 0);
    EXPECT_EQ(r.ax, 0x0400) << "no signature";
    r = call(0x03, 0, 0);
    EXPECT_EQ(r.al() & 0x80, 0) << "no carrier";
    r = call(0x01, 'x', 0);
    EXPECT_EQ(r.ah() & 0x80, 0x80) << "time-out";
    r = call(0x03, 0, 7);
    EXPECT_EQ(r.ax, 0x0300) << "DX outside the driver's ports leaves the registers alone";
}

// Status answers come from the last sample, and a second status call in a row samples again. The
// later 03h calls each follow another 03h, so the injected byte and the lost carrier show at once.
TEST_F(FossilTest, StatusReportsDataCarrierAndRoom) {
    pc::Regs r = call(0x03);
    EXPECT_EQ(r.ah(), 0x60);
    EXPECT_EQ(r.al(), 0x80 | 0x20 | 0x10 | 0x08);
    line().inject("q");
    r = call(0x03);
    EXPECT_EQ(r.ah() & 0x01, 0x01);
    line().set_carrier(false);
    r = call(0x03);
    EXPECT_EQ(r.al() & 0x80, 0x00);
    EXPECT_EQ(r.al() & 0x08, 0x08) << "bit 3 is always set";
}

TEST_F(FossilTest, ReceiveTakesBytesInOrderAndReportsAnErrorWithoutCarrier) {
    // The explicit length keeps the leading NUL, which would otherwise end the string. A good byte
    // leaves AH zero, so NUL reads as AX 0000h.
    line().inject(std::string("\x00\xFFz", 3));
    EXPECT_EQ(call(0x02).ax, 0x0000);
    EXPECT_EQ(call(0x02).ax, 0x00FF);
    EXPECT_EQ(call(0x02).ax, 'z');
    line().inject("w", 500);
    EXPECT_EQ(call(0x02).ax, 'w') << "waits for the byte";
    EXPECT_GE(pc::millis(), 500u);
    // With the buffer empty and the carrier gone, 02h must return with bit 7 of AH set instead of
    // waiting for a byte.
    line().set_carrier(false);
    EXPECT_EQ(call(0x02).ah() & 0x80, 0x80);
}

// What 01h sends waits in the transmit buffer until the machine waits.
TEST_F(FossilTest, TransmitBufferGoesOutWhenTheMachineWaits) {
    EXPECT_EQ(call(0x01, 'a').ah(), 0x20) << "room to send, buffer not empty";
    EXPECT_EQ(call(0x01, 'b').ah() & 0x80, 0);
    EXPECT_EQ(line().transmitted(), "");
    pc::idle_wait();
    EXPECT_EQ(line().transmitted(), "ab");
    EXPECT_EQ(call(0x03).ah(), 0x60) << "room to send, buffer empty";
    (void)call(0x01, 'c');
    pc::delay_ms(1);
    EXPECT_EQ(line().transmitted(), "abc") << "a pause sends it too";
}

// A door that polls the status twice in a row waits for input: what it sent
// goes out; a status call between bytes (the carrier test) does not send.
TEST_F(FossilTest, StatusPolledTwiceInARowSendsTheBuffer) {
    (void)call(0x01, 'x');
    (void)call(0x03);
    (void)call(0x01, 'y');
    (void)call(0x03);
    // Two status calls were made, but the 01h for y came between them, so they do not count as
    // polling in a row.
    EXPECT_EQ(line().transmitted(), "");
    (void)call(0x03);
    EXPECT_EQ(line().transmitted(), "xy");
}

// 01h waits only while the buffer is full: a line that takes nothing fills
// it, then the next byte waits out the budget and is dropped with the
// time-out bit; once the line takes bytes again they all go, in order.
TEST_F(FossilTest, TransmitWaitsOnlyWhileTheBufferIsFullAndAStalledPortDropsAtOnce) {
    line().set_transmit_stalled(true);
    std::string sent;
    for (size_t i = 0; i < pc::kFossilTransmitBufferBytes; ++i) {
        const auto byte = static_cast<uint8_t>('A' + i % 26);
        ASSERT_EQ(call(0x01, byte).ah() & 0x80, 0) << i;
        sent.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(pc::millis(), 0u) << "no byte waited";
    EXPECT_EQ(call(0x03).ah() & 0x60, 0x00) << "no room, not empty";
    EXPECT_EQ(call(0x0B, '!').ax, 0) << "transmit-no-wait takes nothing";

    EXPECT_EQ(call(0x01, '#').ah() & 0x80, 0x80) << "gave up after the budget";
    // With the line refusing bytes, a single 01h holds the program for at least 118 seconds of
    // machine time. The stalled mark spares the following calls that wait.
    EXPECT_GE(pc::millis(), 118'000u);
    const uint32_t stalled_at = pc::millis();
    for (const char byte : {'%', '&'}) {
        EXPECT_EQ(call(0x01, static_cast<uint8_t>(byte)).ah() & 0x80, 0x80) << byte;
    }
    EXPECT_EQ(pc::millis(), stalled_at) << "a stalled port waits no more";

    line().set_transmit_stalled(false);
    // The stalled mark goes only when the line accepts a byte, so this flush has to come before
    // the next 01h.
    pc::idle_wait();  // the line takes the buffer again
    EXPECT_EQ(call(0x01, '$').ah() & 0x80, 0);
    pc::idle_wait();
    EXPECT_EQ(line().transmitted(), sent + "$") << "only the bytes of the stall are missing";

    line().set_transmit_stalled(true);
    for (size_t i = 0; i < pc::kFossilTransmitBufferBytes; ++i) (void)call(0x01, 'x');
    // The line recovers after 5000 ms. Were the port still marked stalled, the next 01h would give
    // up at once with bit 7 set instead of waiting for room.
    line().after(5000, [](pc::testing::MemoryLine& l) { l.set_transmit_stalled(false); });
    const uint32_t before = pc::millis();
    EXPECT_EQ(call(0x01, '*').ah() & 0x80, 0) << "the port took bytes: it waits again";
    EXPECT_GE(pc::millis() - before, 5000u) << "waited until the line took bytes";
}

TEST_F(FossilTest, TransmitNoWaitAndBlockWriteFillTheBuffer) {
    EXPECT_EQ(call(0x0B, 'n').ax, 1);
    const std::string block("block\x00\xFF of bytes", 16);
    const uint16_t segment = 0x2000;
    for (size_t i = 0; i < block.size(); ++i) {
        pc::pokeb(segment, static_cast<uint16_t>(0x10 + i), static_cast<uint8_t>(block[i]));
    }
    auto block_write = [&] {
        pc::Regs r;
        r.set_ah(0x19);
        r.cx = static_cast<uint16_t>(block.size());
        r.es = segment;
        r.di = 0x10;
        r.dx = 1;
        pc::intr(pc::kIntSerial, r);
        return r.ax;
    };
    EXPECT_EQ(block_write(), block.size());
    EXPECT_EQ(line().transmitted(), "");
    pc::idle_wait();
    EXPECT_EQ(line().transmitted(), "n" + block);

    // A block larger than the room left: as many as fit.
    line().set_transmit_stalled(true);
    // Stops after 4093 bytes, which leaves room for 3 of the block's 16.
    for (size_t i = 0; i + 3 < pc::kFossilTransmitBufferBytes; ++i) (void)call(0x0B, '.');
    EXPECT_EQ(block_write(), 3);

    line().set_carrier(false);
    EXPECT_EQ(call(0x0B, 'z').ax, 0) << "nobody to send to";
    EXPECT_EQ(block_write(), 0);
    EXPECT_EQ(call(0x01, 'z').ah() & 0x80, 0x80);
}

// An XOFF keeps the buffer until XON; dropping DTR (a hang-up) and releasing
// the port send it whatever the caller said.
TEST_F(FossilTest, XonXoffOnTransmitHoldsTheBuffer) {
    (void)call(0x0F, 0x03);
    // The literal is split because \x13a would be read as one hex escape. Reading a first shows
    // that the XOFF was taken out of the stream, and that it was seen before Z is queued.
    line().inject(
        "\x13"
        "a");
    EXPECT_EQ(call(0x02).al(), 'a');
    (void)call(0x01, 'Z');
    pc::idle_wait();
    EXPECT_EQ(line().transmitted(), "") << "held";
    // XON comes after 1000 ms, with b behind it to show that XON is swallowed too. The loop's 5000
    // ms limit makes a buffer that stays held fail the test, not hang it.
    line().inject(
        "\x11"
        "b",
        1000);
    while (line().transmitted().empty() && pc::millis() < 5000) pc::idle_wait();
    EXPECT_GE(pc::millis(), 1000u) << "held until XON";
    EXPECT_EQ(line().transmitted(), "Z");
    EXPECT_EQ(call(0x02).al(), 'b');

    line().inject("\x13");
    pc::idle_wait();
    (void)call(0x01, '1');
    pc::idle_wait();
    EXPECT_EQ(line().transmitted(), "Z") << "held again";
    (void)call(0x06, 0);
    EXPECT_EQ(line().transmitted(), "Z1") << "all of it before the hang-up";
    (void)call(0x01, '2');
    (void)call(0x05);
    EXPECT_EQ(line().transmitted(), "Z12") << "and when the port is released";

    (void)call(0x0F, 0x00);
    line().inject("\x13");
    EXPECT_EQ(call(0x02).al(), 0x13) << "without flow control it is data";
}

TEST_F(FossilTest, RateCodesSetTheLineFormat) {
    struct Case {
        uint8_t code;
        uint16_t divisor;
        uint8_t line_control;
    };
    // The top three bits choose the rate, the low five the line format. 8Ah is 100 01010: code 4
    // gives divisor 96 (115200 / 96 = 1200 baud) and the rest is 0Ah. Codes 0 and 1 give 19200 and
    // 38400 baud (divisors 6 and 3), unlike the BIOS's 110 and 150. Parity field 10 in 53h also
    // means no parity, so its bit is dropped and 13h becomes 03h.
    const Case cases[] = {{0x43, 384, 0x03}, {0xE3, 12, 0x03}, {0x03, 6, 0x03},
                          {0x23, 3, 0x03},   {0x8A, 96, 0x0A}, {0xBE, 48, 0x1E},
                          {0x66, 192, 0x06}, {0x53, 384, 0x03}};
    for (const Case& c : cases) {
        const pc::Regs r = call(0x00, c.code);
        EXPECT_EQ(line().divisor(), c.divisor) << int(c.code);
        EXPECT_EQ(line().line_control(), c.line_control) << int(c.code);
        EXPECT_EQ(r.al() & 0x80, 0x80) << "returns the status";
    }
}

TEST_F(FossilTest, DtrFunction) {
    (void)call(0x06, 1);
    EXPECT_TRUE(line().dtr());
    (void)call(0x06, 0);
    EXPECT_FALSE(line().dtr());
}

TEST_F(FossilTest, UnservedFunctionsLeaveTheRegistersAlone) {
    const pc::Regs r = call(0x1B, 0x42);
    EXPECT_EQ(r.ax, 0x1B42);
    EXPECT_EQ(r.dx, 1);
}

TEST_F(FossilTest, FullBufferStopsTakingSoNothingIsLost) {
    const std::string flood = pc::testing::numbered_flood(pc::kFossilReceiveBufferBytes + 500);
    line().inject(flood);
    pc::FossilDriver& driver = *pc::fossil_driver();
    // The line carries the flood at the port's rate (115200 bit/s, none set):
    // time passes until it has carried more than the buffer holds.
    for (int ms = 0; ms < 1000; ++ms) {
        machine.host().advance_ms(1);
        driver.sample();
    }
    EXPECT_EQ(line().waiting(), 500u) << "the rest waits on the line";
    EXPECT_FALSE(driver.wait_source(1)->wait_fd() >= 0);
    EXPECT_TRUE(driver.wait_source(1)->input_ready());
    std::string got;
    for (size_t i = 0; i < flood.size(); ++i) got.push_back(static_cast<char>(call(0x02).al()));
    EXPECT_EQ(got, flood);
}

// The driver takes input no faster than 10 bits a byte at the port's rate:
// the one function 00h set, 115200 bit/s until then. The first look takes
// what the saved-up line time (50 ms) carried, then each tick of machine
// time (55 ms, looked at every millisecond) a tick's worth, give or take a
// byte; nothing is lost or reordered.
struct FossilPaceCase {
    const char* name;
    std::optional<uint8_t> rate_code;  // function 00h's AL, if called
    uint32_t bits_per_second;
};

class FossilPaceTest : public FossilTest, public ::testing::WithParamInterface<FossilPaceCase> {};

TEST_P(FossilPaceTest, ThePortsRateBoundsTheBytesTakenPerTick) {
    const FossilPaceCase& c = GetParam();
    if (c.rate_code) (void)call(0x00, *c.rate_code);
    pc::testing::expect_flood_paced(machine, line(), 30000, c.bits_per_second, [&] {
        pc::fossil_driver()->sample();
        std::string got;
        while ((call(0x03).ah() & pc::kFossilDataAvailable) != 0)
            got.push_back(static_cast<char>(call(0x02).al()));
        return got;
    });
}

INSTANTIATE_TEST_SUITE_P(Rates, FossilPaceTest,
                         ::testing::Values(FossilPaceCase{"NoneSet", std::nullopt, 115200},
                                           FossilPaceCase{"Rate38400", 0x23, 38400},
                                           FossilPaceCase{"Rate9600", 0xE3, 9600},
                                           FossilPaceCase{"Rate1200", 0x83, 1200}),
                         [](const ::testing::TestParamInfo<FossilPaceCase>& param) {
                             return std::string(param.param.name);
                         });

// A connection on COM1 makes the driver resident; it then also drives the
// UART line of COM2, which the UART gets back when the port is released.
TEST(FossilPortsTest, DrivesTheUartLinesOfOtherPortsWhileInitialised) {
    pc::testing::TestMachine machine;
    auto connection = std::make_unique<pc::testing::MemoryLine>();
    auto device = std::make_unique<pc::testing::MemoryLine>();
    // Taken before the pointer is moved into the port setup, and usable only while the ports keep
    // the line.
    pc::testing::MemoryLine& com2 = *device;
    std::array<pc::LineSetup, pc::kComPorts> lines;
    lines[0] = {std::move(connection), pc::LineService::fossil};
    lines[1] = {std::move(device), pc::LineService::uart};
    pc::install_serial_ports(std::move(lines));
    auto call = [](uint8_t function, uint8_t al = 0) {
        pc::Regs r;
        r.set_ah(function);
        r.set_al(al);
        r.dx = 1;  // COM2
        pc::intr(pc::kIntSerial, r);
        return r;
    };
    pc::Uart& uart = *pc::serial_uart(2);
    EXPECT_EQ(uart.line(), &com2) << "the UART's until the driver takes it";

    EXPECT_EQ(call(0x04).ax, 0x1954);
    EXPECT_EQ(uart.line(), nullptr);
    EXPECT_EQ(com2.activations(), 1);
    (void)call(0x00, 0xA3);
    EXPECT_EQ(com2.divisor(), 48);
    com2.inject("hi");
    pc::deliver_interrupts();  // the driver takes it at the machine's next defined point
    // No status call came just before, so this 03h does not sample by itself; it sees the byte
    // because of the defined point above.
    EXPECT_EQ(call(0x03).ah() & 0x01, 0x01);
    EXPECT_EQ(call(0x02).al(), 'h');
    EXPECT_EQ(call(0x02).al(), 'i');
    EXPECT_EQ(call(0x01, 'K').ah() & 0x80, 0);
    pc::idle_wait();
    EXPECT_EQ(com2.transmitted(), "K");

    (void)call(0x05);
    EXPECT_EQ(uart.line(), &com2);
    com2.inject("u");
    pc::outp(0x2F8 + 4, 0x03);  // the UART receives again
    EXPECT_EQ(pc::inp(0x2F8 + 5) & 0x01, 0x01);
    EXPECT_EQ(pc::inp(0x2F8), 'u');
    // No fixture takes these ports down, so it happens here, while the machine still exists.
    pc::remove_serial_ports();
}

}  // namespace
