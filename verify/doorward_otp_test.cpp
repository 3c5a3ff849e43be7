// The code from an authenticator app with the real programs: users enrolled
// with doorward-data, codes made by oathtool and by python3's hmac (a
// computation of RFC 6238 apart from the door's library), doors on several
// nodes at once on one users file, and a caller who sets up an app from the
// QR code on an 80 x 25 terminal, which zbarimg reads from the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "door/testing/process.h"
#include "door/testing/screen_picture.h"
#include "door/testing/text_fields.h"
#include "pc/testing/other_process.h"
#include "verify/testing/board_check.h"
#include "verify/testing/board_run.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/door_prompts.h"
#include "verify/testing/scripted_caller.h"
#include "verify/testing/socat_node.h"

namespace {

using door_testing::run_program;
using door_testing::shell_quote;
using verify_testing::CallerLine;
using verify_testing::CallerRun;
using verify_testing::CallerStep;
using verify_testing::kAtBirthdate;
using verify_testing::kAtPhone;
using verify_testing::MessageBase;
using verify_testing::program_installed;

const char* const kUsersFile = "tribbs/otp.usr";
const std::string kKeywords = "PERCENT=100\r\nCONF=1\r\nOTP=C:\\TRIBBS\\OTP.USR\r\n";
const std::string kEnrolKeywords = kKeywords + "OTPENROL=Y\r\n";
const std::string kAtCode =
    "Enter the 6-digit code from your authenticator app: ______: \x1b[0;1;37;40m";
const std::string kCorrect = "Correct!";
const std::string kCodeReason = "failed to enter the correct code from the authenticator app";
const std::string kOffer = "Set up an authenticator app now (Y/N)? ";
const std::string kSetUp = "Your authenticator app is set up";

std::string tool() {
    return door_testing::built_program("tools", "doorward-data");
}

// Runs a program found on the PATH and gives its first line of output, or
// "" when it failed.
std::string first_line(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), args.begin(), args.end());
    const door_testing::ProgramRun run = run_program("/usr/bin/env", command, {});
    if (run.exit_code != 0) return "";
    return run.out.substr(0, run.out.find('\n'));
}

// The code of the hexadecimal key `hex` at `seconds` after now, by oathtool.
std::string oathtool_code(const std::string& hex, int64_t seconds = 0) {
    const int64_t at = static_cast<int64_t>(std::time(nullptr)) + seconds;
    return first_line("oathtool", {"--totp", "-N", "@" + std::to_string(at), hex});
}

// The same by python3's own HMAC-SHA1: RFC 6238 written out.
std::string python_code(const std::string& hex) {
    return first_line("python3",
                      {"-c",
                       "import hmac, hashlib, struct, sys, time\n"
                       "mac = hmac.new(bytes.fromhex(sys.argv[1]), struct.pack('>Q', "
                       "int(time.time()) // 30), hashlib.sha1).digest()\n"
                       "o = mac[19] & 15\n"
                       "print('%06d' % ((struct.unpack('>I', mac[o:o + 4])[0] & 0x7fffffff) % "
                       "1000000))\n",
                       hex});
}

