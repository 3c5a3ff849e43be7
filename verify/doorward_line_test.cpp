// The doorward program on lines a hostile caller or a careless sysop makes:
// a caller who never reads and types ahead, one who holds the line with XOFF
// and types, one who floods it; line settings that name no usable line; a
// pty caller gone before the door opens the pty; a burst bigger than the
// receive ring. Each ends in bounded time with the exit code and the
// console the sysop expects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "door/testing/process.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/door_prompts.h"
#include "verify/testing/scripted_caller.h"

namespace {

using namespace std::chrono_literals;
using verify_testing::CallerLine;
using verify_testing::CallerRun;
using verify_testing::CallerStep;
using verify_testing::DemoBoard;
using verify_testing::kAtBirthdate;
using verify_testing::kAtPhone;
using verify_testing::ScriptedCaller;

const std::string kTimeExpired = "Sorry, your time has expired!";
const std::string kFailing = "PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n";
// A digit and a backspace: echoed at the phone prompt for ever.
const std::string kEchoedKeys = "5\b";

class DoorwardLine : public ::testing::Test {
  protected:
    DoorwardLine()
        : board_(door_testing::built_program("tools", "doorward-data")),
          caller_(door_testing::built_program("verify", "doorward"), {board_.drive_c()}) {}
    void SetUp() override { ASSERT_TRUE(board_.ok()); }

    // Jane Doe calling with `minutes` left (0: her time is used up already).
    void configure(int minutes) {
        board_.write("door.cfg", verify_testing::door_cfg(kFailing));
        board_.write("node1/tribbs.sys", verify_testing::tribbs_sys("Jane Doe", 30, "Jd", minutes));
        before_ = board_.files();
    }
    CallerRun call(const std::vector<CallerStep>& script, CallerLine line,
                   std::chrono::milliseconds limit = 30s) {
        return caller_.run({"C:\\DOOR.CFG"}, script, line, limit);
    }
    void expect_never_reader_gone_by_the_limit_and_one_budget(CallerLine line);
    static CallerStep flood_at_prompt(const std::string& keys) {
        CallerStep step{"", keys};
        step.flood_bytes_per_second = 1'000'000;
        return step;
    }

