// Strikes that outlive a call, with the real doorward program as the BBS's
// nodes run it: boards made with doorward-data, callers on socket pairs,
// several nodes on one strike file (one after the other and at once), the
// end of a call at a question, and a kill before each write of the strike
// file (strace injecting SIGKILL). Each test checks the exit code, what the
// caller was told, the strike file byte for byte through its record layout,
// the user record and the alert.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bbsdata/shared_access.h"
#include "bbsdata/strikes.h"
#include "door/testing/process.h"
#include "pc/testing/other_process.h"
#include "verify/testing/board_check.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/door_prompts.h"
#include "verify/testing/scripted_caller.h"
#include "verify/testing/socat_node.h"

namespace {

using namespace std::chrono_literals;
using pc::testing::in_processes_at_once;
using pc::testing::lock_host_bytes;
using pc::testing::OtherProcess;
using verify_testing::CallerLine;
using verify_testing::CallerRun;
using verify_testing::CallerStep;
using verify_testing::DemoBoard;
using verify_testing::kAtBirthdate;
using verify_testing::kAtPhone;
using verify_testing::MessageBase;
using verify_testing::ScriptedCaller;

constexpr int kJane = 2;  // her user record
constexpr uint16_t kJaneLevel = 30;
constexpr int kConferences = 2;
constexpr uint32_t kHour = 3600;
const std::string kSelected = "Congratulations!";
const std::string kStrikeFile = "tribbs/STRIKES.DAT";
const std::string kStrikeKeywords = "STRIKEFILE=C:\\TRIBBS\\STRIKES.DAT\r\n";

// TRIBBS.SYS of Jane calling node `node`.
std::string jane_on(int node, int minutes = 45) {
    return door_testing::text_lines(19, {{2, "Jane Doe"},
                                         {4, std::to_string(kJaneLevel)},
                                         {6, "Y"},
                                         {7, std::to_string(minutes)},
                                         {11, std::to_string(node)},
                                         {12, "1"},
                                         {13, "38400"},
                                         {19, "Jd"}});
}

// The local clock now, as the door stamps its strikes.
uint32_t local_now() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    pc::DosDate date;
    date.year = static_cast<uint16_t>(local.tm_year + 1900);
    date.month = static_cast<uint8_t>(local.tm_mon + 1);
    date.day = static_cast<uint8_t>(local.tm_mday);
    pc::DosTime time_of_day;
    time_of_day.hour = static_cast<uint8_t>(local.tm_hour);
    time_of_day.minute = static_cast<uint8_t>(local.tm_min);
    time_of_day.second = static_cast<uint8_t>(local.tm_sec);
    return local_clock_seconds(date, time_of_day);
}

bool strace_works() {
    return door_testing::run_program("/usr/bin/strace", {"-o", "/dev/null", "/bin/true"}, {})
               .exit_code == 0;
}

class DoorwardStrikes : public ::testing::Test {
  protected:
    DoorwardStrikes()
        : board_(door_testing::built_program("tools", "doorward-data")),
          door_(door_testing::built_program("verify", "doorward")),
          caller_(door_, {board_.drive_c()}) {}

    void SetUp() override { ASSERT_TRUE(board_.ok()); }