unsigned file_mode(const std::filesystem::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// The key as the door shows it, in groups of four, after `marker`: the
// first eight words of four base32 characters.
std::string shown_key(const std::string& received, const std::string& marker) {
    const size_t from = received.find(marker);
    if (from == std::string::npos) return "";
    std::string text;  // without the colour sequences
    for (size_t at = from + marker.size(); at < received.size(); ++at) {
        if (received[at] == '\x1b') {
            at = received.find('m', at);
            if (at == std::string::npos) break;
            text += ' ';
        } else {
            text += received[at];
        }
    }
    std::istringstream words(text);
    std::string word, key;
    while (key.size() < 32 && words >> word) {
        const bool group =
            word.size() == 4 &&
            word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") == std::string::npos;
        if (group) key += word;
    }
    return key;
}

std::string code_of_base32(const std::string& key) {
    return first_line("oathtool", {"--totp", "-b", key});
}

const std::string kKeyMarker = "this key into it:";

// A step that types what `keys_from` makes of the screen so far.
CallerStep typing(const std::string& expect,
                  std::function<std::string(const std::string&)> keys_from) {
    CallerStep step{expect, ""};
    step.keys_from = std::move(keys_from);
    return step;
}

class DoorwardCode : public verify_testing::BoardRun {
  protected:
    void SetUp() override {
        BoardRun::SetUp();
        if (!program_installed("oathtool") || !program_installed("python3"))
            GTEST_SKIP() << "needs oathtool and python3";
        // The codes follow the real clock, as the caller's phone does.
        caller_.at_real_clock_rate();
    }
    // Jane Doe (#2) enrolled with doorward-data: her hexadecimal key.
    std::string enrol_jane() {
        const door_testing::ProgramRun run =
            run_program(tool(),
                        {"otp", (board_.root() / "tribbs").string(),
                         (board_.root() / kUsersFile).string(), "jane doe"},
                        {});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        const std::vector<std::string> fields =
            door_testing::line_with_field(board_.read(kUsersFile), "2");
        return fields.size() >= 4 ? fields[3] : "";
    }
    // A caller who passes and sets up an app: the key read off the screen
    // after `key_marker` into `key`, its code typed.
    CallerRun set_up_app(const std::string& key_marker, std::string& key) {
        const auto typed_code = [&](const std::string& received) {
            key = shown_key(received, key_marker);
            return code_of_base32(key) + "\r";
        };
        return caller_.run({"C:\\DOOR.CFG"},
                           {{kAtPhone, "5551234567\r"},
                            {kAtBirthdate, "040470\r"},
                            {kOffer, "y"},
                            typing(kAtCode, typed_code),
                            {kSetUp, ""}},
                           CallerLine::socket);
    }
    // The BBS name of SYSDAT1.DAT (at most 40 characters).
    void set_board_name(const std::string& name) {
        std::string system = board_.read("tribbs/SYSDAT1.DAT");
        constexpr size_t kBoardName = 81, kBoardNameSize = 41;
        system.replace(kBoardName, kBoardNameSize,
                       name + std::string(kBoardNameSize - name.size(), '\0'));
        board_.write("tribbs/SYSDAT1.DAT", system);
    }
    CallerRun call_with_code(const std::string& codes, const std::string& config = "C:\\DOOR.CFG") {
        return caller_.run(
            {config}, {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}, {kAtCode, codes}},
            CallerLine::socket);
    }
};

TEST_F(DoorwardCode, ACodeFromOathtoolPassesOnceOnWhicheverNode) {
    const std::string hex = enrol_jane();
    ASSERT_EQ(hex.size(), 40u) << "a 20-byte key";
    configure(kKeywords);
    board_.write_node(2, kKeywords, verify_testing::tribbs_sys("Jane Doe", 30, "Jd"));
    const std::string code = oathtool_code(hex);
    ASSERT_EQ(code.size(), 6u);

    const CallerRun first = call_with_code(code + "\r");
    EXPECT_EQ(first.exit_code, 0) << first.received << first.console;
    EXPECT_NE(first.received.find(kCorrect), std::string::npos);
    const std::vector<std::string> fields =
        door_testing::line_with_field(board_.read(kUsersFile), "2");
    ASSERT_EQ(fields.size(), 7u) << board_.read(kUsersFile);
    EXPECT_EQ(fields[5], code) << "the accepted code is the line's last";

    // The same code on node 2: refused as wrong, three times, and the verdict.
    const CallerRun second =
        call_with_code(code + "\r" + code + "\r" + code + "\r", "C:\\DOOR2.CFG");
    EXPECT_EQ(second.exit_code, 1) << second.received;
    EXPECT_NE(second.received.find("Incorrect!  You " + kCodeReason), std::string::npos);
    const std::vector<verify_testing::PostedAlert> alerts = MessageBase(board_, 2).alerts(1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].text.find("They typed: '" + code + "'"), std::string::npos);
    EXPECT_NE(alerts[0].text.find("Should have been: the current code of the caller's "
                                  "authenticator app"),
              std::string::npos)
        << alerts[0].text;
    for (const CallerRun* run : {&first, &second}) {
        EXPECT_EQ(run->received.find(hex), std::string::npos) << "the key is never shown";
        EXPECT_EQ(run->console.find(hex), std::string::npos);
    }
}

