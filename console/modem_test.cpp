/*
 * Drives the modem-control and detection calls over a simulated line and checks the bytes sent,
 * their times, the DTR changes and the input left over. A test opens the line, scripts the far end
 * with timed injections or callbacks, makes the blocking call and then reads the simulated clock.
 * Checks against absolute times rely on that clock standing at 0 once the line is open.
 */
#include "console/modem.h"

#include <gtest/gtest.h>

#include <string>

#include "console/serial.h"
#include "console/testing/serial_fixture.h"
#include "pc/interrupts.h"
#include "pc/machine.h"

namespace {

using doorward::testing::SerialFixture;
using pc::LineService;
using pc::testing::MemoryLine;

// Every test runs over the UART and over the FOSSIL driver.
class ModemTest : public SerialFixture, public ::testing::WithParamInterface<LineService> {
  protected:
    // 9600 is above the 2400 threshold, so detection waits three seconds for a reply unless a test
    // passes a slower rate.
    void open_remote(int32_t baud = 9600) { open(1, GetParam(), baud); }
};

std::string service_name(const ::testing::TestParamInfo<LineService>& p) {
    return p.param == LineService::uart ? "uart" : "fossil";
}

TEST_P(ModemTest, PutsSendsEveryByteUpToTheTerminator) {
    open_remote();
    // \xFE is negative where char is signed; it has to go out as the single byte FEh.
    com_puts("AT\x1b[0m\xFE");
    pc::idle_wait();  // the door waits: what it sent goes out
    EXPECT_EQ(line().transmitted(), "AT\x1b[0m\xFE");
}

struct CommandCase {
    const char* command;
    // A std::string with its own length, because the ^@ case expects a NUL in the middle.
    std::string sent;
    std::vector<uint32_t> sent_at_ms;  // each byte's time from the start
    uint32_t duration_ms;
};

TEST_P(ModemTest, ModemCommandNotation) {
    // A tilde takes 500 ms and sends nothing; each byte sent, and a caret at the end, takes 50 ms
    // afterwards. The hang-up command thus starts at 3 * 500 = 1500, sends "ATH0" from 1500 + 150
    // + 1500 = 3150, and ends after five more bytes at 3400.
    const CommandCase cases[] = {
        {"ATZ^M", "ATZ\r", {0, 50, 100, 150}, 200},
        {"~~~", "", {}, 1500},
        {"AT^", "AT", {0, 50}, 150},
        {"^[^@x", std::string("\x1b\0x", 3), {0, 50, 100}, 150},  // ^[ is ESC, ^@ is NUL
        {"~~~+++~~~ATH0^M", "+++ATH0\r", {1500, 1550, 1600, 3150, 3200, 3250, 3300, 3350}, 3400},
        {"", "", {}, 0},
    };
    open_remote();
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.command);
        (void)line().take_transmitted();
        // The clock runs on from case to case, so times are taken relative to this start.
        const uint32_t start = pc::millis();
        com_send_modem(c.command);
        EXPECT_EQ(line().transmitted(), c.sent);
        std::vector<uint32_t> at;
        for (uint32_t t : line().transmit_times()) at.push_back(t - start);
        EXPECT_EQ(at, c.sent_at_ms);
        EXPECT_EQ(pc::millis() - start, c.duration_ms);
    }
}

TEST_F(SerialFixture, ModemCommandForALocalCallerSendsNothingAndTakesNoTime) {
    // A rate of 0 opens the line for a local caller.
    open(1, LineService::uart, 0);
    com_send_modem("~~~+++~~~ATH0^M");
    EXPECT_EQ(line().transmitted(), "");
    EXPECT_EQ(pc::millis(), 0u);
}

TEST_P(ModemTest, WaitCharReturnsAWaitingByteAtOnce) {
    open_remote();
    line().inject("k");
    // Hands the byte to the driver beforehand, since a wait of 0 seconds returns before it would
    // idle.
    pc::deliver_interrupts();
    EXPECT_EQ(com_wait_char(0), 'k');
    EXPECT_EQ(com_wait_char(0), -1);
    EXPECT_EQ(pc::millis(), 0u) << "0 seconds: at most one look";
}

TEST_P(ModemTest, WaitCharTakesAByteThatComesInTime) {
    open_remote();
    line().inject("z", 1200);
    // The wait reads the clock only between idle steps, hence the 100 ms of slack in the upper
    // bounds.
    EXPECT_EQ(com_wait_char(3), 'z');
    EXPECT_GE(pc::millis(), 1200u);
    EXPECT_LT(pc::millis(), 1300u);
}