    // Node `node`'s door with `keywords` and the strike file; Jane calling.
    void configure(int node, const std::string& keywords, int minutes = 45) const {
        board_.write_node(node, keywords + kStrikeKeywords + log_keyword(), jane_on(node, minutes));
    }
    [[nodiscard]] std::string log_keyword() const {
        return "LOG=" + (board_.root() / "door.log").string() + "\r\n";
    }
    CallerRun call(int node, const std::vector<CallerStep>& script) const {
        return caller_.run({"C:\\DOOR" + std::to_string(node) + ".CFG"}, script, CallerLine::socket,
                           60s);
    }
    // Node 1's call with the door under strace, which follows the board's
    // file `followed` alone and does to it what `faults` say.
    CallerRun traced_call(const std::string& followed, const std::vector<std::string>& faults,
                          const std::vector<CallerStep>& script) const {
        std::vector<std::string> args = {"-f", "-o", "/dev/null", "-P",
                                         (board_.root() / followed).string()};
        args.insert(args.end(), faults.begin(), faults.end());
        args.insert(args.end(), {door_, "C:\\DOOR1.CFG"});
        const ScriptedCaller traced("/usr/bin/strace", {board_.drive_c()});
        return traced.run(args, script, CallerLine::socket, 60s);
    }
    // Jane's strike record as the file holds it, whole, absent (read as
    // all zero) or damaged.
    [[nodiscard]] StrikeRecord janes_record() const {
        StrikeRecord record;
        const std::string bytes = board_.exists(kStrikeFile) ? board_.read(kStrikeFile) : "";
        const size_t at = (kJane - 1) * sizeof(StrikeRecord);
        if (bytes.size() >= at + sizeof record)
            std::memcpy(&record, bytes.data() + at, sizeof record);
        return record;
    }
    // Jane's strike record written straight into the file.
    void put_janes_record(const StrikeRecord& record) const {
        std::string bytes = board_.exists(kStrikeFile) ? board_.read(kStrikeFile) : "";
        const size_t at = (kJane - 1) * sizeof(StrikeRecord);
        if (bytes.size() < at + sizeof record) bytes.resize(at + sizeof record);
        bytes.replace(at, sizeof record, reinterpret_cast<const char*>(&record), sizeof record);
        board_.write(kStrikeFile, bytes);
    }
    // One strike against Jane `age_s` ago, from node 7.
    void put_old_strike(uint32_t age_s) const {
        StrikeRecord record;
        NewStrike strike;
        strike.time = local_now() - age_s;
        strike.node = 7;
        strike.question = "the birthdate";
        strike.typed = "12/12/12";
        add_strike(record, kJane, strike, 365 * 24 * kHour);
        put_janes_record(record);
    }
    [[nodiscard]] std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string line;
        for (const char c : board_.exists("door.log") ? board_.read("door.log") : "") {
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        return lines;
    }
    static int whole_strikes(const StrikeRecord& record) {
        return strike_record_state(record, kJane) == StrikeRecordState::whole ? record.count : 0;
    }

    DemoBoard board_;
    std::string door_;
    ScriptedCaller caller_;
};

// Two calls on node 1 and node 2 add up to the verdict: it comes on the
// fourth strike, at the first try of the second call, which node 2 would
// not have asked at all (PERCENT=0). The alert lists every strike; the
// verdict clears them.
TEST_F(DoorwardStrikes, StrikesFromCallsOnTwoNodesAddUpToTheVerdict) {
    const std::string strikes = "STRIKES=4\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n";
    configure(1, "PERCENT=100\r\n" + strikes);
    configure(2, "PERCENT=0\r\n" + strikes);

    // A wrong phone number, the right one, a wrong birthdate, then the caller
    // hangs up at the birthdate: three strikes, no verdict.
    const CallerRun first = call(1, {{kAtPhone, "1\r"},
                                     {kAtPhone, "5551234567\r"},
                                     {kAtBirthdate, "010170\r"},
                                     {kAtBirthdate, "", true, 0, 100ms}});
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_EQ(first.console, "");
    const StrikeRecord after_first = janes_record();
    ASSERT_EQ(whole_strikes(after_first), 3);
    const StrikeEntry* strike = after_first.strikes;
    EXPECT_STREQ(strike[0].question, "the phone number");
    EXPECT_STREQ(strike[0].typed, "1");
    EXPECT_STREQ(strike[1].question, "the birthdate");
    EXPECT_STREQ(strike[1].typed, "01/01/70");
    EXPECT_EQ(strike[2].kind, static_cast<uint8_t>(StrikeKind::carrier_lost));
    EXPECT_STREQ(strike[2].typed, "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(uint16_t{strike[i].node}, 1) << i;
    EXPECT_EQ(MessageBase(board_, kConferences).security(kJane), kJaneLevel);
    EXPECT_TRUE(MessageBase(board_, kConferences).alerts(1).empty());

    // Node 2 asks because of the strikes, and tells nothing of them.
    const CallerRun second = call(2, {{kAtPhone, "2\r"}});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.console, "");
    EXPECT_NE(second.received.find(kSelected), std::string::npos);
    EXPECT_EQ(second.received.find("trike"), std::string::npos);
    EXPECT_NE(second.received.find("Incorrect!  You failed to enter the correct phone number"),
              std::string::npos);
    EXPECT_NE(second.received.find("I am going to have to disconnect you."), std::string::npos);
    EXPECT_EQ(second.received.find(kAtPhone, second.received.find(kAtPhone) + 1), std::string::npos)
        << "no second try";

    const MessageBase base(board_, kConferences);
    EXPECT_EQ(base.problems(), std::vector<std::string>{});
    EXPECT_EQ(base.security(kJane), 5);
    const std::vector<verify_testing::PostedAlert> alerts = base.alerts(1);
    ASSERT_EQ(alerts.size(), 1u);
    const std::string& text = alerts[0].text;
    EXPECT_NE(text.find("Jane Doe (#2), failed to enter the correct phone number.\r \r"
                        "      They typed: '2'\r \r"
                        "Strikes: 4 of 4 within 24 hours:\r"),
              std::string::npos)
        << text;
    for (const char* line :
         {" node 1, the phone number: '1'\r", " node 1, the birthdate: '01/01/70'\r",
          " node 1, the birthdate: no answer: carrier lost\r",
          " node 2, the phone number: '2'\r \rShould have been: 555-123-4567\r"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
    }
    EXPECT_EQ(strike_record_state(janes_record(), kJane), StrikeRecordState::absent)
        << "the verdict cleared them";

    const std::vector<std::string> log = log_lines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("carrier lost at the birthdate; 3 strikes of 4 ("), std::string::npos)
        << log[0];
    EXPECT_NE(log[1].find("failed the phone number; level set to 5; hung up; alert 1 in "
                          "conference 1; 0 strikes of 4 ("),
              std::string::npos)
        << log[1];
}