// One step early or late passes; two steps away fails. The code is made
// for a step counted from the one the call starts in; a call that crossed
// into the next step meanwhile (the door's step is then not known) is made
// again.
TEST_F(DoorwardCode, OneStepEarlyOrLatePassesTwoStepsAwayDoNot) {
    const std::string hex = enrol_jane();
    const std::string enrolled = board_.read(kUsersFile);
    configure(kKeywords);
    const struct {
        int64_t steps;
        int exit_code;
    } cases[] = {{-1, 0}, {1, 0}, {-3, 1}, {3, 1}};
    const auto step_now = [] { return static_cast<int64_t>(std::time(nullptr)) / 30; };
    for (const auto& c : cases) {
        for (;;) {
            board_.write(kUsersFile, enrolled);
            const int64_t step = step_now();
            const int64_t seconds_to_step = (step + c.steps) * 30 - std::time(nullptr);
            const std::string code = oathtool_code(hex, seconds_to_step);
            const CallerRun run = call_with_code(code + "\r" + code + "\r" + code + "\r");
            if (step_now() != step) continue;  // the door's step is one of two
            // A code two steps away that a step of the window has too passes, rightly.
            bool in_window = false;
            for (const int64_t near : {-1, 0, 1})
                in_window = in_window ||
                            oathtool_code(hex, (step + near) * 30 - std::time(nullptr)) == code;
            EXPECT_EQ(run.exit_code, in_window ? 0 : c.exit_code)
                << c.steps << " steps: " << run.received;
            break;
        }
    }
}

TEST_F(DoorwardCode, ACodeOfTheTestsOwnRfc6238ComputationPasses) {
    const std::string hex = enrol_jane();
    configure(kKeywords);
    const std::string code = python_code(hex);
    ASSERT_EQ(code.size(), 6u);
    const CallerRun run = call_with_code(code + "\r");
    EXPECT_EQ(run.exit_code, 0) << run.received;
}

// Two nodes given the same code at the same instant: one passes, the
// other is refused it (the users file's lock puts them one after the other).
TEST_F(DoorwardCode, TwoNodesAtOnceWithOneCodeLetOneThrough) {
    const std::string hex = enrol_jane();
    configure(kKeywords);
    board_.write_node(2, kKeywords, verify_testing::tribbs_sys("Jane Doe", 30, "Jd"));
    const std::string code = oathtool_code(hex);
    const std::string keys = code + "\r" + code + "\r" + code + "\r";
    auto node1 = std::async(std::launch::async, [&] { return call_with_code(keys); });
    auto node2 =
        std::async(std::launch::async, [&] { return call_with_code(keys, "C:\\DOOR2.CFG"); });
    const CallerRun one = node1.get();
    const CallerRun two = node2.get();
    EXPECT_EQ((one.exit_code == 0 ? 1 : 0) + (two.exit_code == 0 ? 1 : 0), 1)
        << one.exit_code << " " << two.exit_code;
    EXPECT_EQ(one.exit_code + two.exit_code, 1);
    EXPECT_FALSE(board_.exists(std::string(kUsersFile) + ".new"));
}

// What a node killed while writing the users file left (its FILE.new) is
// cleared by the next node that passes.
TEST_F(DoorwardCode, TheNewFileAKilledNodeLeftIsCleared) {
    const std::string hex = enrol_jane();
    configure(kKeywords);
    board_.write(std::string(kUsersFile) + ".new", "HOTP/T30/6\t2\t-\t31");
    const CallerRun run = call_with_code(oathtool_code(hex) + "\r");
    EXPECT_EQ(run.exit_code, 0) << run.received << run.console;
    EXPECT_FALSE(board_.exists(std::string(kUsersFile) + ".new"));
    EXPECT_EQ(door_testing::line_with_field(board_.read(kUsersFile), "2").size(), 7u);
    EXPECT_EQ(file_mode(board_.root() / kUsersFile), 0600u);
}

