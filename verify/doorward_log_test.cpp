// The sysop's log (LOG=) as the BBS's nodes write it: the real doorward on
// boards made with doorward-data, a scripted caller on a socket pair, and the
// line each run appends, whatever its end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door/testing/process.h"
#include "pc/testing/other_process.h"
#include "verify/testing/board_run.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/door_prompts.h"
#include "verify/testing/scripted_caller.h"

namespace {

namespace fs = std::filesystem;
using verify_testing::CallerRun;
using verify_testing::CallerStep;
using verify_testing::DemoBoard;
using verify_testing::door_cfg;
using verify_testing::kAtBirthdate;
using verify_testing::kAtPhone;
using verify_testing::ScriptedCaller;
using verify_testing::tribbs_sys;

// TRIBBS.SYS of a remote caller on node `node`.
std::string node_dropfile(const std::string& name, int level, int node) {
    return door_testing::text_lines(19, {{2, name},
                                         {4, std::to_string(level)},
                                         {6, "Y"},
                                         {7, "45"},
                                         {11, std::to_string(node)},
                                         {12, "1"},
                                         {13, "38400"},
                                         {19, "N" + std::to_string(node)}});
}

// One whole log line: date and time, then `who` (node, name, record,
// level), then `outcome`, then the seconds.
struct LogLine {
    // These defaults are what a line that does not fit the pattern leaves behind. The pattern
    // takes digits without a sign for the seconds, so -1 cannot come from a real line.
    bool whole = false;
    std::string who;
    std::string outcome;
    int seconds = -1;
};
// Splits a line at the colon after the level number, because `who` has to end in "level" and a
// number. Later colons stay in the outcome: "node 1 Jane Doe #-1 level 30: problem: Unable to
// open: X (0 s)" gives who "node 1 Jane Doe #-1 level 30", outcome "problem: Unable to open: X"
// and seconds 0.
LogLine parse_line(const std::string& line) {
    static const std::regex kLine(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (node \d+ .* #-?\d+ level -?\d+): (.*) \((\d+) s\)$)");
    std::smatch match;
    LogLine parsed;
    // regex_match needs the whole line to fit, so two lines run together without their own date,
    // or a line cut short before "s)", come back with `whole` false and empty fields.
    if (!std::regex_match(line, match, kLine)) return parsed;
    parsed.whole = true;
    parsed.who = match[1];
    parsed.outcome = match[2];
    parsed.seconds = std::stoi(match[3]);
    return parsed;
}
// An empty text gives no lines. getline drops the newline and also accepts a last line that lacks
// one, so a missing final newline has to be tested on the raw text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DoorwardLog : public verify_testing::BoardRun {
  protected:
    // Names the log by its host path, while other tests here give LOG= a DOS path. The CR LF at
    // the end lets it follow other keywords, which must end in CR LF themselves.
    [[nodiscard]] std::string log_keyword() const {
        return "LOG=" + (board_.root() / "door.log").string() + "\r\n";
    }
    [[nodiscard]] std::string log() const { return board_.read("door.log"); }
};

struct OutcomeCase {
    const char* name;
    std::string keywords;
    std::string dropfile;
    std::vector<CallerStep> script;
    int exit_code;
    std::string who;
    std::string outcome;
    int door_seconds_at_least = 0;  // the run waits this long on the door's clock
    std::string line_setting = {};  // DOORWARD_COM1 instead of a socket pair, when given
};

// GoogleTest finds this overload by argument type and prints the case's name in messages instead
// of the bytes of the struct.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds GetParam() without bringing in a second ::testing::Test base, which the
// fixture already has through DoorwardLog.
class DoorwardLogOutcome : public DoorwardLog, public ::testing::WithParamInterface<OutcomeCase> {};

const std::string kJane = "node 1 Jane Doe #2 level 30";

const OutcomeCase kOutcomes[] = {
    {"NotInTheBand",
     "LOW=31\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {},
     0,
     kJane,
     "not in the band"},
    {"NotDrawn", "PERCENT=0\r\n", tribbs_sys("Jane Doe", 30, "Jd"), {}, 0, kJane, "not drawn"},
    {"Passed",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}},
     0,
     kJane,
     "passed"},
    {"PassedAfterTwoWrongAnswers",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, "1\r"}, {kAtPhone, "2\r"}, {kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}},
     0,
     kJane,
     "passed after 2 wrong answers"},
    {"PassedAfterOneWrongBirthdate",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "010170\r"}, {kAtBirthdate, "040470\r"}},
     0,
     kJane,
     "passed after 1 wrong answer"},
    {"FailedPhoneLevelHangUpAlert",
     "PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, "1\r2\r3\r"}},
     1,
     kJane,
     "failed the phone number; level set to 5; hung up; alert 1 in conference 1"},
    {"FailedBirthdateInvalidConference",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "1\r2\r3\r"}},
     1,
     kJane,
     "failed the birthdate; no alert: conference 0 is invalid"},
    {"CarrierLostAtThePhoneNumber",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, "", true}},
     1,
     kJane,
     "carrier lost at the phone number"},
    {"HangupSignalAtTheBirthdate",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "", false, SIGHUP}},
     1,
     kJane,
     "carrier lost (hang-up signal from the BBS) at the birthdate"},
    // The same hang-up the other way round, as socat does it: the line goes,
    // then the signal comes. A line that is gone is a lost carrier, whenever
    // the signal comes.
    {"HangUpThenSignalAtTheBirthdate",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "", true}, {"", "", false, SIGTERM}},
     1,
     kJane,
     "carrier lost at the birthdate"},
    // Three idle minutes on the door's clock: the caller reads, types nothing.
    {"KeyboardTimeOutAtThePhoneNumber",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {{kAtPhone, ""}},
     1,
     kJane,
     "keyboard time-out at the phone number",
     180},
    {"TimeExpiredAtThePhoneNumber",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd", 0),
     {},
     1,
     kJane,
     "time expired at the phone number"},
    // The name as looked up, its control bytes escaped.
    {"NotFound",
     "PERCENT=100\r\n",
     tribbs_sys("nobody \x1b[2Jknown", 30, "Nobody"),
     {},
     1,
     "node 1 Nobody \\x1B[2jknown #-1 level 30",
     "not found in USERS.IDX or ALIAS.IDX"},
    {"DataFileProblem",
     "NODE1=C:\\NOWHERE\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {},
     1,
     "node 1 Jane Doe #-1 level 30",
     "problem: Unable to open: C:\\NOWHERE\\SYSDAT1.DAT"},
    {"DropFileProblem",
     "PERCENT=100\r\n",
     "",
     {},
     1,
     "node 1 - #-1 level 0",
     "problem: ERROR: C:\\NODE1\\TRIBBS.SYS not found!"},
    // The machine's line setting names no line: the run says which and why.
    {"LineSettingProblem",
     "PERCENT=100\r\n",
     tribbs_sys("Jane Doe", 30, "Jd"),
     {},
     1,
     "node 1 Jane Doe #-1 level 30",
     "problem: DOORWARD_COM1=fd:x1: not a descriptor number",
     0,
     "fd:x1"},
};