// Six nodes strike Jane at the same moment, a wrong answer and a hang-up
// each: every strike is kept, none overwrites another's (each record update
// holds the record's lock from its read to its write).
TEST_F(DoorwardStrikes, SixNodesAtOnceKeepEveryStrike) {
    constexpr int kNodes = 6;
    for (int node = 1; node <= kNodes; ++node)
        configure(node, "PERCENT=100\r\nSTRIKES=99\r\nCONF=1\r\n");
    // Another node holds Jane's record a real second, so the six doors read
    // it when it comes free and strike it within moments of each other.
    caller_.at_real_clock_rate();
    board_.write(kStrikeFile, "");
    const std::string strike_path = (board_.root() / kStrikeFile).string();
    const OtherProcess other(
        [&] {
            return lock_host_bytes(strike_path, (kJane - 1) * sizeof(StrikeRecord),
                                   sizeof(StrikeRecord));
        },
        1000);
    ASSERT_TRUE(other.ready());
    const std::vector<bool> ended_as_hung_up = in_processes_at_once(kNodes, [&](int node) {
        const std::string n = std::to_string(node);
        return call(node, {{kAtPhone, n + "1\r"}, {kAtPhone, "", true, 0, 100ms}}).exit_code == 1;
    });
    for (const bool ended : ended_as_hung_up) EXPECT_TRUE(ended);
    const StrikeRecord record = janes_record();
    ASSERT_EQ(whole_strikes(record), 2 * kNodes);
    int per_node[kNodes + 1] = {};
    for (int i = 0; i < record.count; ++i) {
        const StrikeEntry& strike = record.strikes[i];
        const int node = uint16_t{strike.node};
        ASSERT_TRUE(node >= 1 && node <= kNodes) << node;
        ++per_node[node];
        if (strike.kind == static_cast<uint8_t>(StrikeKind::wrong_answer)) {
            EXPECT_EQ(std::string(strike.typed), std::to_string(node) + "1") << "its own answer";
        } else {
            EXPECT_EQ(strike.kind, static_cast<uint8_t>(StrikeKind::carrier_lost));
        }
    }
    for (int node = 1; node <= kNodes; ++node) EXPECT_EQ(per_node[node], 2) << node;
}