// Another node holds the users file's update lock while this one takes a
// code: the door waits for it; killed there, it has written nothing, so the
// file is whole and the code not spent, and the next node takes it.
TEST_F(DoorwardCode, ADoorKilledAtTheUsersFilesLockLeavesItWholeAndTheCodeUnspent) {
    const std::string hex = enrol_jane();
    const std::string enrolled = board_.read(kUsersFile);
    configure(kKeywords);
    const std::string code = oathtool_code(hex, 30);  // still in the window a step from now
    {
        constexpr off_t kUpdateLock = 0xFFFFFFF0;  // the byte every update of a file locks
        const pc::testing::OtherProcess other([&] {
            return pc::testing::lock_host_bytes((board_.root() / kUsersFile).string(), kUpdateLock,
                                                1);
        });
        ASSERT_TRUE(other.ready());
        CallerStep kill{"", "", false, SIGKILL};  // a second after the code went out
        kill.pause = std::chrono::seconds(1);
        const CallerRun killed = caller_.run(
            {"C:\\DOOR.CFG"},
            {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}, {kAtCode, code + "\r"}, kill},
            CallerLine::socket);
        EXPECT_EQ(killed.exit_code, -1) << "killed: " << killed.received;
        EXPECT_FALSE(killed.timed_out);
        EXPECT_EQ(board_.read(kUsersFile), enrolled);
        EXPECT_FALSE(board_.exists(std::string(kUsersFile) + ".new"));
    }
    const CallerRun next = call_with_code(code + "\r");
    EXPECT_EQ(next.exit_code, 0) << next.received;
}

TEST_F(DoorwardCode, NoUsersFileAsksNobodyAndMakesNone) {
    configure(kKeywords);
    const CallerRun run =
        caller_.run({"C:\\DOOR.CFG"}, {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}});
    EXPECT_EQ(run.exit_code, 0) << run.received;
    EXPECT_EQ(run.received.find("authenticator"), std::string::npos);
    EXPECT_FALSE(board_.exists(kUsersFile));
}

// A wrong code is a strike, and so is the code question left open when the
// caller hangs up; passing with the code clears them.
TEST_F(DoorwardCode, AWrongCodeAndAnOpenCodeQuestionAreStrikesAPassClearsThem) {
    const std::string hex = enrol_jane();
    configure(kKeywords +
              "STRIKES=5\r\nSTRIKEFILE=C:\\TRIBBS\\STRIKES.DAT\r\nLOG=C:\\DOOR.LOG\r\n");
    std::string wrong = "000000";
    for (const int64_t near : {-60, -30, 0, 30, 60})
        if (oathtool_code(hex, near) == wrong) wrong = "999999";
    const CallerRun struck = caller_.run({"C:\\DOOR.CFG"},
                                         {{kAtPhone, "5551234567\r"},
                                          {kAtBirthdate, "040470\r"},
                                          {kAtCode, wrong + "\r"},
                                          {kAtCode, "", true}},
                                         CallerLine::socket);
    EXPECT_EQ(struck.exit_code, 1) << struck.received;
    const CallerRun passed = call_with_code(oathtool_code(hex) + "\r");
    EXPECT_EQ(passed.exit_code, 0) << passed.received;
    std::istringstream log(board_.read("DOOR.LOG"));
    std::string first, second;
    std::getline(log, first);
    std::getline(log, second);
    EXPECT_NE(first.find("carrier lost at the code; 2 strikes of 5"), std::string::npos) << first;
    EXPECT_NE(second.find("passed; 0 strikes of 5"), std::string::npos) << second;
}

// --- a caller who sets up an app ---

