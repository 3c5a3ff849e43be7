// The doorward program under faults, as a BBS node meets them: real
// processes on a board made with doorward-data, the caller on a socket pair
// or a pty, other nodes as processes that hold real locks, a disk that fills
// (a file-size limit), signals from the BBS and SIGKILL. Each test checks the
// exit code, what the caller received, the door's console, and that the
// message base holds together afterwards: every file unchanged or wholly
// updated.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/shared_access.h"
#include "door/testing/process.h"
#include "pc/testing/other_process.h"
#include "verify/testing/board_check.h"
#include "verify/testing/board_run.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/door_prompts.h"
#include "verify/testing/scripted_caller.h"

namespace {

using namespace std::chrono_literals;
using pc::testing::lock_host_bytes;
using pc::testing::OtherProcess;
using verify_testing::CallerLine;
using verify_testing::CallerRun;
using verify_testing::CallerStep;
using verify_testing::kAtBirthdate;
using verify_testing::kAtPhone;
using verify_testing::MessageBase;
using verify_testing::ScriptedCaller;
using verify_testing::tribbs_sys;
using Files = std::map<std::string, std::string>;

constexpr int kConferences = 2;  // the DemoBoard's
constexpr uint16_t kJaneLevel = 30;
const std::string kFailing = "PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n";
// Without the level change, which takes USERS.DAT's update lock before the
// post: the first lock the door waits for after "disconnect" is the post's.
const std::string kFailingInAPost = "PERCENT=100\r\nHANGUP=Y\r\nCONF=1\r\n";
const std::string kSettingLevel = "Your security level is being set to 5.\n\r";
const std::string kSelected = "I need to ask you a couple of questions.\n\r";
const std::string kDisconnecting = "I am going to have to disconnect you.\n\r";
const std::string kUsersDat = "tribbs/MWORK/USERS.DAT";

class DoorwardFault : public verify_testing::BoardRun {
  protected:
    // Node `node`'s own door configuration (DOORn.CFG) with `keywords`;
    // `dropfile` calling.
    void configure(const std::string& keywords,
                   const std::string& dropfile = tribbs_sys("Jane Doe", kJaneLevel, "Jd"),
                   int node = 1) {
        board_.write_node(node, keywords, dropfile);
        before_ = board_.files();
    }
    CallerRun call(const std::vector<CallerStep>& script, CallerLine line = CallerLine::socket,
                   std::chrono::milliseconds limit = 30s, int node = 1) const {
        return caller_.run({"C:\\DOOR" + std::to_string(node) + ".CFG"}, script, line, limit);
    }
    [[nodiscard]] std::string host_path(const std::string& relative) const {
        return (board_.root() / relative).string();
    }
    // The message base holds together and Jane's level is the one she had
    // or the one the failure set: every file unchanged or wholly updated.
    void expect_board_whole() const {
        const MessageBase base(board_, kConferences);
        EXPECT_EQ(base.problems(), std::vector<std::string>{});
        EXPECT_TRUE(base.security(2) == kJaneLevel || base.security(2) == 5) << base.security(2);
    }
    // John fails on node 2 into the same conference.
    void john_fails(const std::string& answers) {
        configure(kFailing, tribbs_sys("John Smith", 50, "Smitty"), 2);
        const CallerRun run = call({{kAtPhone, answers}}, CallerLine::socket, 30s, 2);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.console, "");
    }
};

// --- the caller leaves, or the BBS ends the door, at a prompt ---

struct PromptCase {
    const char* name;
    std::vector<CallerStep> before;  // what leads to the prompt
    std::string prompt;
};
void PrintTo(const PromptCase& c, std::ostream* out) {
    *out << c.name;
}

const PromptCase kPrompts[] = {
    {"PhoneNumber", {}, kAtPhone},
    {"Birthdate", {{kAtPhone, "5551234567\r"}}, kAtBirthdate},
};