// A strike within the window has Jane asked whatever the draw and the band
// say; one outside it does not; a pass clears them, and the log says so.
TEST_F(DoorwardStrikes, AStrikeInTheWindowIsAskedWhateverDrawAndBand) {
    const std::vector<CallerStep> passes = {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}};
    struct Case {
        const char* name;
        const char* keywords;
        uint32_t age_s;  // of the strike on file; 0: none
        bool asked;
    };
    const Case cases[] = {
        {"no strike, no draw", "PERCENT=0\r\n", 0, false},
        {"a strike an hour old", "PERCENT=0\r\n", kHour, true},
        {"below the band", "PERCENT=100\r\nLOW=100\r\n", kHour, true},
        {"25 hours old", "PERCENT=0\r\n", 25 * kHour, false},
        {"25 hours old in 48", "PERCENT=0\r\nSTRIKEHOURS=48\r\n", 25 * kHour, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(board_.root() / kStrikeFile);
        std::filesystem::remove(board_.root() / "door.log");
        if (c.age_s != 0) put_old_strike(c.age_s);
        configure(1, std::string(c.keywords) + "STRIKES=3\r\n");
        const CallerRun run = call(1, c.asked ? passes : std::vector<CallerStep>{});
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(run.received.find(kSelected) != std::string::npos, c.asked);
        EXPECT_EQ(run.received.find("trike"), std::string::npos);
        const std::vector<std::string> log = log_lines();
        ASSERT_EQ(log.size(), 1u);
        if (c.asked) {
            EXPECT_NE(log[0].find(": passed; 0 strikes of 3 ("), std::string::npos) << log[0];
            EXPECT_EQ(strike_record_state(janes_record(), kJane), StrikeRecordState::absent);
        } else {
            const int left = c.age_s != 0 ? 1 : 0;
            EXPECT_NE(log[0].find("; 0 strikes of 3 ("), std::string::npos) << log[0];
            EXPECT_EQ(whole_strikes(janes_record()), left) << "left as they were";
        }
    }
}

// Each end of a call at a question is one strike of its kind, with nothing
// typed; the sysop's log line says how many are left.
TEST_F(DoorwardStrikes, ACallThatEndsAtAQuestionIsAStrike) {
    struct Case {
        const char* name;
        CallerStep ending;
        int minutes;
        StrikeKind kind;
        const char* logged;
    };
    const Case cases[] = {
        {"carrier lost",
         {kAtPhone, "", true, 0, 100ms},
         45,
         StrikeKind::carrier_lost,
         "carrier lost at the phone number; 1 strike of 5"},
        {"hang-up signal",
         {kAtPhone, "", false, SIGHUP, 100ms},
         45,
         StrikeKind::hangup_signal,
         "carrier lost (hang-up signal from the BBS) at the phone number; 1 strike of 5"},
        {"keyboard time-out",
         {kAtPhone, "55"},
         45,
         StrikeKind::keyboard_timeout,
         "keyboard time-out at the phone number; 1 strike of 5"},
        {"time expired",
         {kAtPhone, "55"},
         1,
         StrikeKind::time_expired,
         "time expired at the phone number; 1 strike of 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(board_.root() / kStrikeFile);
        std::filesystem::remove(board_.root() / "door.log");
        configure(1, "PERCENT=100\r\nSTRIKES=5\r\n", c.minutes);
        const CallerRun run = call(1, {c.ending});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.console, "");
        const StrikeRecord record = janes_record();
        ASSERT_EQ(whole_strikes(record), 1);
        EXPECT_EQ(record.strikes[0].kind, static_cast<uint8_t>(c.kind));
        EXPECT_STREQ(record.strikes[0].question, "the phone number");
        EXPECT_STREQ(record.strikes[0].typed, "") << "what was half typed is not kept";
        const std::vector<std::string> log = log_lines();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(c.logged), std::string::npos) << log[0];
    }
}

// The last strike coming from the end of the call still brings the verdict,
// from the exit path: the level is set and the alert posted.
TEST_F(DoorwardStrikes, TheLastStrikeAtTheEndOfACallBringsTheVerdict) {
    configure(1, "PERCENT=100\r\nSTRIKES=2\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    const CallerRun run = call(1, {{kAtPhone, "1\r"}, {kAtPhone, "", true, 0, 100ms}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, "");
    const MessageBase base(board_, kConferences);
    EXPECT_EQ(base.problems(), std::vector<std::string>{});
    EXPECT_EQ(base.security(kJane), 5);
    const std::vector<verify_testing::PostedAlert> alerts = base.alerts(1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].text.find("failed to enter the correct phone number.\r \r"
                                  "Strikes: 2 of 2 within 24 hours:\r"),
              std::string::npos)
        << alerts[0].text;
    EXPECT_NE(alerts[0].text.find("the phone number: no answer: carrier lost\r"),
              std::string::npos);
    EXPECT_EQ(strike_record_state(janes_record(), kJane), StrikeRecordState::absent);
    const std::vector<std::string> log = log_lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("carrier lost at the phone number; failed the phone number; level set "
                          "to 5; hung up; alert 1 in conference 1; 0 strikes of 2"),
              std::string::npos)
        << log[0];
}