TEST_P(DoorwardLogOutcome, OneLineWithItsFields) {
    const OutcomeCase& c = GetParam();
    configure(c.keywords + log_keyword(), c.dropfile);
    if (c.dropfile.empty()) std::filesystem::remove(board_.root() / "node1/tribbs.sys");
    // Door minutes in real seconds.
    if (c.door_seconds_at_least > 0 && caller_.clock_rate() < 60) caller_.at_clock_rate(60);
    if (!c.line_setting.empty()) caller_.line_setting(c.line_setting);
    const CallerRun run =
        call(c.script, c.line_setting.empty() ? verify_testing::CallerLine::socket
                                              : verify_testing::CallerLine::setting_only);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
    EXPECT_TRUE(run.script_done);
    const std::vector<std::string> lines = lines_of(log());
    ASSERT_EQ(lines.size(), 1u) << log();
    const LogLine line = parse_line(lines[0]);
    ASSERT_TRUE(line.whole) << lines[0];
    EXPECT_EQ(line.who, c.who);
    EXPECT_EQ(line.outcome, c.outcome);
    // The seconds on the door's clock, which runs clock_rate() times faster.
    EXPECT_GE(line.seconds, c.door_seconds_at_least);
    EXPECT_LE(line.seconds, static_cast<int>(run.wall_seconds * caller_.clock_rate()) + 1);
    EXPECT_EQ(log().back(), '\n');
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Outcomes, DoorwardLogOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The run fails on the kind of drop file, yet the line carries the caller's name and level from
// it. The record is -1, as in the other cases that end before a user is found.
TEST_F(DoorwardLog, ConfigurationProblem) {
    configure_gap("PERCENT=100\r\n" + log_keyword());
    EXPECT_EQ(call({}).exit_code, 1);
    const std::vector<std::string> lines = lines_of(log());
    ASSERT_EQ(lines.size(), 1u) << log();
    const LogLine line = parse_line(lines[0]);
    EXPECT_EQ(line.who, "node 0 Jane Doe #-1 level 30");  // DOOR.SYS names no node
    EXPECT_EQ(line.outcome, "problem: This program only works with TRIBBS systems and door files!");
}

TEST_F(DoorwardLog, WithoutLogNothingIsWrittenAndADosPathServes) {
    configure("LOW=31\r\n");
    EXPECT_EQ(call({}).exit_code, 0);
    // Both spellings are checked because the host's file names may differ in case alone.
    EXPECT_FALSE(board_.exists("door.log"));
    EXPECT_FALSE(board_.exists("DOOR.LOG"));
    configure("LOW=31\r\nLOG=C:\\DOOR.LOG\r\n");
    EXPECT_EQ(call({}).exit_code, 0);
    // The same call again, with nothing rewritten in between, so the second line can come only
    // from appending.
    EXPECT_EQ(call({}).exit_code, 0);
    const std::vector<std::string> lines = lines_of(board_.read("DOOR.LOG"));
    ASSERT_EQ(lines.size(), 2u);  // appended, never truncated
    EXPECT_EQ(parse_line(lines[1]).outcome, "not in the band");
}

// A log that cannot be written, or must not be (one of the board's files, a
// value too long for the keyword), changes nothing of the run: the same
// exit code, the same files and bytes to the caller, one line on the console.
enum class LogFault : uint8_t {
    none,
    full_disk,  // the log is at the file-size limit
    near_full,  // the log has room for less than a line under the limit
    read_only_folder,
    fifo,
    link_to_users
};
struct UnwritableCase {
    const char* name;
    std::string log;      // the LOG= value
    std::string console;  // after the bullet
    LogFault fault;
};

std::string unwritten(const std::string& log, const std::string& reason) {
    return "Could not write the log " + log + ": " + reason + "\n";
}
std::string board_file(const std::string& log) {
    return "The log " + log +
           " is one of the door's own files (a board data file or the configuration): nothing "
           "is logged.\n";
}
const std::string kNotPlain =
    "not a regular file (a FIFO, a device or a socket): LOG= names a plain file";
// 87 characters: cut to 80 it would name another file.
const std::string kLongLog = "C:\\" + std::string(78, 'L') + "\\D.LOG";

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

class DoorwardUnwritableLog : public DoorwardLog,
                              public ::testing::WithParamInterface<UnwritableCase> {
  protected:
    // The length of every file of the board's folder outside its tree (the
    // configuration, the drop file, a log, a link), by name; what is no
    // regular file (a FIFO) is not read.
    [[nodiscard]] std::map<std::string, uintmax_t> sizes_outside_the_tree() const {
        std::map<std::string, uintmax_t> sizes;
        for (auto it = fs::recursive_directory_iterator(board_.root());
             it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == "tribbs") it.disable_recursion_pending();
            if (it->is_regular_file()) {
                sizes[fs::relative(it->path(), board_.root()).string()] = it->file_size();
            }
        }
        return sizes;
    }
};