class DoorwardAtAPrompt : public DoorwardFault, public ::testing::WithParamInterface<PromptCase> {
  protected:
    // The script to the prompt, where the caller types a key, then `ending`.
    static std::vector<CallerStep> script(CallerStep ending) {
        std::vector<CallerStep> steps = GetParam().before;
        steps.push_back({GetParam().prompt, "0"});
        ending.expect = "0";
        steps.push_back(ending);
        return steps;
    }
};

TEST_P(DoorwardAtAPrompt, CarrierLostEndsWithCode1AndWritesNothing) {
    for (const CallerLine line : {CallerLine::socket, CallerLine::pty}) {
        configure(kFailing);
        const CallerRun run = call(script({"", "", true, 0, 100ms}), line);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.console, "");
        expect_files_unchanged();
    }
}

// A hang-up signal from the BBS is a lost carrier: the door leaves through
// its exit handlers, the line stays up (the BBS hangs up, not the door), the
// pty's settings come back as they were, and nothing is written.
TEST_P(DoorwardAtAPrompt, HangupSignalEndsWithCode1RestoresTheLineAndWritesNothing) {
    for (const int signal : {SIGHUP, SIGTERM}) {
        configure(kFailing);
        const CallerRun socket = call(script({"", "", false, signal, 100ms}));
        EXPECT_EQ(socket.exit_code, 1) << signal;
        EXPECT_EQ(socket.console, "") << signal;
        EXPECT_TRUE(socket.line_up_at_exit) << signal;
        EXPECT_EQ(socket.received.back(), '0') << "nothing after the echo of the last key";
        expect_files_unchanged();

        const CallerRun pty = call(script({"", "", false, signal, 100ms}), CallerLine::pty);
        EXPECT_EQ(pty.exit_code, 1) << signal;
        EXPECT_EQ(pty.console, "") << signal;
        EXPECT_TRUE(pty.line_settings_restored) << signal;
        expect_files_unchanged();
    }
}

// doorward itself never shows a paged file, so the runtime's more-prompt is
// met through the runtime's probe program on the same kind of line.
TEST_F(DoorwardFault, CarrierLostOrHangupSignalAtTheMorePrompt) {
    configure("");
    board_.write("bulletin.txt", door_testing::text_lines(30, {}));
    const ScriptedCaller probe(door_testing::built_program("door", "start_probe"),
                               {board_.drive_c()});
    const std::string more = "<S>top, <N>onstop or <ENTER> for more? ";
    for (const CallerStep& ending :
         {CallerStep{more, "", true, 0, 100ms}, CallerStep{more, "", false, SIGHUP, 100ms}}) {
        const CallerRun run =
            probe.run({"--display", "C:\\BULLETIN.TXT", "C:\\DOOR1.CFG"}, {ending});
        EXPECT_TRUE(run.script_done);
        EXPECT_EQ(run.exit_code, 1) << ending.signal;
        EXPECT_EQ(run.console, "") << ending.signal;
        EXPECT_EQ(run.received.find("shown"), std::string::npos) << "the display did not go on";
        EXPECT_EQ(run.received.rfind(more), run.received.size() - more.size())
            << "nothing after the prompt";
    }
}

INSTANTIATE_TEST_SUITE_P(Prompts, DoorwardAtAPrompt, ::testing::ValuesIn(kPrompts),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- another node holds the caller's record ---

// The record is read for the questions: the door waits for the lock and
// goes on as soon as it comes free.
TEST_F(DoorwardFault, CallersRecordLockedForTenSecondsIsWaitedFor) {
    caller_.at_real_clock_rate();  // the other node holds its lock ten real seconds
    configure(kFailing);
    const OtherProcess other([&] { return lock_host_bytes(host_path(kUsersDat), 1024, 1024); },
                             10'000);
    ASSERT_TRUE(other.ready());
    const auto start = std::chrono::steady_clock::now();
    const CallerRun run =
        call({{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}}, CallerLine::socket, 40s);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.console, "");
    EXPECT_NE(run.received.find("Correct!"), std::string::npos) << run.received;
    EXPECT_GE(waited, 9s);
    EXPECT_LE(waited, 25s);
    expect_files_unchanged();
}

// Held past the minute the door waits: a clear message, exit code 1, the
// caller told of a problem, nothing written.
TEST_F(DoorwardFault, CallersRecordLockedPastTheDoorsWaitIsAClearFailure) {
    configure(kFailing);
    const OtherProcess other([&] { return lock_host_bytes(host_path(kUsersDat), 1024, 1024); });
    ASSERT_TRUE(other.ready());
    const CallerRun run = call({}, CallerLine::socket, 85s);
    EXPECT_FALSE(run.timed_out) << "the door gave up within its minute";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console,
              "Data file busy: C:\\TRIBBS\\MWORK\\USERS.DAT is locked by another node.");
    EXPECT_NE(run.received.find(kSelected), std::string::npos);
    EXPECT_EQ(run.received.find(kAtPhone), std::string::npos) << "nothing was asked";
    EXPECT_LE(run.wall_seconds, 70);
    expect_files_unchanged();
}