// The verdict clears the strikes only once its alert is posted: an alert
// another node's lock keeps out (the hang-up signal cutting the wait short)
// leaves them, listed, for the alert of the next call.
TEST_F(DoorwardStrikes, AnAlertNotPostedLeavesTheStrikes) {
    configure(1, "PERCENT=100\r\nSTRIKES=9\r\nLEVEL=5\r\nCONF=1\r\n");
    board_.write("tribbs/MWORK/M0001.TXT", "");
    const std::string text_file = (board_.root() / "tribbs/MWORK/M0001.TXT").string();
    const OtherProcess other([&] { return lock_host_bytes(text_file, kUpdateLockOffset, 1); });
    ASSERT_TRUE(other.ready());
    const CallerRun run =
        call(1, {{kAtPhone, "1\r2\r3\r"}, {"Incorrect!", "", false, SIGTERM, 100ms}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.console.find("M0001.TXT is locked; the message was not posted."),
              std::string::npos)
        << run.console;
    EXPECT_EQ(MessageBase(board_, kConferences).alerts(1).size(), 0u);
    EXPECT_EQ(whole_strikes(janes_record()), 3) << "the strikes stay for the next alert";
    const std::vector<std::string> log = log_lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(
        log[0].find("; no alert; cut short by the hang-up signal from the BBS; 3 strikes of 9"),
        std::string::npos)
        << log[0];
}

// Strikes left at STRIKES by a call killed between its last strike and its
// verdict (here at the level's write into USERS.DAT) fail the next call at
// once, before anything is asked and whatever the draw says; its alert
// lists them. Strikes found at or above the limit bring the verdict for the
// question of the newest one.
TEST_F(DoorwardStrikes, StrikesLeftAtTheLimitFailTheNextCallAtOnce) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    const std::string strikes = "STRIKES=3\r\nLEVEL=5\r\nCONF=1\r\n";
    configure(1, "PERCENT=100\r\n" + strikes);
    const CallerRun killed =
        traced_call("tribbs/MWORK/USERS.DAT", {"-e", "inject=pwrite64:signal=KILL:when=1"},
                    {{kAtPhone, "1\r2\r3\r"}});
    EXPECT_EQ(killed.exit_code, -1) << "killed";
    ASSERT_EQ(whole_strikes(janes_record()), 3);
    ASSERT_EQ(MessageBase(board_, kConferences).security(kJane), kJaneLevel);
    ASSERT_TRUE(MessageBase(board_, kConferences).alerts(1).empty());

    const struct {
        const char* name;
        int strikes;            // STRIKES= of the next call
        const char* newest;     // the question of the newest strike on file
        const char* reason;     // the verdict's: "failed to enter the correct <reason>"
        const char* should_be;  // the alert's value on file
    } cases[] = {
        {"left by the kill", 3, nullptr, "phone number", "555-123-4567"},
        {"above the limit, newest at the birthdate", 2, "the birthdate", "birthdate", "04/04/70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.newest != nullptr) {
            StrikeRecord record = janes_record();
            ASSERT_EQ(whole_strikes(record), 0) << "the previous verdict cleared them";
            for (const char* question : {"the phone number", "the code", c.newest}) {
                NewStrike strike;
                strike.time = local_now() - 60;
                strike.node = 3;
                strike.question = question;
                strike.typed = "9";
                add_strike(record, kJane, strike, 24 * kHour);
            }
            put_janes_record(record);
        }
        const size_t alerts_before = MessageBase(board_, kConferences).alerts(1).size();
        configure(
            1, "PERCENT=0\r\nSTRIKES=" + std::to_string(c.strikes) + "\r\nLEVEL=5\r\nCONF=1\r\n");
        const CallerRun next = call(1, {});
        EXPECT_EQ(next.exit_code, 1) << next.console;
        EXPECT_EQ(next.received.find(kAtPhone), std::string::npos) << "nothing was asked";
        EXPECT_EQ(next.received.find("trike"), std::string::npos);
        EXPECT_NE(next.received.find(std::string("Incorrect!  You failed to enter the correct ") +
                                     c.reason),
                  std::string::npos)
            << next.received;
        const MessageBase base(board_, kConferences);
        EXPECT_EQ(base.problems(), std::vector<std::string>{});
        EXPECT_EQ(base.security(kJane), 5);
        const std::vector<verify_testing::PostedAlert> alerts = base.alerts(1);
        ASSERT_EQ(alerts.size(), alerts_before + 1);
        const std::string& text = alerts.back().text;
        EXPECT_NE(
            text.find(std::string("Jane Doe (#2), failed to enter the correct ") + c.reason +
                      ".\r \rStrikes: 3 of " + std::to_string(c.strikes) + " within 24 hours:\r"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("\r \rShould have been: ") + c.should_be + "\r"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("They typed"), std::string::npos) << text;
        EXPECT_EQ(strike_record_state(janes_record(), kJane), StrikeRecordState::absent)
            << "the verdict cleared them";
        const std::vector<std::string> log = log_lines();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find(std::string("failed the ") + c.reason +
                                  "; level set to 5; alert " + std::to_string(alerts.size()) +
                                  " in conference 1; 0 strikes of " + std::to_string(c.strikes)),
                  std::string::npos)
            << log.back();
    }
}