TEST_P(ModemTest, WaitCharGivesUpAfterTheTime) {
    open_remote();
    // Arrives after the two-second wait has ended but within the one-second wait that follows.
    line().inject("late", 2500);
    EXPECT_EQ(com_wait_char(2), -1);
    EXPECT_GE(pc::millis(), 2000u);
    EXPECT_LT(pc::millis(), 2100u);
    EXPECT_EQ(com_wait_char(1), 'l') << "a late byte stays in the input";
}

TEST_P(ModemTest, WaitCharEndsTheProgramOnLostCarrier) {
    // Runs in a child process. Exit code 1 can be told from the 0 reached if com_wait_char()
    // returned.
    EXPECT_EXIT(
        {
            open_remote();
            line().after(500, [](MemoryLine& l) { l.set_carrier(false); });
            (void)com_wait_char(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

// ---------------------------------------------------------------- hang-up

TEST_P(ModemTest, HangupByDtrWhenTheModemDropsCarrier) {
    open_remote();
    // Only the drop of DTR schedules the loss of carrier; raising it again changes nothing.
    line().on_modem_control = [](MemoryLine& l, bool dtr, bool) {
        if (!dtr) l.after(2000, [](MemoryLine& m) { m.set_carrier(false); });
    };
    const uint32_t start = pc::millis();

    com_hangup();

    // Counted from the end, because opening the line may have recorded changes of its own. Each
    // entry holds the time and the new level.
    const auto& changes = line().dtr_changes();
    ASSERT_GE(changes.size(), 2u);
    const auto drop = changes[changes.size() - 2];
    const auto raise = changes.back();
    EXPECT_FALSE(drop.second);
    EXPECT_EQ(drop.first, start);
    EXPECT_TRUE(raise.second);
    EXPECT_GE(raise.first - drop.first, 2000u);
    EXPECT_LT(raise.first - drop.first, 2100u);
    EXPECT_EQ(line().transmitted(), "") << "no modem command";
}

TEST_P(ModemTest, HangupSendsTheHayesCommandWhenDtrIsIgnored) {
    // With no on_modem_control callback set, dropping DTR leaves carrier up and the first wait
    // runs its full ten seconds.
    open_remote();
    const uint32_t start = pc::millis();

    com_hangup();

    EXPECT_EQ(line().transmitted(), "+++ATH0\r");
    const auto& changes = line().dtr_changes();
    ASSERT_GE(changes.size(), 2u);
    const auto drop = changes[changes.size() - 2];
    const auto raise = changes.back();
    EXPECT_FALSE(drop.second);
    EXPECT_TRUE(raise.second);
    EXPECT_GE(raise.first - drop.first, 10'000u);
    EXPECT_LT(raise.first - drop.first, 10'100u);
    EXPECT_GE(line().transmit_times().front(), raise.first + 1500) << "guard time first";
    // 10 s, the command's 3.4 s, 10 s; nothing more.
    const uint32_t took = pc::millis() - start;
    EXPECT_GE(took, 23'400u);
    EXPECT_LT(took, 23'500u);
    EXPECT_EQ(com_carrier(), 1) << "left connected, nothing reported";
}

TEST_P(ModemTest, HangupCommandThatWorksEndsTheSecondWait) {
    open_remote();
    // The modem drops carrier once it has the command's carriage return.
    line().after(10'000 + 3'400, [](MemoryLine& l) {
        // The carriage return goes out about 13,350 ms in, shortly before this runs. If the
        // command differed, carrier would stay and the second wait would break the time limit
        // below.
        if (l.transmitted() == "+++ATH0\r") l.set_carrier(false);
    });
    com_hangup();
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_LT(pc::millis(), 13'500u);
}

TEST_P(ModemTest, HangupWithoutCarrierDoesNothing) {
    open_remote();
    line().set_carrier(false);
    pc::deliver_interrupts();  // the driver sees it at the machine's next defined point
    // Taken after opening, so that only changes made by the hang-up would show.
    const size_t changes = line().dtr_changes().size();
    com_hangup();
    EXPECT_EQ(line().dtr_changes().size(), changes);
    EXPECT_EQ(pc::millis(), 0u);
}

TEST_F(SerialFixture, HangupForALocalCallerDoesNotTouchDtr) {
    open(1, LineService::uart, 0);
    const size_t changes = line().dtr_changes().size();
    com_hangup();
    EXPECT_EQ(line().dtr_changes().size(), changes);
    EXPECT_TRUE(line().dtr());
    EXPECT_EQ(pc::millis(), 0u);
}

// ---------------------------------------------------------------- detection

constexpr char kAnsiQuery[] = "\x1b[6n\b \b\b \b\b \b\b \b";
// This and kAnsiQuery are copies, since the originals are private to modem.cpp; a change there
// must be made here too.
constexpr char kRipQuery[] = "\x1b[!\b \b\b \b\b \b";

TEST_P(ModemTest, AnsiTerminalAnswersTheCursorReport) {
    open_remote(2400);
    line().inject("typed ahead");
    // The typed-ahead text must be in the driver before the call, which discards it; otherwise its
    // 't' would be taken for the reply's first byte.
    pc::deliver_interrupts();
    line().inject("\x1b[12;40R", 300);

    EXPECT_EQ(com_detect_ansi(), 1);

    EXPECT_EQ(line().transmitted(), kAnsiQuery);
    EXPECT_EQ(line().transmitted().size(), 16u);
    EXPECT_EQ(com_ready(), 0) << "the whole report is consumed";
    // The reply's end is found by one second of silence.
    EXPECT_GE(pc::millis(), 1300u);
    EXPECT_LT(pc::millis(), 1400u);
}

struct ReplyWaitCase {
    int32_t baud;
    uint32_t wait_ms;
};

// Parameterised by line rate instead of driver, and run over the UART only.
class DetectWaitTest : public SerialFixture, public ::testing::WithParamInterface<ReplyWaitCase> {};

TEST_P(DetectWaitTest, NoReplyMeansNoAnsiAfterTheWait) {
    open(1, LineService::uart, GetParam().baud);
    EXPECT_EQ(com_detect_ansi(), 0);
    EXPECT_GE(pc::millis(), GetParam().wait_ms);
    EXPECT_LT(pc::millis(), GetParam().wait_ms + 100);
}

// 2400 itself already gets the short wait.
INSTANTIATE_TEST_SUITE_P(Rates, DetectWaitTest,
                         ::testing::Values(ReplyWaitCase{300, 6000}, ReplyWaitCase{1200, 6000},
                                           ReplyWaitCase{2400, 3000}, ReplyWaitCase{38400, 3000}));

TEST_P(ModemTest, AnsiAnswerThatIsNotEscMeansNoAnsi) {
    open_remote();
    // The '[' fails the comparison, and detection returns at once without reading up to the
    // silence.
    line().inject("[12;40R", 100);
    EXPECT_EQ(com_detect_ansi(), 0);
    EXPECT_EQ(com_getc(), '1') << "the first byte is taken, the rest is left in the input";
}

TEST_P(ModemTest, LateAnsiAnswerIsLeftInTheInput) {
    open_remote(9600);
    // Half a second after the three-second wait for 9600 ends, so the next wait finds it.
    line().inject("\x1b[1;1R", 3500);
    EXPECT_EQ(com_detect_ansi(), 0);
    EXPECT_EQ(com_wait_char(1), 0x1B);
}

TEST_P(ModemTest, RipTerminalAnswersWithItsVersion) {
    open_remote();
    // Only the leading 'R' is compared; the rest is read and dropped.
    line().inject("RIPSCRIP015400", 200);
    EXPECT_EQ(com_detect_rip(), 1);
    EXPECT_EQ(line().transmitted(), kRipQuery);
    EXPECT_EQ(com_ready(), 0);
}

TEST_P(ModemTest, AnsiOnlyTerminalIsNotRip) {
    open_remote();
    line().inject("\x1b[0m", 200);
    EXPECT_EQ(com_detect_rip(), 0);
}

TEST_F(SerialFixture, LocalCallerIsAnsiAndNotRip) {
    open(1, LineService::uart, 0);
    EXPECT_EQ(com_detect_ansi(), 1);
    EXPECT_EQ(com_detect_rip(), 0);
    EXPECT_EQ(line().transmitted(), "");
    EXPECT_EQ(pc::millis(), 0u);
}

TEST_P(ModemTest, CarrierLostDuringDetectionEndsTheProgram) {
    // ESC at 100 ms is already accepted when carrier goes at 400 ms, so the loss falls in the read
    // up to silence, which must also end the program.
    EXPECT_EXIT(
        {
            open_remote();
            line().inject("\x1b[5", 100);
            line().after(400, [](MemoryLine& l) { l.set_carrier(false); });
            (void)com_detect_ansi();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

// Runs each ModemTest case twice, with service_name giving the suffix.
INSTANTIATE_TEST_SUITE_P(Drivers, ModemTest,
                         ::testing::Values(LineService::uart, LineService::fossil), service_name);

}  // namespace