TEST_P(DoorwardUnwritableLog, RunUnchangedOneConsoleLine) {
    const UnwritableCase& c = GetParam();
    constexpr rlim_t kLogFull = 65536;
    // A line is a hundred bytes or more: the room left is never enough.
    constexpr rlim_t kRoomLeft = 50;
    const std::string full_log(c.fault == LogFault::near_full ? kLogFull - kRoomLeft : kLogFull,
                               'x');
    if (c.fault == LogFault::full_disk || c.fault == LogFault::near_full) {
        board_.write("door.log", full_log);
        caller_.limit_file_size(kLogFull);
    }
    if (c.fault == LogFault::fifo) {
        ASSERT_EQ(mkfifo((board_.root() / "door.fifo").c_str(), 0600), 0);
    }
    if (c.fault == LogFault::link_to_users) {
        fs::create_hard_link(board_.root() / "tribbs/MWORK/USERS.DAT", board_.root() / "link.dat");
    }
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\nLOG=" + c.log + "\r\n");
    const std::map<std::string, uintmax_t> before = sizes_outside_the_tree();
    const uintmax_t users_size = fs::file_size(board_.root() / "tribbs/MWORK/USERS.DAT");
    if (c.fault == LogFault::read_only_folder) {
        // The door as the BBS's unprivileged user (root may write anything):
        // the board is its own, the log's folder is not writable.
        const std::optional<verify_testing::Unprivileged> user =
            verify_testing::unprivileged_user();
        if (!user) GTEST_SKIP() << "running the door as nobody needs root, or being nobody";
        const fs::path logs = board_.root() / "logs";
        fs::create_directory(logs);
        ASSERT_TRUE(verify_testing::hand_over(board_.root(), *user));
        fs::permissions(board_.root(), fs::perms::owner_all | fs::perms::others_exec);
        fs::permissions(logs, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        caller_.run_as(user->uid, user->gid);
    }
    const CallerRun run = call({{kAtPhone, "1\r2\r3\r"}});
    // The verdict, the level change, the alert and the hang-up as ever.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.received.find("I am going to have to disconnect you."), std::string::npos);
    EXPECT_FALSE(run.line_up_at_exit);
    EXPECT_EQ(static_cast<uint8_t>(board_.read("tribbs/MWORK/USERS.DAT").at(1024 + 408)), 5);
    EXPECT_NE(board_.read("tribbs/MWORK/M0001.TXT").find("Jane Doe (#2)"), std::string::npos);
    // One line on the console, naming the log and the reason (the bullet
    // in the locale's characters).
    EXPECT_EQ(run.console, "\xE2\x96\xA0 " + c.console);
    // Nothing appended anywhere: USERS.DAT (by any name) keeps its length,
    // and no file outside the board's tree is made or grows.
    EXPECT_EQ(sizes_outside_the_tree(), before) << "a file made or grown outside the tree";
    EXPECT_EQ(fs::file_size(board_.root() / "tribbs/MWORK/USERS.DAT"), users_size);
    if (c.fault == LogFault::full_disk || c.fault == LogFault::near_full) {
        EXPECT_EQ(log(), full_log) << "no part of a line appended";
    }
    if (c.fault == LogFault::read_only_folder) {
        EXPECT_TRUE(fs::is_empty(board_.root() / "logs"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoorwardUnwritableLog,
    ::testing::Values(
        UnwritableCase{"MissingFolder", "C:\\NOLOGS\\DOOR.LOG",
                       unwritten("C:\\NOLOGS\\DOOR.LOG", "No such file or directory"),
                       LogFault::none},
        UnwritableCase{"PathIsAFolder", "C:\\TRIBBS", unwritten("C:\\TRIBBS", "Is a directory"),
                       LogFault::none},
        UnwritableCase{"FullDisk", "C:\\DOOR.LOG", unwritten("C:\\DOOR.LOG", "File too large"),
                       LogFault::full_disk},
        UnwritableCase{"LineDoesNotFitUnderTheFileSizeLimit", "C:\\DOOR.LOG",
                       unwritten("C:\\DOOR.LOG", "File too large"), LogFault::near_full},
        UnwritableCase{"ReadOnlyFolder", "C:\\LOGS\\DOOR.LOG",
                       unwritten("C:\\LOGS\\DOOR.LOG", "Permission denied"),
                       LogFault::read_only_folder},
        UnwritableCase{"Fifo", "C:\\DOOR.FIFO", unwritten("C:\\DOOR.FIFO", kNotPlain),
                       LogFault::fifo},
        UnwritableCase{"DevFull", "/dev/full", unwritten("/dev/full", kNotPlain), LogFault::none},
        UnwritableCase{"UsersDat", "c:\\tribbs\\mwork\\users.dat",
                       board_file("c:\\tribbs\\mwork\\users.dat"), LogFault::none},
        UnwritableCase{"HardLinkToUsersDat", "C:\\LINK.DAT", board_file("C:\\LINK.DAT"),
                       LogFault::link_to_users},
        UnwritableCase{"TheConfiguration", "C:\\DOOR.CFG", board_file("C:\\DOOR.CFG"),
                       LogFault::none},
        UnwritableCase{"TheDropFile", "C:\\NODE1\\TRIBBS.SYS", board_file("C:\\NODE1\\TRIBBS.SYS"),
                       LogFault::none},
        UnwritableCase{"TooLongForTheKeyword", kLongLog,
                       "LOG= is 87 characters long, more than 80: nothing is logged.\n",
                       LogFault::none}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A run that ends at start-up (no drop file) has opened none of the board's
// files: the log still knows them by the BBS directory (SYSDAT1.DAT, every
// path in MWORK, a message base not posted to yet too, and a link to any
// file there), and is refused.
TEST_F(DoorwardLog, ARunEndingAtStartUpStillKnowsTheBoardsFiles) {
    fs::create_hard_link(board_.root() / "tribbs/MWORK/USERS.SPM", board_.root() / "link.dat");
    for (const char* log :
         {"C:\\TRIBBS\\MWORK\\USERS.DAT", "c:/tribbs/sysdat1.dat", "C:\\TRIBBS\\MWORK\\M0001.HDR",
          "c:\\tribbs\\mwork\\m0001.txt", "C:\\LINK.DAT"}) {
        configure(std::string("LOG=") + log + "\r\n");
        fs::remove(board_.root() / "node1/tribbs.sys");
        const std::map<std::string, std::string> before = board_.files();
        const CallerRun run = call({});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.console.find("TRIBBS.SYS not found!"), std::string::npos) << run.console;
        EXPECT_NE(
            run.console.find(std::string("The log ") + log + " is one of the door's own files"),
            std::string::npos)
            << run.console;
        EXPECT_EQ(board_.files(), before) << log;
    }
}

TEST_F(DoorwardLog, EightNodesEndingAtOnceWriteEightWholeLines) {
    constexpr int kNodes = 8;
    const std::string keywords = "LOW=31\r\n" + log_keyword();
    for (int node = 1; node <= kNodes; ++node) {
        board_.write_node(node, keywords, node_dropfile("Jane Doe", 30, node));
    }
    const std::vector<bool> ended_passed = pc::testing::in_processes_at_once(kNodes, [&](int node) {
        return caller_.run({"C:\\DOOR" + std::to_string(node) + ".CFG"}, {}).exit_code == 0;
    });
    for (const bool passed : ended_passed) EXPECT_TRUE(passed);
    const std::vector<std::string> lines = lines_of(log());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kNodes)) << log();
    std::set<std::string> nodes;
    for (const std::string& text : lines) {
        const LogLine line = parse_line(text);
        EXPECT_TRUE(line.whole) << text;
        EXPECT_EQ(line.outcome, "not in the band");
        nodes.insert(line.who);
    }
    EXPECT_EQ(nodes.size(), static_cast<size_t>(kNodes));
}

TEST_F(DoorwardLog, HelpAndVersionOnStandardOutput) {
    const std::string program = door_testing::built_program("verify", "doorward");
    for (const char* option : {"--help", "-h"}) {
        const auto run = door_testing::run_program(program, {option}, {});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.out.find("usage: doorward [--line=SETTING] CONFIG [LOCAL | IRQ]"),
                  std::string::npos);
        EXPECT_NE(run.out.find("  2  no configuration file named"), std::string::npos);
        EXPECT_NE(run.out.find("man doorward"), std::string::npos);
    }
    const auto version = door_testing::run_program(program, {"--version"}, {});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "Doorward 10.0\n");
    // A name that does not start with "-" is the configuration file's.
    const CallerRun other = caller_.run({"helpme"}, {});
    EXPECT_EQ(other.exit_code, 1);
}

// Any other option is a usage error: exit code 2, the usage on standard
// error, nothing on standard output, no run and no log line.
TEST_F(DoorwardLog, UnknownOptionIsAUsageError) {
    configure(log_keyword());
    const std::string program = door_testing::built_program("verify", "doorward");
    struct Case {
        std::vector<std::string> args;
        const char* error;  // the first line on standard error
    };
    const Case kCases[] = {
        {{"-V", "C:\\DOOR.CFG"}, "unknown option -V"},
        {{"--bogus", "C:\\DOOR.CFG"}, "unknown option --bogus"},
        {{"--helpme", "C:\\DOOR.CFG"}, "unknown option --helpme"},
        {{"-", "C:\\DOOR.CFG"}, "unknown option -"},
        {{"-\x1b[2J", "C:\\DOOR.CFG"}, "unknown option -\\x1B[2J"},
        // after the line option too
        {{"--line=stdio", "--bogus", "C:\\DOOR.CFG"}, "unknown option --bogus"},
        // an option after CONFIG is no IRQ 0, which would leave the caller's
        // line to the default device
        {{"C:\\DOOR.CFG", "--line=stdio"},
         "option --line=stdio after CONFIG: options come before it"},
        {{"C:\\DOOR.CFG", "LOCAL", "--bogus"},
         "option --bogus after CONFIG: options come before it"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.error);
        const auto run = door_testing::run_program(program, c.args, {});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("doorward: " + std::string(c.error) + "\n", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("usage: doorward [--line=SETTING] CONFIG [LOCAL | IRQ]"),
                  std::string::npos);
        EXPECT_EQ(run.err.find('\a'), std::string::npos) << "no bells";
    }
    EXPECT_FALSE(board_.exists("door.log"));
}

}  // namespace