// The strike file's folder must exist: without it the run ends as for a
// data file. A damaged record is no strike.
TEST_F(DoorwardStrikes, AMissingFolderEndsTheRunAndADamagedRecordIsNoStrike) {
    board_.write_node(1, "PERCENT=100\r\nSTRIKES=3\r\nSTRIKEFILE=C:\\NOWHERE\\STRIKES.DAT\r\n",
                      jane_on(1));
    const CallerRun missing = call(1, {});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.console.find("Unable to open: C:\\NOWHERE\\STRIKES.DAT"), std::string::npos)
        << missing.console;
    EXPECT_EQ(missing.received.find(kAtPhone), std::string::npos);

    put_old_strike(kHour);
    StrikeRecord damaged = janes_record();
    damaged.strikes[0].typed[0] ^= 1;
    put_janes_record(damaged);
    configure(1, "PERCENT=0\r\nSTRIKES=3\r\n");
    const CallerRun run = call(1, {});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.received.find(kSelected), std::string::npos);
}

// A strike file that is one of the board's files, the configuration, the
// drop file or the log, by any path or letter case, would take strike
// records over its own: it is refused before anything is asked and the run
// ends, the file untouched (the log has its line for the run appended).
TEST_F(DoorwardStrikes, AStrikeFileThatIsABoardFileIsRefused) {
    const struct {
        const char* setting;
        const char* file;  // under the drive
    } cases[] = {
        {"C:\\TRIBBS\\MWORK\\USERS.DAT", "tribbs/MWORK/USERS.DAT"},
        {"c:\\tribbs\\mwork\\users.idx", "tribbs/MWORK/USERS.IDX"},
        {"C:\\TRIBBS\\SYSDAT1.DAT", "tribbs/SYSDAT1.DAT"},
        {"C:\\DOOR1.CFG", "door1.cfg"},
        {"c:\\node1\\TRIBBS.SYS", "node1/tribbs.sys"},
        {"C:\\DOOR.LOG", "door.log"},  // LOG= names it by its host path
    };
    board_.write("door.log", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        board_.write_node(1,
                          std::string("PERCENT=100\r\nSTRIKES=3\r\nSTRIKEFILE=") + c.setting +
                              "\r\n" + log_keyword(),
                          jane_on(1));
        const std::string before = board_.read(c.file);
        const size_t lines_before = log_lines().size();
        const CallerRun run = call(1, {});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.console.find(std::string("STRIKEFILE=") + c.setting +
                                   " is one of the door's own files"),
                  std::string::npos)
            << run.console;
        EXPECT_EQ(run.received.find(kAtPhone), std::string::npos) << "nothing was asked";
        const std::vector<std::string> log = log_lines();
        ASSERT_EQ(log.size(), lines_before + 1);
        EXPECT_NE(log.back().find("is one of the door's own files"), std::string::npos)
            << log.back();
        const bool is_log = std::string(c.file) == "door.log";
        EXPECT_EQ(board_.read(c.file), is_log ? before + log.back() + "\n" : before);
    }
}