    DemoBoard board_;
    ScriptedCaller caller_;
    std::map<std::string, std::string> before_;
};

const CallerLine kLines[] = {CallerLine::socket, CallerLine::pty};
const char* name_of(CallerLine line) {
    return line == CallerLine::socket ? "socket" : "pty";
}

// A caller who never reads and types ahead keys that the door echoes: with
// the time used up it is gone at the first key; with time left the BBS's
// SIGTERM or SIGHUP ends the door within a second wherever it waits (the
// echoes fill the line, so that is a transmit wait or the key wait).
TEST_F(DoorwardLine, CallerWhoNeverReadsAndTypesAheadIsGoneByTheTimeLimitOrASignal) {
    caller_.never_read();
    for (const CallerLine line : kLines) {
        configure(0);
        const CallerRun timed_out = call({flood_at_prompt(kEchoedKeys)}, line);
        EXPECT_EQ(timed_out.exit_code, 1) << name_of(line) << timed_out.console;
        EXPECT_LT(timed_out.wall_seconds, 5) << name_of(line);
        EXPECT_EQ(board_.files(), before_);
        for (const int signal : {SIGTERM, SIGHUP}) {
            configure(45);
            const CallerRun stopped =
                call({flood_at_prompt(kEchoedKeys), {"", "", false, signal, 2s}}, line);
            EXPECT_TRUE(stopped.script_done) << name_of(line) << " " << signal;
            EXPECT_EQ(stopped.exit_code, 1) << name_of(line) << " " << signal;
            EXPECT_LT(stopped.seconds_after_last_step, 1.0) << name_of(line) << " " << signal;
            EXPECT_EQ(stopped.console, "") << name_of(line) << " " << signal;
            EXPECT_EQ(board_.files(), before_);
        }
    }
}

// With a minute left, the same caller fills the line until the door's sends
// wait: the minute runs out during that wait, and once a byte has waited a
// whole transmit budget (about 119 s) the stalled line ends the stay as the
// time limit does, without waiting for the message to go. Door minutes, so
// the clock runs at least 60 times faster.
void DoorwardLine::expect_never_reader_gone_by_the_limit_and_one_budget(CallerLine line) {
    caller_.never_read();
    if (caller_.clock_rate() < 60) caller_.at_clock_rate(60);
    const double rate = caller_.clock_rate();
    constexpr double kLimitSeconds = 60, kBudgetSeconds = 2160 / 18.2;
    // The host line gives the last bytes two real seconds before the
    // hang-up and two at exit; one more for starting under load.
    constexpr double kRealSecondsToEnd = 5;
    configure(1);
    const CallerRun run = call({flood_at_prompt(kEchoedKeys)}, line);
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_GE(run.wall_seconds, kLimitSeconds / rate) << "not before the limit";
    EXPECT_LT(run.wall_seconds, (kLimitSeconds + kBudgetSeconds) / rate + kRealSecondsToEnd);
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(board_.files(), before_);
}

TEST_F(DoorwardLine, CallerWhoNeverReadsWithTimeLeftIsGoneByTheTimeLimitAndOneBudget) {
    expect_never_reader_gone_by_the_limit_and_one_budget(CallerLine::socket);
}

TEST_F(DoorwardLine, PtyCallerWhoNeverReadsWithTimeLeftIsGoneByTheTimeLimitAndOneBudget) {
    expect_never_reader_gone_by_the_limit_and_one_budget(CallerLine::pty);
}

// XOFF, then keys that the door echoes: what the door sends waits (in the
// FOSSIL's buffer or the UART driver's XOFF hold), and a signal still ends
// the door within a second.
TEST_F(DoorwardLine, CallerWhoSaysXoffAndTypesIsEndedByASignalWithinASecond) {
    for (const CallerLine line : kLines) {
        configure(45);
        const CallerRun run = call(
            {{kAtPhone, "\x13"}, flood_at_prompt(kEchoedKeys), {"", "", false, SIGTERM, 2s}}, line);
        EXPECT_TRUE(run.script_done) << name_of(line);
        EXPECT_EQ(run.exit_code, 1) << name_of(line);
        EXPECT_LT(run.seconds_after_last_step, 1.0) << name_of(line);
        EXPECT_EQ(run.console, "") << name_of(line);
    }
}

// A caller who floods the line and reads what comes back is gone at the
// time limit: it is tested before every key, not only when none waits.
TEST_F(DoorwardLine, FloodingCallerIsGoneAtTheTimeLimit) {
    for (const CallerLine line : kLines) {
        configure(0);
        const CallerRun run = call({flood_at_prompt(kEchoedKeys)}, line);
        EXPECT_EQ(run.exit_code, 1) << name_of(line);
        EXPECT_NE(run.received.find(kTimeExpired), std::string::npos) << name_of(line);
        EXPECT_LT(run.wall_seconds, 5) << name_of(line);
        EXPECT_EQ(board_.files(), before_);
    }
}

// A setting that names no usable line: one console line naming it, exit
// code 1 within a second, and no file touched.
TEST_F(DoorwardLine, UnusableLineSettingsAreOneConsoleLineAndExitCode1) {
    board_.write("not-a-line", "a regular file");
    const std::string root = board_.root().string();
    const std::vector<std::string> settings = {
        "/nonexistent/ttyS9", root, root + "/not-a-line", "fd:99", "fd:abc", "fd:-1", "",
        "/dev/tty",  // the door has no controlling terminal
    };
    // Descriptors the door inherits that are no socket, pipe or terminal.
    std::vector<int> not_lines;
    std::vector<std::string> descriptor_settings = settings;
    for (const std::string& file : {std::string("/dev/urandom"), std::string("/dev/zero"),
                                    std::string("/dev/null"), root + "/not-a-line"}) {
        const int fd = open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0) << file;
        not_lines.push_back(fd);
        descriptor_settings.push_back("fd:" + std::to_string(fd));
    }
    // Each end of a pipe alone, which the door would read from or write to
    // only: refused as half a line.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    for (const int fd : pipe_ends) descriptor_settings.push_back("fd:" + std::to_string(fd));
    for (const std::string& setting : descriptor_settings) {
        configure(45);
        caller_.line_setting(setting);
        const CallerRun run = call({}, CallerLine::setting_only, 10s);
        EXPECT_EQ(run.exit_code, 1) << setting;
        EXPECT_LT(run.wall_seconds, 1.0) << setting;
        EXPECT_EQ(run.console.rfind("DOORWARD_COM1=" + setting + ": ", 0), 0u)
            << setting << ": " << run.console;
        EXPECT_EQ(run.console.find('\n'), run.console.size() - 1) << "one line: " << run.console;
        EXPECT_EQ(board_.files(), before_) << setting;
        for (const int fd : not_lines) {
            if (setting != "fd:" + std::to_string(fd)) continue;
            EXPECT_EQ(run.console, "DOORWARD_COM1=" + setting + ": descriptor " +
                                       std::to_string(fd) + " is not a socket, pipe or terminal\n");
        }
    }
    for (const int fd : not_lines) close(fd);
    for (const int fd : pipe_ends) close(fd);
}

// The caller hung up before the door opened the pty (the host took the
// device away with it): told at once, exit code 1, nothing touched.
TEST_F(DoorwardLine, PtyCallerGoneBeforeTheDoorOpensThePty) {
    configure(45);
    const CallerRun run = call({}, CallerLine::pty_gone, 10s);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_LT(run.wall_seconds, 1.0);
    EXPECT_EQ(run.console.rfind("DOORWARD_COM1=/dev/pts/", 0), 0u) << run.console;
    EXPECT_EQ(board_.files(), before_);
}

// 4 KiB of keys the phone mask refuses, the right answers at the end: more
// than the UART driver's ring or the FOSSIL's buffer holds. The line keeps
// what they have no room for (the ring holds the caller back with RTS), so
// nothing is lost.
TEST_F(DoorwardLine, FourKibBurstWithTheRightAnswerAtItsEndPasses) {
    for (const CallerLine line : kLines) {
        configure(45);
        const CallerRun run =
            call({{kAtPhone, std::string(4096, 'x') + "5551234567\r"}, {kAtBirthdate, "040470\r"}},
                 line);
        EXPECT_EQ(run.exit_code, 0) << name_of(line) << run.console;
        EXPECT_NE(run.received.find("Correct!"), std::string::npos) << name_of(line);
        EXPECT_EQ(board_.files(), before_) << name_of(line);
    }
}

}  // namespace