// --- the disk fills while the alert is posted ---

struct DiskCase {
    const char* name;
    int alerts_before;   // posted first, with room
    size_t text_before;  // bytes of older texts, their headers gone
    const char* console;
};
void PrintTo(const DiskCase& c, std::ostream* out) {
    *out << c.name;
}

// The files may grow to 4096 bytes, the size of SYSDAT1.DAT, so every
// record the door rewrites fits; an alert's text does not fit after 4000
// bytes, and the fifth header of a conference would start at byte 4096.
constexpr rlim_t kFileSizeLimit = 4096;
const DiskCase kDiskCases[] = {
    {"TextDoesNotFit", 0, 4000,
     "File too large: C:\\TRIBBS\\MWORK\\M0001.TXT; the message was not posted.\n"},
    {"HeaderDoesNotFit", 4, 0, "File too large: C:\\TRIBBS\\MWORK\\M0001.HDR"},
};

class DoorwardDiskFull : public DoorwardFault, public ::testing::WithParamInterface<DiskCase> {};

// No header points at missing text, no counter moves without its message,
// and the sysop is told; the caller's failure stands.
TEST_P(DoorwardDiskFull, NoHeaderWithoutTextNoCountWithoutMessage) {
    const DiskCase& c = GetParam();
    configure(kFailing);
    if (c.text_before != 0) board_.write("tribbs/MWORK/M0001.TXT", std::string(c.text_before, 'x'));
    for (int i = 0; i < c.alerts_before; ++i)
        ASSERT_EQ(call({{kAtPhone, "1\r2\r3\r"}}).exit_code, 1);
    const MessageBase before(board_, kConferences);
    ASSERT_EQ(before.problems(), std::vector<std::string>{});

    const std::string texts_before = board_.read("tribbs/MWORK/M0001.TXT");
    caller_.limit_file_size(kFileSizeLimit);
    const CallerRun run = call({{kAtPhone, "1\r2\r3\r"}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, c.console);
    EXPECT_NE(run.received.find(kDisconnecting), std::string::npos);
    expect_board_whole();
    EXPECT_EQ(board_.read("tribbs/MWORK/M0001.TXT"), texts_before) << "no text without a header";
    const MessageBase after(board_, kConferences);
    EXPECT_EQ(after.alerts(1).size(), static_cast<size_t>(c.alerts_before));
    EXPECT_EQ(after.security(2), 5) << "the level was set before the post";
}

// A limit below the caller's record: the level cannot be written, which the
// console says, and the alert is posted all the same (the files it grows
// lie below the limit).
TEST_F(DoorwardFault, ALevelTheDiskRefusesIsToldAndTheAlertStillPosted) {
    configure(kFailing);
    caller_.limit_file_size(1024);  // Jane is record 2, at byte 1024
    const CallerRun run = call({{kAtPhone, "1\r2\r3\r"}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console.rfind("File too large: C:\\TRIBBS\\MWORK\\USERS.DAT; the security "
                                "level was not set.\n",
                                0),
              0u)
        << run.console;
    const MessageBase after(board_, kConferences);
    ASSERT_EQ(after.alerts(1).size(), 1u) << "the sysop is alerted all the same";
    EXPECT_NE(after.alerts(1)[0].text.find("They typed: '1'"), std::string::npos);
    EXPECT_EQ(after.security(2), kJaneLevel);
    EXPECT_EQ(board_.read(kUsersDat), before_.at(kUsersDat)) << "nothing half-written";
}

// A passing caller writes only the log: one past the limit is named on the
// console, and the exit code stays 0 (SIGXFSZ does not end the door).
TEST_F(DoorwardFault, APassingCallerPastTheFileSizeLimitKeepsExitCode0) {
    board_.write("door.log", std::string(kFileSizeLimit, 'x'));
    configure(kFailing + "LOG=C:\\DOOR.LOG\r\n");
    caller_.limit_file_size(kFileSizeLimit);
    const CallerRun run = call({{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_NE(run.received.find("Correct!"), std::string::npos);
    EXPECT_NE(run.console.find("C:\\DOOR.LOG"), std::string::npos) << run.console;
    EXPECT_EQ(board_.read("door.log"), std::string(kFileSizeLimit, 'x'));
    expect_files_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Disk, DoorwardDiskFull, ::testing::ValuesIn(kDiskCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- the door stopped inside a post, or at the level change before it ---

struct PostStop {
    const char* name;
    const char* file;  // whose update lock another node holds
    const std::string& keywords;
    const std::string& stopped_after;  // the caller's last text before the stop
};
void PrintTo(const PostStop& c, std::ostream* out) {
    *out << c.name;
}

const PostStop kPostStops[] = {
    {"AtTheLevelChange", "tribbs/MWORK/USERS.DAT", kFailing, kSettingLevel},
    {"AtThePostLock", "tribbs/MWORK/M0001.TXT", kFailingInAPost, kDisconnecting},
    {"AtTheSendersCount", "tribbs/MWORK/USERS.DAT", kFailingInAPost, kDisconnecting},
    {"AtTheSystemCount", "tribbs/SYSDAT1.DAT", kFailingInAPost, kDisconnecting},
};

class DoorwardInAPost : public DoorwardFault, public ::testing::WithParamInterface<PostStop> {
  protected:
    // After an older alert from John, Jane fails; her door is stopped at the
    // lock while another node holds it, and `ending` happens there.
    CallerRun stopped_post(const CallerStep& ending) {
        caller_.at_real_clock_rate();  // the other node's lock is held in real time
        john_fails("4\r5\r6\r");
        configure(GetParam().keywords);
        const OtherProcess other(
            [&] { return lock_host_bytes(host_path(GetParam().file), kUpdateLockOffset, 1); });
        EXPECT_TRUE(other.ready());
        CallerStep stop = ending;
        stop.expect = GetParam().stopped_after;
        stop.pause = 1s;
        return call({{kAtPhone, "1\r2\r3\r"}, stop}, CallerLine::socket);
    }
};

// SIGKILL gives the door no say: what it had written stays, so a post is
// whole or not there at all only if it writes nothing before it has every
// lock it needs.
TEST_P(DoorwardInAPost, KilledThenAnotherNodePostsAndAllHoldsTogether) {
    const CallerRun killed = stopped_post({"", "", false, SIGKILL});
    EXPECT_EQ(killed.exit_code, -1) << "killed";
    EXPECT_FALSE(killed.timed_out);
    expect_board_whole();
    john_fails("7\r8\r9\r");
    expect_board_whole();
    const std::vector<verify_testing::PostedAlert> alerts =
        MessageBase(board_, kConferences).alerts(1);
    ASSERT_EQ(alerts.size(), 2u) << "the killed door posted nothing";
    EXPECT_NE(alerts[0].text.find("They typed: '4'\r                  '5'\r"), std::string::npos);
    EXPECT_NE(alerts[1].text.find("They typed: '7'\r                  '8'\r"), std::string::npos);
    EXPECT_EQ(alerts[1].number, 2u);
}

// A hang-up signal from the BBS while the door waits inside the post: the
// post is made whole once the lock comes free, then the door ends with
// code 1. One alert for each signal.
TEST_P(DoorwardInAPost, HangupSignalDuringThePostLeavesItWhole) {
    caller_.at_real_clock_rate();  // the other node's lock is held three real seconds
    configure(GetParam().keywords);
    board_.write("tribbs/MWORK/M0001.TXT", "");
    size_t alerts = 0;
    for (const int signal : {SIGHUP, SIGTERM}) {
        const OtherProcess other(
            [&] { return lock_host_bytes(host_path(GetParam().file), kUpdateLockOffset, 1); },
            3000);
        ASSERT_TRUE(other.ready());
        const CallerRun run =
            call({{kAtPhone, "1\r2\r3\r"}, {GetParam().stopped_after, "", false, signal, 1s}},
                 CallerLine::socket);
        EXPECT_EQ(run.exit_code, 1) << signal;
        EXPECT_EQ(run.console, "") << signal;
        EXPECT_TRUE(other.ended()) << signal << ": the post waited for the other node's lock";
        expect_board_whole();
        EXPECT_EQ(MessageBase(board_, kConferences).alerts(1).size(), ++alerts) << signal;
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, DoorwardInAPost, ::testing::ValuesIn(kPostStops),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- a hang-up signal while other nodes hold the verdict's locks ---

struct HeldLocks {
    const char* name;
    std::vector<const char*> files;  // whose update locks another node holds
    const char* console;             // what the door tells of what it left undone
    bool posted;
    const char* logged;  // the log line's outcome
};
void PrintTo(const HeldLocks& c, std::ostream* out) {
    *out << c.name;
}

const char kPostBusy[] =
    "Message base busy: C:\\TRIBBS\\MWORK\\M0001.TXT is locked; the message was not posted.\n";
const char kNotPosted[] =
    "failed the phone number; level set to 5; hung up; no alert; cut short by the hang-up "
    "signal from the BBS";
const HeldLocks kHeldLocks[] = {
    {"PostLock", {"tribbs/MWORK/M0001.TXT"}, kPostBusy, false, kNotPosted},
    {"UsersDat",
     {"tribbs/MWORK/USERS.DAT"},
     "Message base busy: C:\\TRIBBS\\MWORK\\USERS.DAT is locked; the security level is set "
     "without it.\n"
     "Message base busy: C:\\TRIBBS\\MWORK\\USERS.DAT is locked; the message was not counted for "
     "its sender.\n",
     true,
     "failed the phone number; level set to 5; hung up; alert 1 in conference 1"},
    {"SysDat1",
     {"tribbs/SYSDAT1.DAT"},
     "Message base busy: C:\\TRIBBS\\SYSDAT1.DAT is locked; the message was not counted in the "
     "system record.\n",
     true,
     "failed the phone number; level set to 5; hung up; alert 1 in conference 1"},
    {"AllThree",
     {"tribbs/MWORK/M0001.TXT", "tribbs/MWORK/USERS.DAT", "tribbs/SYSDAT1.DAT"},
     "Message base busy: C:\\TRIBBS\\MWORK\\USERS.DAT is locked; the security level is set "
     "without it.\n"
     "Message base busy: C:\\TRIBBS\\MWORK\\M0001.TXT is locked; the message was not posted.\n",
     false,
     kNotPosted},
};

class DoorwardHangupInTheVerdict : public DoorwardFault,
                                   public ::testing::WithParamInterface<HeldLocks> {};

// SIGTERM as the caller is told "Incorrect!", while another node holds the
// update locks the verdict needs and never lets go: the door waits for
// them the hang-up grace of 5 s at most, all of them together (one lock
// alone would be waited for a minute), leaves the files whole, and tells on
// its console and in the log what it left undone.
TEST_P(DoorwardHangupInTheVerdict, LockWaitsGiveUpWithinTheGraceAndSayWhatIsUndone) {
    const HeldLocks& c = GetParam();
    caller_.at_real_clock_rate();  // the grace is the host's real seconds
    board_.write("tribbs/MWORK/M0001.TXT", "");
    board_.write("door.log", "");
    configure(kFailing + "LOG=C:\\DOOR.LOG\r\n");
    const OtherProcess other([&] {
        bool locked = true;
        for (const char* file : c.files)
            locked = lock_host_bytes(host_path(file), kUpdateLockOffset, 1) && locked;
        return locked;
    });
    ASSERT_TRUE(other.ready());
    const CallerRun run = call({{kAtPhone, "1\r2\r3\r"}, {"Incorrect!", "", false, SIGTERM}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_LT(run.seconds_after_last_step, 30) << "the waits gave up within the grace";
    EXPECT_EQ(run.console, c.console);
    const MessageBase base(board_, kConferences);
    EXPECT_EQ(base.problems(1), std::vector<std::string>{}) << "whole, a count skipped at most";
    EXPECT_EQ(base.security(2), 5) << "the level is set without the update lock";
    EXPECT_EQ(base.alerts(1).size(), c.posted ? 1u : 0u);
    const std::string log = board_.read("door.log");
    EXPECT_NE(log.find(std::string(": ") + c.logged + " ("), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Held, DoorwardHangupInTheVerdict, ::testing::ValuesIn(kHeldLocks),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A lock wait outside the verdict hears the BBS's signal at once: the
// caller's record held by another node as the door reads it for the
// questions, SIGTERM ends the door within moments (its wait alone would
// last the minute), with nothing said and nothing written.
TEST_F(DoorwardFault, ARecordLockWaitEndsAtTheHangupSignal) {
    caller_.at_real_clock_rate();  // the door's minute is a real one
    configure(kFailing);
    const OtherProcess other([&] { return lock_host_bytes(host_path(kUsersDat), 1024, 1024); });
    ASSERT_TRUE(other.ready());
    const CallerRun run = call({{kSelected, "", false, SIGTERM, 200ms}}, CallerLine::socket, 85s);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_LT(run.seconds_after_last_step, 30) << "the wait heard the signal";
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.received.find(kAtPhone), std::string::npos) << "nothing was asked";
    expect_files_unchanged();
}

// --- the door killed at each write of the verdict ---

// Conference 1 as `doorward-data messages` shows it: each header's number,
// sender and whether a whole alert text is there.
struct ShownHeader {
    uint32_t number = 0;
    std::string from;
    bool text_whole = false;
};

class DoorwardKilledInTheVerdict : public DoorwardFault {
  protected:
    DoorwardKilledInTheVerdict() : traced_("/usr/bin/strace", {board_.drive_c()}) {}

    // Jane's failing logon on node 1 under strace with `strace_args`.
    CallerRun jane_fails_traced(std::vector<std::string> strace_args) const {
        strace_args.push_back(door_testing::built_program("verify", "doorward"));
        strace_args.push_back("C:\\DOOR1.CFG");
        return traced_.run(strace_args, {{kAtPhone, "1\r2\r3\r"}});
    }
    // The names of the files each of the door's writes goes to, in order.
    std::vector<std::string> verdict_writes() const {
        const std::string trace = host_path("writes.trace");
        const CallerRun run = jane_fails_traced({"-o", trace, "-y", "-e", "trace=pwrite64"});
        EXPECT_EQ(run.exit_code, 1) << run.console;
        std::vector<std::string> files;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            const size_t open = line.find('<'), close = line.find('>');
            if (line.rfind("pwrite64(", 0) != 0 || open == std::string::npos || close < open)
                continue;
            const std::string path = line.substr(open + 1, close - open - 1);
            files.push_back(path.substr(path.rfind('/') + 1));
        }
        return files;
    }
    // The tree back as `files` holds it, files made since removed.
    void restore(const Files& files) const {
        for (const auto& [relative, bytes] : board_.files())
            if (files.count(relative) == 0) std::filesystem::remove(host_path(relative));
        for (const auto& [relative, bytes] : files) board_.write(relative, bytes);
    }
    [[nodiscard]] std::string tool(const std::vector<std::string>& args) const {
        const door_testing::ProgramRun run = door_testing::run_program(
            door_testing::built_program("tools", "doorward-data"), args, {});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return run.out;
    }
    [[nodiscard]] std::vector<ShownHeader> shown_headers() const {
        std::vector<ShownHeader> headers;
        std::istringstream out(tool({"messages", host_path("tribbs"), "1"}));
        bool text_next = false;
        for (std::string line; std::getline(out, line);) {
            if (line.rfind("message_number: ", 0) == 0) {
                headers.push_back({static_cast<uint32_t>(std::stoul(line.substr(16))), "", false});
            } else if (line.rfind("from_name: ", 0) == 0 && !headers.empty()) {
                headers.back().from = line.substr(11);
            } else if (text_next && !headers.empty()) {
                headers.back().text_whole = line == "  Doorward Alert";
            }
            text_next = line == "text:";
        }
        return headers;
    }
    [[nodiscard]] uint32_t messages_posted(const std::string& name) const {
        const std::string shown = tool({"show", host_path("tribbs"), name});
        const size_t at = shown.find("messages_posted: ");
        return at == std::string::npos ? ~0u
                                       : static_cast<uint32_t>(std::stoul(shown.substr(at + 17)));
    }

    ScriptedCaller traced_;
};

// SIGKILL (strace's injection) stops Jane's door as it is about to make
// each of its writes in turn: the level, the alert's text and header, the
// conference record and the three counters. John then fails on another
// node. Every number is given once and rises, every header has its text,
// the conference record names the last header, and each counter is what
// the headers say or, for Jane's post alone, one behind: never ahead.
TEST_F(DoorwardKilledInTheVerdict, TheNextPostFindsEverythingWholeAfterAKillAtEachWrite) {
    john_fails("4\r5\r6\r");
    configure(kFailing);
    const std::vector<std::string> writes = verdict_writes();
    // The level first, then the post in its order (the files' own writes
    // between them, if any, are killed at too).
    const std::vector<std::string> order = {"USERS.DAT", "M0001.TXT", "M0001.HDR",  "MCONF.DAT",
                                            "USERS.DAT", "USERS.SPM", "SYSDAT1.DAT"};
    std::vector<size_t> at;  // where each of `order` comes among the writes, from 1
    for (const std::string& file : order) {
        const size_t from = at.empty() ? 0 : at.back();
        const auto found =
            std::find(writes.begin() + static_cast<std::ptrdiff_t>(from), writes.end(), file);
        ASSERT_NE(found, writes.end()) << file << " after write " << from;
        at.push_back(static_cast<size_t>(found - writes.begin()) + 1);
    }
    const size_t level_write = at[0], header_write = at[2];
    const Files start = before_;  // John's first alert posted
    restore(start);

    for (size_t n = 1; n <= writes.size(); ++n) {
        SCOPED_TRACE("killed before write " + std::to_string(n) + ", to " + writes[n - 1]);
        const CallerRun killed =
            jane_fails_traced({"-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                               "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n)});
        EXPECT_EQ(killed.exit_code, -1) << "killed: " << killed.console;
        john_fails("7\r8\r9\r");

        const std::vector<ShownHeader> headers = shown_headers();
        const bool jane_posted =
            std::any_of(headers.begin(), headers.end(),
                        [](const ShownHeader& header) { return header.from == "Jane Doe"; });
        EXPECT_EQ(jane_posted, n > header_write);
        ASSERT_EQ(headers.size(), jane_posted ? 3u : 2u);
        for (size_t i = 0; i < headers.size(); ++i) {
            EXPECT_EQ(headers[i].number, i + 1) << "once each, rising";
            EXPECT_TRUE(headers[i].text_whole) << headers[i].number;
        }
        EXPECT_EQ(headers.back().from, "John Smith");
        const MessageBase base(board_, kConferences);
        EXPECT_EQ(base.high_message(1), headers.back().number);
        const uint32_t total = headers.size();
        const uint32_t behind = jane_posted ? 1 : 0;  // what the kill may have left uncounted
        const auto counted = [&](uint32_t count, uint32_t headers_counted, const char* what) {
            EXPECT_LE(count, headers_counted) << what << " ahead of the headers";
            EXPECT_GE(count + behind, headers_counted) << what << " behind by more than the post";
        };
        counted(base.system_messages(), total, "system_messages");
        counted(base.to_user_count(1, 1), total, "the sysop's to_user_count");
        counted(messages_posted("Jane Doe"), behind, "Jane's messages_posted");
        EXPECT_EQ(messages_posted("John Smith"), 2u);
        EXPECT_TRUE(base.security(2) == kJaneLevel || base.security(2) == 5) << base.security(2);
        EXPECT_EQ(base.security(2) == 5, n > level_write);
        EXPECT_EQ(base.problems(1), std::vector<std::string>{}) << "the tree read whole";
        restore(start);
    }
}

// --- eight nodes at once ---

// Eight callers fail on eight nodes into conference 1 at the same moment
// (another node holds the post lock until every door waits for it): each
// alert is there once with its own answers, numbers are distinct, and every
// counter is exact.
TEST_F(DoorwardFault, EightNodesFailingCallersIntoOneConference) {
    caller_.at_real_clock_rate();  // the other node's lock is held in real time
    constexpr int kNodes = 8;
    const std::string tool = door_testing::built_program("tools", "doorward-data");
    for (int node = 1; node <= kNodes; ++node) {
        const std::string name = "Node Caller " + std::to_string(node);
        ASSERT_EQ(door_testing::run_program(tool,
                                            {"adduser", host_path("tribbs"), "--name", name,
                                             "--phone", "555-000-000" + std::to_string(node),
                                             "--birthdate", "01/01/70", "--level", "20"},
                                            {})
                      .exit_code,
                  0);
        configure(kFailing, tribbs_sys(name, 20, "N" + std::to_string(node)), node);
    }
    board_.write("tribbs/MWORK/M0001.TXT", "");
    const OtherProcess other(
        [&] { return lock_host_bytes(host_path("tribbs/MWORK/M0001.TXT"), kUpdateLockOffset, 1); },
        4000);
    ASSERT_TRUE(other.ready());
    // Each node's caller in a process of its own; exit code, then the bytes.
    std::vector<pid_t> nodes;
    for (int node = 1; node <= kNodes; ++node) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string n = std::to_string(node);
            const CallerRun run = call({{kAtPhone, n + "1\r" + n + "2\r" + n + "3\r"}},
                                       CallerLine::socket, 40s, node);
            std::ofstream(host_path("result" + n)) << run.exit_code << "\n"
                                                   << run.console << run.received;
            _exit(0);
        }
        nodes.push_back(pid);
    }
    for (const pid_t pid : nodes) waitpid(pid, nullptr, 0);

    for (int node = 1; node <= kNodes; ++node) {
        std::ifstream in(host_path("result" + std::to_string(node)));
        const std::string result{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(result.rfind("1\n", 0), 0u) << node << ": " << result.substr(0, 200);
        EXPECT_NE(result.find(kDisconnecting), std::string::npos) << node;
    }
    const MessageBase base(board_, kConferences);
    EXPECT_EQ(base.problems(), std::vector<std::string>{});
    const std::vector<verify_testing::PostedAlert> alerts = base.alerts(1);
    EXPECT_EQ(alerts.size(), static_cast<size_t>(kNodes));
    std::map<std::string, int> seen;
    for (const verify_testing::PostedAlert& alert : alerts) {
        ++seen[alert.from];
        const std::string n = alert.from.substr(alert.from.size() - 1);
        EXPECT_NE(alert.text.find("They typed: '" + n + "1'"), std::string::npos) << alert.text;
    }
    for (int node = 1; node <= kNodes; ++node)
        EXPECT_EQ(seen["Node Caller " + std::to_string(node)], 1) << node;
}

}  // namespace
