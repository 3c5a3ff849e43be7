// The wait for a key on the test machine's fake clock: the three endings,
// the clock across midnight, the sysop keys inside the wait, the caller's
// bytes passed through untouched but for the LF or NUL of a CR LF or CR NUL
// Enter, and line input.
#include "door/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "console/serial.h"
#include "door/session.h"
#include "door/status.h"
#include "door/testing/caller_fixture.h"
#include "pc/machine.h"
#include "pc/testing/memory_line.h"

namespace {

using door_testing::CallerFixture;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kKeyUp = 256 + 0x48;
constexpr int kKeyF1 = 256 + 0x3B;

class DoorGetkey : public CallerFixture {
  protected:
    // "Time On/Time Left" as the status line shows them before each idle wait,
    // each change once.
    void watch_times() {
        host_.on_wait = [this] {
            const std::string shown = row_text(24, 77, 79) + "/" + row_text(25, 77, 79);
            if (times_.empty() || times_.back() != shown) times_.push_back(shown);
        };
    }
    std::vector<std::string> times_;
};

TEST_F(DoorGetkey, KeyAlreadyWaitingReturnsAtOnceWithTheStatusLineDrawn) {
    door_session.time_limit = 60;
    std::snprintf(door_session.user_name, sizeof door_session.user_name, "Sam Caller");
    press({'a'});
    EXPECT_EQ(door_getkey(), 'a');
    EXPECT_EQ(host_.now_ms(), 0u);
    EXPECT_EQ(host_.total_wait_calls(), 0u);
    EXPECT_EQ(row_text(24, 2, 11), "Sam Caller");
}

TEST_F(DoorGetkey, IdleCallerIsDroppedAfterTheThirdIntervalWithTimesChangingEachMinute) {
    go_remote();
    EXPECT_EXIT(
        reporting([] { (void)door_getkey(); }), ExitedWithCode(1),
        AllOf(HasSubstr("\nKeyboard input time has expired!\n"),
              HasSubstr(
                  "caller: \"\\e[0;1;33;40m\\x0A\\x0DKeyboard input time has expired!\\x0A\\x0D\""),
              HasSubstr("seconds: 184\n"), HasSubstr("Time On  :   3"),
              HasSubstr("Time Left:  57")));
}

// The minutes shown while the caller sits idle: a fresh status line on entry
// and one at each interval of more than 60 seconds.
TEST_F(DoorGetkey, StatusLineTimesFollowEachIdleMinute) {
    watch_times();
    press({'k'}, 150'000);
    EXPECT_EQ(door_getkey(), 'k');
    EXPECT_EQ(times_, (std::vector<std::string>{"  0/ 60", "  1/ 59", "  2/ 58"}));
}

// The clock is read in whole seconds, so the wait sleeps a second at a time
// and wakes at once for input.
TEST_F(DoorGetkey, TheWaitLooksOnceASecondAndWakesForInput) {
    go_remote();
    line().inject("w", 30'250);
    EXPECT_EQ(door_getkey(), 'w');
    EXPECT_EQ(host_.now_ms(), 30'250u);
    EXPECT_LE(host_.total_wait_calls(), 32u);
}

TEST_F(DoorGetkey, AKeyRestartsTheIdleCount) {
    press({'a'}, 170'000);
    press({'b'}, 170'000);
    EXPECT_EQ(door_getkey(), 'a');
    EXPECT_EQ(door_getkey(), 'b');
    EXPECT_EQ(host_.now_ms(), 340'000u);
}

TEST_F(DoorGetkey, NoTimeLeftEndsTheFirstWait) {
    go_remote();
    door_session.time_limit = 0;
    EXPECT_EXIT(
        reporting([] { (void)door_getkey(); }), ExitedWithCode(1),
        AllOf(HasSubstr("\nSorry, your time has expired!\n"),
              HasSubstr(
                  "caller: \"\\e[0;1;33;40m\\x0A\\x0DSorry, your time has expired!\\x0A\\x0D\""),
              HasSubstr("seconds: 1\n")));
}

// The limits hold before every key, one that waits already included: a
// caller who keeps the line full of keys is gone at the time limit.
TEST_F(DoorGetkey, FloodingCallerIsGoneAtTheTimeLimit) {
    go_remote();
    door_session.time_limit = 1;
    EXPECT_EXIT(reporting([this] {
                    line().inject(std::string(64, 'x'));
                    for (int key = 1; key < 20000; ++key) {  // 1000 s of keys, then a failure
                        (void)door_getkey();
                        host_.advance_ms(50);
                        if (key % 32 == 0) line().inject(std::string(32, 'x'));  // never empty
                    }
                }),
                ExitedWithCode(1),
                AllOf(HasSubstr("Sorry, your time has expired!"), HasSubstr("seconds: 61\n")));
}

TEST_F(DoorGetkey, TimeRunsOutWhileWaiting) {
    door_session.time_limit = 2;
    host_.advance_ms(30'000);  // one and a half minutes on before the wait
    EXPECT_EXIT(reporting([] { (void)door_getkey(); }), ExitedWithCode(1),
                AllOf(HasSubstr("Sorry, your time has expired!"), HasSubstr("seconds: 91\n")));
}

TEST_F(DoorGetkey, CarrierLostWhileWaitingEndsWithoutAMessage) {
    go_remote();
    line().after(5000, [](pc::testing::MemoryLine& l) { l.set_carrier(false); });
    EXPECT_EXIT(reporting([] { (void)door_getkey(); }), ExitedWithCode(1),
                AllOf(HasSubstr("screen:\n" + std::string(23, '\n')), HasSubstr("caller: \"\""),
                      HasSubstr("seconds: 5\n")));
}

// A BBS that hangs up or stops the node: the host's request ends the wait as
// a lost carrier would, for a local caller and a remote one. Noted just as
// the wait goes to sleep at 3 s, it is seen when the wait next looks, at 4 s
// (a real signal also ends the host's sleep at once).
TEST_F(DoorGetkey, HostHangUpRequestEndsTheWaitWithoutAMessage) {
    for (const bool remote : {false, true}) {
        start(kNoon);
        if (remote) go_remote();
        host_.on_wait = [this] {
            if (host_.now_ms() >= 3000) pc::note_hangup_request();
        };
        EXPECT_EXIT(reporting([] { (void)door_getkey(); }), ExitedWithCode(1),
                    AllOf(HasSubstr("screen:\n" + std::string(23, '\n')), HasSubstr("caller: \"\""),
                          HasSubstr("seconds: 4\n")))
            << (remote ? "remote" : "local");
    }
}

TEST_F(DoorGetkey, CarrierAlreadyLostEndsAtOnce) {
    go_remote();
    line().set_carrier(false);
    line().inject("x");
    EXPECT_EXIT(reporting([] { (void)door_getkey(); }), ExitedWithCode(1),
                AllOf(HasSubstr("caller: \"\""), HasSubstr("seconds: 0\n")));
}

TEST_F(DoorGetkey, F9EndsTheRunWithExitCode0AndNoMessage) {
    press({kKeyF9}, 2000);
    EXPECT_EXIT(reporting([] { (void)door_getkey(); }), ExitedWithCode(0),
                AllOf(HasSubstr("screen:\n" + std::string(23, '\n')), HasSubstr("seconds: 2\n")));
}

TEST_F(DoorGetkey, F6AndF7ChangeTheTimeLeftShownAndTheWaitGoesOn) {
    struct Case {
        int key;
        int limit;
        const char* shown;
    };
    for (const Case& c : {Case{kKeyF6, 55, " 55"}, Case{kKeyF7, 65, " 65"}}) {
        start(kNoon);
        press({c.key, 'z'});
        EXPECT_EQ(door_getkey(), 'z');
        EXPECT_EQ(door_session.time_limit, c.limit);
        EXPECT_EQ(row_text(25, 77, 79), c.shown);
    }
}

// The limit stops at the ends of its 16-bit field: F7 at a drop file's
// longest limit must not wrap it into time used up (nor F6 the other way).
TEST_F(DoorGetkey, F6AndF7StopAtTheEndsOfTheLimit) {
    struct Case {
        int key;
        int16_t before;
        int16_t after;
    };
    for (const Case& c : {Case{kKeyF7, 32765, 32767}, Case{kKeyF6, -32766, -32768}}) {
        door_session.time_limit = c.before;
        press({c.key});
        EXPECT_EQ(door_sysop_key(), 0);
        EXPECT_EQ(door_session.time_limit, c.after) << c.before;
    }
}

TEST_F(DoorGetkey, F6ToNoTimeLeftEndsTheNextWait) {
    door_session.time_limit = 5;
    press({kKeyF6});
    EXPECT_EXIT(reporting([] { (void)door_getkey(); }), ExitedWithCode(1),
                AllOf(HasSubstr("Sorry, your time has expired!"), HasSubstr("Time Left:   0")));
}

TEST_F(DoorGetkey, HomeShowsTheHelpFormWhichIdleRedrawsKeep) {
    press({kKeyHome});
    press({'q'}, 130'000);
    EXPECT_EQ(door_getkey(), 'q');
    EXPECT_EQ(door_session.status_help, 1);
    EXPECT_EQ(row_text(24, 2, 20), "[F6] Take 5 Minutes");
    EXPECT_THAT(screen_text(24, 25), Not(HasSubstr("Time")));
    press({kKeyHome, 'r'});
    EXPECT_EQ(door_getkey(), 'r');
    EXPECT_EQ(row_text(24, 66, 79), "Time On  :   2");
}

TEST_F(DoorGetkey, OtherExtendedKeysComeBackAsScanCodes) {
    press({kKeyUp, kKeyF1, 0x1B});
    EXPECT_EQ(door_getkey(), kKeyUp);
    EXPECT_EQ(door_getkey(), kKeyF1);
    EXPECT_EQ(door_getkey(), 0x1B);
}

TEST_F(DoorGetkey, LocalKeysGoBeforeTheCallersBytes) {
    go_remote();
    line().inject("c");
    press({'s'});
    EXPECT_EQ(door_getkey(), 's');
    EXPECT_EQ(door_getkey(), 'c');
}

TEST_F(DoorGetkey, CallerBytesComeBackWhenTheyArrive) {
    go_remote(2400, pc::LineService::fossil);
    line().inject("x", 7000);
    EXPECT_EQ(door_getkey(), 'x');
    EXPECT_GE(host_.now_ms(), 7000u);
    EXPECT_LT(host_.now_ms(), 7100u);
}

// The caller cannot act as the sysop: every byte, and the bytes terminals send
// for the sysop's keys, come back as they are and change nothing (the one
// byte dropped is a LF or NUL straight after a CR, below). (With
// XON/XOFF flow control on, the driver keeps 11h and 13h for itself.)
TEST_F(DoorGetkey, EveryCallerByteComesBackUnchangedAndTriggersNothing) {
    go_remote();
    com_state.xon_flow = 0;
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    for (const char* sequence : {"\x1b[17~", "\x1b[20~", "\x1b[21~", "\x1b[H", "\x1b[1~", "\x1bOH",
                                 "\x1b"
                                 "d",
                                 "\x1b[18~", "\xC4", "\x1bOq"}) {
        bytes += sequence;
    }
    line().inject(bytes);
    std::string received;
    for (size_t i = 0; i < bytes.size(); ++i) received += static_cast<char>(door_getkey());
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(door_session.time_limit, 60);
    EXPECT_EQ(door_session.status_help, 0);
    EXPECT_EQ(door_session.in_chat, 0);
    EXPECT_EQ(line().transmitted(), "");
    EXPECT_EQ(screen_text(1, 23), std::string(23, '\n'));
}

TEST_F(DoorGetkey, LocalCallerNeverTouchesTheSerialPorts) {
    pc::testing::SerialTestPorts ports;
    pc::testing::PortLog log;
    press({'a'}, 65'000);
    EXPECT_EQ(door_getkey(), 'a');
    EXPECT_TRUE(log.accesses().empty());
}

// --- one Enter from terminals that send CR LF or CR NUL ---

// Bytes from the caller, each piece arriving `delay_ms` after the one before.
struct CallerPiece {
    std::string bytes;
    uint32_t delay_ms = 0;
};

struct EnterCase {
    const char* name;
    std::vector<CallerPiece> pieces;
    std::string keys;  // what door_getkey hands out, in order
    pc::LineService service = pc::LineService::uart;
};

class CallerEnter : public CallerFixture, public ::testing::WithParamInterface<EnterCase> {};

// The test ends each script with "." so that a companion dropped at the end
// shows: door_getkey would otherwise wait for it.
TEST_P(CallerEnter, ALineFeedOrNulStraightAfterACarriageReturnIsPartOfIt) {
    const EnterCase& c = GetParam();
    go_remote(38400, c.service);
    com_state.xon_flow = 0;
    uint32_t at_ms = 0;
    for (const CallerPiece& piece : c.pieces) {
        at_ms += piece.delay_ms;
        line().inject(piece.bytes, at_ms);
    }
    line().inject(".", at_ms + 10);
    std::string keys;
    for (int key = door_getkey(); key != '.'; key = door_getkey()) keys += static_cast<char>(key);
    EXPECT_EQ(keys, c.keys);
}

const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Scripts, CallerEnter,
    ::testing::Values(EnterCase{"CrLf", {{"555\r\n12\r\n"}}, "555\r12\r"},
                      EnterCase{"CrNul", {{"1\r" + kNul + "2\r" + kNul}}, "1\r2\r"},
                      EnterCase{"LfAloneIsAnEnter", {{"1\n2\n\n"}}, "1\n2\n\n"},
                      EnterCase{"NulAloneIsAKey", {{kNul + "a" + kNul}}, kNul + "a" + kNul},
                      EnterCase{"OnlyOneCompanion", {{"\r\n\n\r" + kNul + kNul}}, "\r\n\r" + kNul},
                      EnterCase{"CrCrLfIsTwoEnters", {{"\r\r\n"}}, "\r\r"},
                      EnterCase{"LfCrIsTwoEnters", {{"\n\r"}}, "\n\r"},
                      EnterCase{"AnyOtherByteEndsTheCompanionsChance", {{"\ra\n"}}, "\ra\n"},
                      EnterCase{"LfInTheNextReadSecondsLater", {{"12\r"}, {"\n3", 4000}}, "12\r3"},
                      EnterCase{"NulInTheNextReadThroughTheFossil",
                                {{"9\r"}, {kNul + "8", 1500}},
                                "9\r8",
                                pc::LineService::fossil},
                      EnterCase{
                          "CrLfThroughTheFossil", {{"\r\n\r\n"}}, "\r\r", pc::LineService::fossil}),
    [](const ::testing::TestParamInfo<EnterCase>& param) { return std::string(param.param.name); });

// The local keyboard has its own Enter: a local key between the caller's CR
// and LF changes nothing, and a local Enter does not take the caller's LF.
TEST_F(DoorGetkey, LocalKeysNeitherTakeNorKeepTheCallersCompanion) {
    go_remote();
    line().inject("\r");
    EXPECT_EQ(door_getkey(), '\r');
    press({'s'});
    line().inject("\nc", 100);
    EXPECT_EQ(door_getkey(), 's');
    EXPECT_EQ(door_getkey(), 'c');
    press({13});
    EXPECT_EQ(door_getkey(), 13);
    line().inject("\n");
    EXPECT_EQ(door_getkey(), '\n');
}

// A companion alone is no key waiting, and is not left to come back later;
// a byte found behind it waits for the next key taken, which may be a sysop
// key first.
TEST_F(DoorGetkey, ACompanionAloneIsNoKeyWaiting) {
    go_remote();
    line().inject("\r\n");
    EXPECT_EQ(door_getkey(), '\r');
    pc::delay_ms(1);
    EXPECT_EQ(door_key_waiting(), 0);
    line().inject("x");
    pc::delay_ms(1);
    EXPECT_EQ(door_key_waiting(), 1);
    press({'l'});
    EXPECT_EQ(door_take_key(), 'l');
    EXPECT_EQ(door_take_key(), 'x');
    EXPECT_EQ(door_take_key(), -1);
}

struct ClockCase {
    pc::LocalTime start;
    uint64_t elapsed_ms;
    int16_t minutes_on;
};

class DoorClock : public CallerFixture, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(DoorClock, MinutesOnAndLeft) {
    start(GetParam().start);
    door_session.time_limit = 30;
    host_.advance_ms(GetParam().elapsed_ms);
    EXPECT_EQ(door_minutes_on(), GetParam().minutes_on);
    EXPECT_EQ(door_minutes_left(), 30 - GetParam().minutes_on);
}

INSTANTIATE_TEST_SUITE_P(Times, DoorClock,
                         ::testing::Values(ClockCase{{1994, 6, 15, 3, 12, 0, 0, 0}, 0, 0},
                                           ClockCase{{1994, 6, 15, 3, 12, 0, 0, 0}, 59'990, 0},
                                           ClockCase{{1994, 6, 15, 3, 12, 0, 0, 0}, 60'000, 1},
                                           ClockCase{{1994, 6, 15, 3, 12, 0, 0, 50}, 2'400'000, 40},
                                           // 23:59:30 to 00:01:10
                                           ClockCase{{1994, 6, 15, 3, 23, 59, 30, 0}, 100'000, 1},
                                           ClockCase{{1994, 6, 15, 3, 23, 59, 30, 0}, 29'000, 0}));

// --- line input and the small queries ---

class DoorLineInput : public CallerFixture {};

TEST_F(DoorLineInput, EchoesAndStoresUpToSizeMinusOneCharacters) {
    go_remote();
    press({'a', 'b', 'c', 'd', 'e', 'f', 13});
    char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(door_getline(buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(line().transmitted(), "abcd\n\r");
    EXPECT_EQ(row_text(1, 1, 5), "abcd ");
    EXPECT_EQ(scr_cursor_row(), 2);
}

TEST_F(DoorLineInput, BackspaceTakesBackOneCharacterAndNothingOnAnEmptyLine) {
    go_remote();
    press({8, 'a', 'b', 8, 'c', 8, 8, 8, 'd', 13});
    char buffer[10];
    door_getline(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "d");
    EXPECT_EQ(line().transmitted(), "ab\b \bc\b \b\b \bd\n\r");
}

TEST_F(DoorLineInput, ControlsExtendedKeysAndTheCallersBytesAreStoredAsTheyAre) {
    go_remote();
    line().inject(std::string("\x7f\x1b\x00\n", 4));
    press({kKeyUp});
    line().inject("\r", 100);
    char buffer[10];
    door_getline(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 5), std::string("\x48\x7f\x1b\x00\n", 5));
    EXPECT_EQ(line().transmitted().substr(0, 5), std::string("\x48\x7f\x1b\x00\n", 5));
}

TEST_F(DoorLineInput, SizeOneTakesOnlyEnterAndSizeZeroReadsNothing) {
    press({'a', 13, 'b'});
    char buffer[2] = {'x', 'x'};
    door_getline(buffer, 1);
    EXPECT_EQ(buffer[0], '\0');
    buffer[0] = 'x';
    door_getline(buffer, 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(door_getkey(), 'b');
}

TEST_F(DoorLineInput, KeyWaitingSeesEitherSideAndConsumesNothing) {
    go_remote();
    EXPECT_EQ(door_key_waiting(), 0);
    line().inject("r");
    pc::delay_ms(1);  // the receive interrupt has run
    EXPECT_EQ(door_key_waiting(), 1);
    EXPECT_EQ(door_key_waiting(), 1);
    EXPECT_EQ(door_getkey(), 'r');
    press({'l'});
    EXPECT_EQ(door_key_waiting(), 1);
    EXPECT_EQ(door_getkey(), 'l');
    EXPECT_EQ(door_key_waiting(), 0);
}

TEST_F(DoorLineInput, LocalKeyWaitingWithoutALine) {
    EXPECT_EQ(door_key_waiting(), 0);
    press({'l'});
    EXPECT_EQ(door_key_waiting(), 1);
}

TEST_F(DoorLineInput, RemoteBellGoesOnlyToACaller) {
    door_remote_bell();
    EXPECT_EQ(host_.beeps(), 0);
    go_remote();
    door_remote_bell();
    EXPECT_EQ(line().transmitted(), "\a");
    EXPECT_EQ(host_.beeps(), 0);
    EXPECT_EQ(screen_text(1, 23), std::string(23, '\n'));
}

}  // namespace