TEST_F(DoorwardCode, ACallerSetsUpAnAppAndIsAskedItsCodeFromThen) {
    configure(kEnrolKeywords + "LOG=C:\\DOOR.LOG\r\n");
    std::string key;
    const CallerRun set_up = set_up_app(kKeyMarker, key);
    EXPECT_EQ(set_up.exit_code, 0) << set_up.received << set_up.console;
    EXPECT_TRUE(set_up.script_done) << set_up.received;
    ASSERT_EQ(key.size(), 32u) << set_up.received;
    EXPECT_EQ(file_mode(board_.root() / "tribbs/OTP.USR"), 0600u) << "made for its owner only";
    const std::vector<std::string> fields =
        door_testing::line_with_field(board_.read("tribbs/OTP.USR"), "2");
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], "HOTP/T30/6");
    EXPECT_EQ(first_line("oathtool", {"--totp", fields[3]}), code_of_base32(key))
        << "the line keeps the key shown, in hexadecimal";
    EXPECT_EQ(set_up.console.find(key), std::string::npos) << "the key is never logged";
    const std::string log = board_.read("DOOR.LOG");
    EXPECT_NE(log.find(": passed; authenticator app set up ("), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find(fields[3]), std::string::npos);

    // From the next call on, the code is asked, and the set-up's code is spent.
    const std::string spent = fields[5];
    const CallerRun next = call_with_code(spent + "\r" + spent + "\r" + spent + "\r");
    EXPECT_EQ(next.exit_code, 1) << next.received;
    EXPECT_NE(next.received.find("Incorrect!  You " + kCodeReason), std::string::npos);
    EXPECT_EQ(next.received.find(kOffer), std::string::npos);
}

TEST_F(DoorwardCode, AWrongSetUpCodeOrNoSetsUpNothingAndTheCallerStillPasses) {
    configure(kEnrolKeywords +
              "STRIKES=5\r\nSTRIKEFILE=C:\\TRIBBS\\STRIKES.DAT\r\nLOG=C:\\DOOR.LOG\r\n");
    const CallerRun wrong = caller_.run({"C:\\DOOR.CFG"},
                                        {{kAtPhone, "5551234567\r"},
                                         {kAtBirthdate, "040470\r"},
                                         {kOffer, "Y"},
                                         {kAtCode, "1\r2\r3\r"},
                                         {"the app is not set up", ""}},
                                        CallerLine::socket);
    EXPECT_EQ(wrong.exit_code, 0) << wrong.received;
    EXPECT_TRUE(wrong.script_done) << wrong.received;
    EXPECT_EQ(wrong.received.find("Incorrect!"), std::string::npos) << "no verdict";
    EXPECT_TRUE(MessageBase(board_, 2).alerts(1).empty());
    EXPECT_FALSE(board_.exists("tribbs/OTP.USR"));
    EXPECT_NE(board_.read("DOOR.LOG").find("passed; 0 strikes of 5"), std::string::npos)
        << "no strike: " << board_.read("DOOR.LOG");

    const CallerRun no = caller_.run(
        {"C:\\DOOR.CFG"}, {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}, {kOffer, "n"}},
        CallerLine::socket);
    EXPECT_EQ(no.exit_code, 0);
    EXPECT_EQ(no.received.find(kKeyMarker), std::string::npos);
    EXPECT_FALSE(board_.exists("tribbs/OTP.USR"));
}

// A BBS name whose URI no code on the screen can hold (40 characters that
// are each 6 in the URI): the key is shown alone, and set up all the same.
TEST_F(DoorwardCode, WhenNoCodeFitsTheScreenTheKeyIsShownAlone) {
    set_board_name(std::string(40, '\x82'));  // CP437's e-acute
    configure(kEnrolKeywords);
    std::string key;
    const CallerRun run = set_up_app("authenticator app:", key);
    EXPECT_EQ(run.exit_code, 0) << run.received;
    EXPECT_TRUE(run.script_done) << run.received;
    EXPECT_NE(run.received.find("No code fits this screen:"), std::string::npos);
    EXPECT_EQ(run.received.find('\xDB'), std::string::npos) << "no QR code drawn";
    EXPECT_EQ(door_testing::line_with_field(board_.read("tribbs/OTP.USR"), "2").size(), 7u);
}

// --- the QR code on the caller's terminal ---