// Without STRIKES= the strike file is never touched, whatever it holds.
TEST_F(DoorwardStrikes, WithoutStrikesTheFileIsNeitherReadNorWritten) {
    put_old_strike(kHour);
    const std::string before = board_.read(kStrikeFile);
    configure(1, "PERCENT=0\r\n");
    EXPECT_EQ(call(1, {}).exit_code, 0);
    configure(1, "PERCENT=100\r\n");
    const CallerRun failed = call(1, {{kAtPhone, "1\r2\r3\r"}});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.received.find(kAtBirthdate), std::string::npos);
    EXPECT_EQ(board_.read(kStrikeFile), before);
    const std::vector<std::string> log = log_lines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].find("strike"), std::string::npos) << log[1];
}

// A kill before each write of the strike file (the 4 of this call: two
// wrong phone numbers, a wrong birthdate that brings the verdict, the
// clearing after the alert) leaves Jane's record whole with the strikes
// written before it; with no kill the run ends as usual and the record is
// cleared.
// A strike file that cannot be opened for a strike ends the run, and the
// log line still counts the strikes the file holds (strace making the
// second strike's open fail).
TEST_F(DoorwardStrikes, AStrikeThatCannotBeWrittenLeavesTheCountAsOnFile) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    configure(1, "PERCENT=100\r\nSTRIKES=9\r\n");
    board_.write(kStrikeFile, "");
    // Opens of the strike file: the look-up, the first strike, the second.
    const CallerRun run =
        traced_call(kStrikeFile, {"-e", "trace=openat", "-e", "inject=openat:error=EACCES:when=3"},
                    {{kAtPhone, "1\r2\r"}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.console.find("Unable to open: permission denied: C:\\TRIBBS\\STRIKES.DAT"),
              std::string::npos)
        << run.console;
    EXPECT_EQ(whole_strikes(janes_record()), 1);
    const std::vector<std::string> log = log_lines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("; 1 strike of 9"), std::string::npos) << log[0];
}

TEST_F(DoorwardStrikes, AKillBeforeEachWriteLeavesTheRecordWhole) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    configure(1, "PERCENT=100\r\nSTRIKES=3\r\nLEVEL=5\r\nCONF=1\r\n");
    const std::vector<CallerStep> script = {{kAtPhone, "1\r2\r5551234567\r"},
                                            {kAtBirthdate, "010170\r"}};
    constexpr int kWrites = 4;
    size_t alerts = 0;
    for (int write = 1; write <= kWrites + 1; ++write) {
        SCOPED_TRACE(write);
        board_.write(kStrikeFile, "");
        const CallerRun run = traced_call(
            kStrikeFile, {"-e", "inject=pwrite64:signal=KILL:when=" + std::to_string(write)},
            script);
        const StrikeRecord record = janes_record();
        EXPECT_EQ(MessageBase(board_, kConferences).problems(), std::vector<std::string>{});
        if (write <= kWrites) {
            EXPECT_EQ(run.exit_code, -1) << "killed";
            const int expected = write - 1;
            EXPECT_EQ(whole_strikes(record), expected);
            EXPECT_EQ(strike_record_state(record, kJane),
                      expected == 0 ? StrikeRecordState::absent : StrikeRecordState::whole);
            // The alert is posted before the strikes are cleared: killed
            // there, the next call still meets the strikes.
            EXPECT_EQ(MessageBase(board_, kConferences).alerts(1).size(),
                      static_cast<size_t>(write == kWrites ? alerts + 1 : alerts));
        } else {
            EXPECT_EQ(run.exit_code, 1) << run.console;
            EXPECT_EQ(strike_record_state(record, kJane), StrikeRecordState::absent);
            EXPECT_EQ(board_.read(kStrikeFile).size(), 2 * sizeof(StrikeRecord));
            EXPECT_EQ(MessageBase(board_, kConferences).alerts(1).size(), alerts + 1);
        }
        alerts = MessageBase(board_, kConferences).alerts(1).size();
    }
}

}  // namespace