// Names of 30 characters each, the longest the code must still fit for.
const std::string kLongBoard = "Northern Lights Midnight Board";
const std::string kLongName = "Bartholomew Fitzgerald Quincey";

TEST_F(DoorwardCode, TheQrCodeFitsAn80x25ScreenAndScansFromIt) {
    if (!door_testing::Tmux::available() || !program_installed("zbarimg") ||
        !program_installed("socat"))
        GTEST_SKIP() << "needs tmux, socat and zbarimg";
    ASSERT_EQ(kLongBoard.size(), 30u);
    ASSERT_EQ(kLongName.size(), 30u);
    const std::string tree = (board_.root() / "tribbs").string();
    ASSERT_EQ(run_program(tool(),
                          {"adduser", tree, "--name", kLongName, "--phone", "555-222-3333",
                           "--birthdate", "03/03/73", "--level", "30"},
                          {})
                  .exit_code,
              0);
    set_board_name(kLongBoard);
    configure(kEnrolKeywords, verify_testing::tribbs_sys(kLongName, 30, "Bart"));

    const std::string root = board_.root().string();
    board_.write("node.sh",
                 "exec env DOORWARD_CONSOLE=none DOORWARD_COM1=stdio DOORWARD_CALLER_CHARSET=utf-8 "
                 "DOORWARD_DRIVE_C=" +
                     shell_quote(root) + " " +
                     shell_quote(door_testing::built_program("verify", "doorward")) +
                     " 'C:\\DOOR.CFG' 2>" + shell_quote(root + "/console.txt") + "\n");
    const door_testing::Tmux tmux;
    ASSERT_TRUE(tmux.start("env LANG=C.UTF-8 LC_ALL=C.UTF-8 socat STDIO,raw,echo=0 EXEC:" +
                           shell_quote("sh " + root + "/node.sh")));
    const auto shows = [&](const std::string& text) {
        return tmux.wait_until([&] { return tmux.text().find(text) != std::string::npos; });
    };
    ASSERT_TRUE(shows("Enter your phone number")) << tmux.text();
    tmux.send_keys("-l 5552223333");
    tmux.send_keys("Enter");
    ASSERT_TRUE(shows("Enter your birthdate")) << tmux.text();
    tmux.send_keys("-l 030373");
    tmux.send_keys("Enter");
    ASSERT_TRUE(shows(kOffer.substr(0, kOffer.size() - 1))) << tmux.text();
    tmux.send_keys("y");
    ASSERT_TRUE(shows("Enter the 6-digit code from your authenticator app:")) << tmux.text();

    // The whole screen as the caller sees it, read by a real decoder.
    const std::string screen = tmux.run("capture-pane -p -t door").second;
    board_.write("screen.pgm", door_testing::screen_picture(screen));
    const door_testing::ProgramRun decoded =
        run_program("/usr/bin/env", {"zbarimg", "-q", "--raw", root + "/screen.pgm"}, {});
    ASSERT_EQ(decoded.exit_code, 0) << screen;
    const std::string uri = decoded.out.substr(0, decoded.out.find('\n'));
    const std::string label =
        "otpauth://totp/Northern%20Lights%20Midnight%20Board:Bartholomew%20Fitzgerald%20Quincey"
        "?secret=";
    ASSERT_EQ(uri.rfind(label, 0), 0u) << uri;
    const std::string key = uri.substr(label.size(), 32);
    EXPECT_EQ(shown_key(screen, kKeyMarker), key) << "the key beside the code is the code's";

    tmux.send_keys("-l " + code_of_base32(key));
    tmux.send_keys("Enter");
    ASSERT_TRUE(shows(kSetUp)) << tmux.text();
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code() >= 0; })) << tmux.text(true);
    EXPECT_EQ(tmux.exit_code(), 0);
    const std::vector<std::string> fields =
        door_testing::line_with_field(board_.read("tribbs/OTP.USR"), "5");
    ASSERT_EQ(fields.size(), 7u) << board_.read("tribbs/OTP.USR");
    EXPECT_EQ(first_line("oathtool", {"--totp", fields[3]}), code_of_base32(key));
}

}  // namespace
