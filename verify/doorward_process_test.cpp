// The doorward program as the BBS runs it: a real process on a board made
// with doorward-data, a scripted caller on a socket pair (a FOSSIL line) or
// a pty (a UART line), checking the exit code, every byte the caller
// receives and every byte of the data files afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/records.h"
#include "door/testing/process.h"
#include "verify/testing/board_run.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/scripted_caller.h"
#include "verify/testing/terminal_run.h"

namespace {

namespace fs = std::filesystem;

using verify_testing::CallerLine;
using verify_testing::CallerRun;
using verify_testing::CallerStep;
using verify_testing::DemoBoard;
using verify_testing::door_cfg;
using verify_testing::ScriptedCaller;
using verify_testing::tribbs_sys;
using Files = std::map<std::string, std::string>;

// --- what the caller receives, piece by piece ---

const std::string kBanner =
    "\x1b[0;1;37;40m\x1b[2J\x1b[HDoorward 10.0\n\r\x1b[0;1;33;40m"
    "Checks that the caller at the keyboard is the one on file.\n\r"
    "A logon guard for TriBBS, at home on Linux nodes.\n\r\n\r\x1b[0;36;40m";
// Line ends in the expected pieces are LF then CR, and whole streams are compared byte for byte,
// so CR LF here would fail the tests. The colour codes belong to the pieces too: each piece
// carries the colours sent around its text.
const std::string kProblem =
    "\x1b[0;5;31;47m\n\rProblems with the configuration of this door, notify "
    "sysop!\n\r\x1b[0;36;40m";
const std::string kSelected =
    "\x1b[0;1;33;40m\n\rCongratulations!  You have been randomly selected by the BBS Warden.\n\r"
    "In order to continue your login, I need to ask you a couple of questions.\n\r";
const std::string kCorrect = "\x1b[0;32;40m\n\rCorrect!\n\r\x1b[0;1;33;40m";
// Expected last whenever the line is still up at the end of the run. After the door's own hang-up
// the stream stops before it, so the HANGUP=Y failure tests leave it out.
const std::string kExitColour = "\x1b[0;37;40m";  // the runtime's reset at exit
const std::string kPhoneReason = "failed to enter the correct phone number";
const std::string kBirthReason = "failed to enter the correct birthdate";

std::string welcome(const std::string& alias) {
    return "Welcome " + alias + "\n\r";
}
// The argument is what the line shows after the prompt, not the keys the caller typed: typing
// 5551234567 echoes 555-123-4567, and an empty answer echoes nothing. No line end follows the
// echo, because the next piece starts with its own LF CR.
std::string phone_prompt(const std::string& echo) {
    return "\x1b[0;36;40m\n\rEnter your phone number ___-___-____: \x1b[0;1;37;40m" + echo;
}
std::string birth_prompt(const std::string& echo) {
    return "\x1b[0;36;40m\n\rEnter your birthdate __/__/__: \x1b[0;1;37;40m" + echo;
}
// The reason is a bare clause, so the same constant serves here after "You" and in alert() after
// the caller's name and record number.
std::string incorrect(const std::string& reason) {
    return "\x1b[0;31;40m\n\rIncorrect!  You " + reason + "\n\r\x1b[0;1;33;40m";
}
const std::string kLevelFive = "Your security level is being set to 5.\n\r";
const std::string kDisconnect = "I am going to have to disconnect you.\n\r";
const std::string kCyan = "\x1b[0;36;40m";

// Builds the message text the sysop should find. The reference to an array of exactly three
// strings makes the compiler reject any other number of tries; a try left empty still gets its own
// quoted line.
std::string alert(const std::string& who, int record, const std::string& reason,
                  const std::string (&typed)[3], const std::string& expected) {
    // Lines of the text end in CR alone, and a single NUL closes it. The NUL is built with a count
    // because a "\0" literal, read as a C string, would append nothing. It counts towards the text
    // length that the header check compares.
    return "Doorward Alert\r \r" + who + " (#" + std::to_string(record) + "), " + reason +
           ".\r \r" + "      They typed: '" + typed[0] + "'\r                  '" + typed[1] +
           "'\r                  '" + typed[2] + "'\r \rShould have been: " + expected + "\r" +
           std::string(1, '\0');
}

// --- the files ---

const char* const kUsers = "tribbs/MWORK/USERS.DAT";
// These paths are relative to the board's root and serve both as keys of the file map and as
// arguments of read and write, so they must match the map's spelling exactly.
const char* const kSpm = "tribbs/MWORK/USERS.SPM";
const char* const kMconf = "tribbs/MWORK/MCONF.DAT";
const char* const kSystem = "tribbs/SYSDAT1.DAT";
const char* const kText1 = "tribbs/MWORK/M0001.TXT";
const char* const kHeader1 = "tribbs/MWORK/M0001.HDR";

// Adds to a little-endian counter in place, lowest byte first, whatever the host's byte order.
// With width 2, the bytes FF 00 plus 1 become 00 01. A sum too large for the width loses its high
// bits. Nothing checks the range, so offset + width must lie within the string.
void add_at(std::string& bytes, size_t offset, int width, uint32_t amount) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= uint32_t{static_cast<uint8_t>(bytes[offset + i])} << (8 * i);
    // The whole counter is assembled before the addition so that a carry reaches the higher bytes;
    // adding to the first byte alone would turn FF 00 into 00 00.
    value += amount;
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
// Overwrites two bytes, low byte first: level 5 is stored as 05 00. Both offsets must already
// exist in the string.
void set_le16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

// The files after an alert from user `record` into conference 1 to the sysop
// (user 1), with the caller's level set to `level` (0: unchanged).
Files after_alert(Files files, int record, int level, const std::string& text) {
    // Records in USERS.DAT are numbered from 1 and are 1024 bytes long, so user 2 starts at byte
    // 1024, with the level at 1432 and the count of posted messages at 1472.
    const size_t user = static_cast<size_t>(record - 1) * 1024;
    // The map is a copy, so the caller's snapshot stays as it was. Indexing a missing name would
    // create an empty string and the write would then run past its end; the snapshot must
    // therefore hold all four data files.
    if (level != 0) set_le16(files[kUsers], user + 408, static_cast<uint16_t>(level));
    add_at(files[kUsers], user + 448, 4, 1);  // messages_posted of the sender
    add_at(files[kSpm], 8, 2, 1);             // to_user_count of the sysop in conference 1
    add_at(files[kMconf], 47, 4, 1);          // high_message of conference 1
    add_at(files[kSystem], 1431, 2, 1);       // system_messages
    // The message text is a new file in the expected map. Its header is left out, since
    // expect_files() drops the header from both sides and expect_alert_header() checks it by
    // field.
    files[kText1] = text;
    return files;
}

// Adds the alert checks to the shared fixture. A test that expects an alert compares all files but
// the header with expect_files(), then may check the header's fields with expect_alert_header().
class Doorward : public verify_testing::BoardRun {
  protected:
    // The header of the alert: everything but the time it was posted.
    void expect_alert_header(const std::string& from, size_t text_length) {
        const std::string bytes = board_.read(kHeader1);
        // The size is checked before the copy so that a missing or short header cannot make memcpy
        // read past the string. ASSERT_EQ leaves this helper only; the test that called it runs
        // on.
        ASSERT_EQ(bytes.size(), sizeof(MHDRDATA));
        MHDRDATA header;
        std::memcpy(&header, bytes.data(), sizeof header);
        EXPECT_STREQ(header.from_name, from.c_str());
        EXPECT_STREQ(header.to_name, "Sam Sysop");
        EXPECT_STREQ(header.subject, "Login Validation Failure!");
        // The posting time comes from the clock, so only its length can be predicted.
        EXPECT_EQ(std::strlen(header.posted_at), 14u) << header.posted_at;
        // EXPECT_EQ takes its arguments by reference; the braces hand it a plain 32-bit copy of
        // the field instead, and refuse to compile if the field could not fit.
        EXPECT_EQ(uint32_t{header.text_offset}, 0u);
        EXPECT_EQ(uint32_t{header.text_length}, text_length);
        EXPECT_EQ(uint32_t{header.message_number}, 1u);
        EXPECT_EQ(header.msg_flags[0], 4);
    }
    // Everything but the header, whose posting time is the clock's.
    void expect_files(Files expected) {
        // Both maps are this function's own copies, so the header can be erased without touching
        // the test's snapshot. Comparing the maps whole also catches a file that was created or
        // removed, not just changed bytes.
        Files actual = board_.files();
        actual.erase(kHeader1);
        expected.erase(kHeader1);
        EXPECT_EQ(actual, expected);
    }
};

// The text includes the colour code that ends the prompt, so the caller answers once the prompt is
// completely drawn. Most scripts borrow just the expect part and supply their own keys or a
// hang-up.
const CallerStep kAtPhone{"Enter your phone number ___-___-____: \x1b[0;1;37;40m", ""};

// --- the run sequence ---

TEST_F(Doorward, NoArgumentExitsWith2AndDrawsNothing) {
    // The configuration is valid here, so the missing argument is the one thing that can stop the
    // program. It must stop before the banner: the caller receives no byte at all.
    configure("PERCENT=100\r\n");
    const CallerRun run = caller_.run({}, {});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.console, "You MUST give the configuration file name.");
    EXPECT_EQ(run.received, "");
    EXPECT_TRUE(run.line_up_at_exit);
    expect_files_unchanged();
}

TEST_F(Doorward, OtherBbsTypeReadsItsDropFileButTouchesNoDataFile) {
    // The banner is sent before the BBS type is refused, and the problem text follows it without a
    // greeting.
    configure_gap("PERCENT=100\r\n");
    const CallerRun run = call({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, "This program only works with TRIBBS systems and door files!\n");
    EXPECT_EQ(run.received, kBanner + kProblem + kExitColour);
    EXPECT_TRUE(run.line_up_at_exit);
    expect_files_unchanged();
}

// DOOR32.SYS of a telnet caller (comm type 2) on socket descriptor `handle`.
std::string door32_sys(int handle, std::string_view eol = "\r\n") {
    return door_testing::text_lines(11,
                                    {{1, "2"},
                                     {2, std::to_string(handle)},
                                     {3, "38400"},
                                     {6, "Jane Doe"},
                                     {7, "Jd"},
                                     {8, "30"},
                                     {9, "45"},
                                     {10, "1"},
                                     {11, "1"}},
                                    eol);
}

// DOOR32.SYS of a telnet caller whose socket the machine's own COM1 setting
// names (the handle then does not matter): the door reads it and reaches the
// caller on that line, and the program then stops, as for every BBS type but
// TRIBBS.
TEST_F(Doorward, Door32CallerOnTheMachinesCom1LineIsToldOfTheProblem) {
    board_.write("door.cfg", door_cfg("PERCENT=100\r\n", "DOOR32"));
    // This file ends its lines with LF alone, while the socket test below uses the default CR LF,
    // so between them the tests cover both line ends.
    board_.write("node1/door32.sys", door32_sys(-1, "\n"));
    // The snapshot is taken after the test's own writes; otherwise the new door.cfg and drop file
    // would count as changes made by the door.
    before_ = board_.files();
    const CallerRun run = call({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, "This program only works with TRIBBS systems and door files!\n");
    EXPECT_EQ(run.received, kBanner + kProblem + kExitColour);
    expect_files_unchanged();
}

// What a telnet line carries back into the door's bytes: a CR alone goes
// out as CR NUL.
std::string without_cr_nul(const std::string& wire) {
    // Drops a NUL only when it directly follows a CR: CR NUL ESC becomes CR ESC, while a CR before
    // any other byte, or as the last byte, is kept as it is. The bound on i + 1 keeps the
    // look-ahead inside the string.
    std::string bytes;
    for (size_t i = 0; i < wire.size(); ++i) {
        bytes += wire[i];
        if (wire[i] == '\r' && i + 1 < wire.size() && wire[i + 1] == '\0') ++i;
    }
    return bytes;
}

// The socket the BBS hands over, named only by DOOR32.SYS: the door speaks
// telnet on it, then stops, as for every BBS type but TRIBBS. A handle that
// is not an open descriptor is the drop file's read error, and nothing is
// sent.
TEST_F(Doorward, Door32CallerOnTheSocketItsDropFileNames) {
    constexpr int kHandle = 5;
    const std::string offers =
        "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03";  // WILL ECHO, WILL SGA, DO SGA
    board_.write("door.cfg", door_cfg("PERCENT=100\r\n", "DOOR32"));
    // The descriptor number must agree with the one written to the drop file below, since that
    // file is the door's sole pointer to the socket.
    caller_.hand_socket_at(kHandle);

    board_.write("node1/door32.sys", door32_sys(kHandle));
    before_ = board_.files();
    const CallerRun run = call({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, "This program only works with TRIBBS systems and door files!\n");
    // An ASSERT, not an EXPECT, because the next line takes the rest of the stream from
    // offers.size() on, and substr throws when the stream is shorter than that. The offers are
    // compared raw, before any CR NUL is undone.
    ASSERT_EQ(run.received.substr(0, offers.size()), offers);
    EXPECT_EQ(without_cr_nul(run.received.substr(offers.size())), kBanner + kProblem + kExitColour);
    expect_files_unchanged();

    // Same board and same caller, but the drop file now names a descriptor that is not open. The
    // failure comes while the line is being set up, so neither the telnet offers nor the banner
    // are expected.
    board_.write("node1/door32.sys", door32_sys(77));
    before_ = board_.files();
    const CallerRun closed = call({});
    EXPECT_EQ(closed.exit_code, 1);
    EXPECT_FALSE(closed.timed_out);
    EXPECT_EQ(closed.console,
              "the BBS's COM1 line telnet:fd:77: descriptor 77 is not open\n"
              "\xE2\x96\xA0 Error reading file: C:\\NODE1\\DOOR32.SYS!\n\a\a");
    EXPECT_LE(closed.wall_seconds, 5) << "told at once";
    EXPECT_EQ(closed.received, "");
    expect_files_unchanged();
}

TEST_F(Doorward, MissingLineSix) {
    // The file ends after five lines. The banner and problem text still reach the caller, so the
    // line has to be open before the door finds the sixth line missing.
    board_.write("door.cfg", "TRIBBS\r\nC:\\NODE1\r\nThe Board\r\nSam Sysop\r\n0\r\n");
    board_.write("node1/tribbs.sys", tribbs_sys("Jane Doe", 30, "Jd"));
    before_ = board_.files();
    const CallerRun run = call({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, "Missing something, was expecting Reserved line.\n");
    EXPECT_EQ(run.received, kBanner + kProblem + kExitColour);
    expect_files_unchanged();
}

// --- selection ---

struct BandCase {
    const char* name;
    const char* keywords;
    const char* user;
    int level;
    const char* alias;
    bool asked;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure; without
// it the struct would be shown as raw bytes.
void PrintTo(const BandCase& c, std::ostream* out) {
    *out << c.name;
}

class DoorwardBand : public Doorward, public ::testing::WithParamInterface<BandCase> {};

// The system record's band is lower_level + 1 ... upper_level - 1: 11-99.
const BandCase kBandCases[] = {
    {"SystemBandTakesLevel30", "PERCENT=100\r\n", "Jane Doe", 30, "Jd", true},
    {"SystemBandTakesLevel11", "PERCENT=100\r\n", "Jane Doe", 11, "Jd", true},
    {"SystemBandTakesLevel99", "PERCENT=100\r\n", "Jane Doe", 99, "Jd", true},
    {"SystemBandLeavesLevel10", "PERCENT=100\r\n", "Lou Level", 10, "Lou", false},
    {"SystemBandLeavesLevel100", "PERCENT=100\r\n", "Sam Sysop", 100, "Sysop", false},
    {"LowMinusOneIsTheSystemBand", "PERCENT=100\r\nLOW=-1\r\n", "Lou Level", 10, "Lou", false},
    {"ConfiguredBandTakesLevel5", "PERCENT=100\r\nLOW=5\r\nHIGH=5\r\n", "Lou Level", 5, "Lou",
     true},
    {"ConfiguredBandLeavesLevel30", "PERCENT=100\r\nLOW=40\r\nHIGH=60\r\n", "Jane Doe", 30, "Jd",
     false},
    {"NotDrawnAtPercent0", "PERCENT=0\r\n", "Jane Doe", 30, "Jd", false},
};

TEST_P(DoorwardBand, CallerOutsideTheBandOrNotDrawnSeesBannerAndGreetingOnly) {
    const BandCase& c = GetParam();
    configure(c.keywords, tribbs_sys(c.user, c.level, c.alias));
    // A caller who is left alone needs no script, as the door ends by itself with exit code 0. One
    // who is asked hangs up at the phone prompt, which shows that the questions started without
    // reaching a verdict or writing anything.
    if (!c.asked) {
        const CallerRun run = call({});
        EXPECT_EQ(run.exit_code, 0) << run.console;
        EXPECT_EQ(run.console, "");
        EXPECT_EQ(run.received, kBanner + welcome(c.alias) + kExitColour);
        EXPECT_TRUE(run.line_up_at_exit);
    } else {
        const CallerRun run = call({{kAtPhone.expect, "", true}});
        EXPECT_EQ(run.exit_code, 1) << "carrier lost at the prompt";
        // Just the start of the stream is compared, since the prompt and whatever follows the lost
        // carrier come after it. substr shortens itself when less was received, so a short stream
        // fails the comparison instead of throwing.
        EXPECT_EQ(
            run.received.substr(0, kBanner.size() + welcome(c.alias).size() + kSelected.size()),
            kBanner + welcome(c.alias) + kSelected);
    }
    expect_files_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Band, DoorwardBand, ::testing::ValuesIn(kBandCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- settings that defeat the guard are told; the run goes on ---

struct GuardCase {
    // Each row is expected to end the same way, with nobody asked and exit code 0; the rows differ
    // in the line on the console. A null damage means that the keywords alone cause it.
    const char* name;
    const char* keywords;
    void (*damage)(DemoBoard&);  // or null
    const char* console;
};
void PrintTo(const GuardCase& c, std::ostream* out) {
    *out << c.name;
}
// The system record's levels as FFh bytes read: lower_level and upper_level -1.
void system_record_of_ff_bytes(DemoBoard& board) {
    // With both levels read as -1, the band runs from -1 + 1 = 0 to -1 - 1 = -2, which is the
    // empty LOW=0 HIGH=-2 in the expected message.
    board.write("tribbs/SYSDAT1.DAT", std::string(4096, '\xFF'));
}

// A caller whose drop-file level is beyond 16 bits: taken as 4464, above
// the board's band.
void dropfile_level_70000(DemoBoard& board) {
    // 70000 - 65536 = 4464, which is above the band's top of 99, so this caller is not asked
    // either.
    board.write("node1/tribbs.sys", tribbs_sys("Jane Doe", 70000, "Jd"));
}

// The row with PERCENT=150 would select everyone in the band, so it also sets the band to 40-60.
// Jane's level 30 lies outside it, and the shared expectation that nobody is asked holds for this
// row too.
const GuardCase kGuardCases[] = {
    {"PercentBelow0", "PERCENT=-5\r\n", nullptr,
     "PERCENT=-5 is outside 0 to 100: no caller is selected.\n"},
    {"PercentAbove100", "PERCENT=150\r\nLOW=40\r\nHIGH=60\r\n", nullptr,
     "PERCENT=150 is outside 0 to 100: every caller in the band is selected.\n"},
    {"LowAboveHigh", "PERCENT=100\r\nLOW=60\r\nHIGH=40\r\n", nullptr,
     "The level band LOW=60 HIGH=40 is empty: no caller is asked.\n"},
    {"SystemRecordOfFFBytes", "PERCENT=100\r\n", system_record_of_ff_bytes,
     "The level band LOW=0 HIGH=-2 (from the system record) is empty: no caller is asked.\n"},
    {"DropFileLevelBeyond16Bits", "PERCENT=100\r\n", dropfile_level_70000,
     "The drop file's security level 70000 is outside -32768 to 32767: the caller's level is "
     "taken as 4464 (its low 16 bits).\n"},
};

class DoorwardGuard : public Doorward, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(DoorwardGuard, SaysWhyNoCallerIsAskedAndGoesOn) {
    configure(GetParam().keywords);
    // The damage comes after configure(), which writes the drop file that one of the rows
    // replaces; the other way round the damage would be lost. The snapshot follows both.
    if (GetParam().damage != nullptr) GetParam().damage(board_);
    before_ = board_.files();
    const CallerRun run = call({});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.console, GetParam().console);
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kExitColour) << "nobody asked";
    expect_files_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Settings, DoorwardGuard, ::testing::ValuesIn(kGuardCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A level the signed 16-bit field cannot hold would become another one
// (65535 for -1, 4464 for 70000): it is not applied, and the console says so.
TEST_F(Doorward, LevelOutsideTheFieldIsNotApplied) {
    for (const char* level : {"-1", "70000"}) {
        configure(std::string("PERCENT=100\r\nLEVEL=") + level + "\r\nCONF=1\r\n");
        // Three wrong answers sent at once bring the run to its verdict, the point where LEVEL
        // would be applied.
        const CallerRun run = call({{kAtPhone.expect, "1\r2\r3\r"}});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.console, std::string("LEVEL=") + level +
                                   " is not a security level (0 to 32767): the level is left as "
                                   "it is.\n");
        EXPECT_EQ(run.received.find("security level is being set"), std::string::npos);
        // Jane is record 2, so her level is at 1024 + 408, and 1E 00 is 30. The length is given
        // explicitly because a C string would end at the zero byte.
        EXPECT_EQ(board_.read(kUsers).substr(1024 + 408, 2), std::string("\x1E\x00", 2))
            << "Jane keeps level 30 (" << level << ")";
    }
}

// A drop-file time limit beyond a 16-bit field would wrap into time used up
// (32768, 65535, 99999) or a negative one (40000 as -25536): the caller is
// given 32767 minutes, asked as usual, and the console says so.
TEST_F(Doorward, TimeLimitBeyond16BitsIsTheLongestAndTold) {
    for (const int minutes : {32768, 40000, 65535, 99999}) {
        configure("PERCENT=100\r\n", tribbs_sys("Jane Doe", 30, "Jd", minutes));
        const CallerRun run =
            call({{kAtPhone.expect, "5551234567\r"},
                  {"Enter your birthdate __/__/__: \x1b[0;1;37;40m", "040470\r"}});
        EXPECT_EQ(run.exit_code, 0) << minutes << ": " << run.console;
        EXPECT_EQ(run.console, "The drop file's time limit " + std::to_string(minutes) +
                                   " is outside -32768 to 32767 minutes: the caller's time limit "
                                   "is taken as 32767 minutes.\n");
        EXPECT_EQ(run.received.find("time has expired"), std::string::npos) << minutes;
        EXPECT_NE(run.received.find("Correct!"), std::string::npos) << minutes;
    }
}

// LOCAL on a terminal the door cannot drive (no TERM, or one the terminal
// database does not know): one line says why, and the door ends at once
// without asking for a name.
TEST_F(Doorward, LocalWithoutAUsableTerminalSaysSoAndEnds) {
    configure("PERCENT=100\r\n");
    // ncurses keeps what a failed newterm allocated; the leak checker would
    // turn the door's exit code into its own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already in the environment are kept and the leak setting is put after them. An unset
    // variable must be caught first, since building a std::string from a null pointer is
    // undefined.
    const std::string no_leak_check =
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    const std::string program = door_testing::built_program("verify", "doorward");
    // The empty entry stands for no TERM at all: no TERM= is added to the environment for it, and
    // the expected message then shows nothing after "TERM=".
    for (const char* term : {"", "doorward-unknown"}) {
        std::vector<std::string> environment = {"DOORWARD_CONSOLE=tty", board_.drive_c(),
                                                no_leak_check};
        if (*term != '\0') environment.push_back(std::string("TERM=") + term);
        const verify_testing::TerminalRun run = verify_testing::run_on_terminal(
            program, {"C:\\DOOR.CFG", "LOCAL"}, {"TERM", "DOORWARD_COM1"}, environment);
        EXPECT_FALSE(run.program.timed_out) << term;
        EXPECT_EQ(run.program.exit_code, 1) << term;
        EXPECT_LE(run.wall_seconds, 3) << "at once (" << term << ")";
        EXPECT_EQ(run.program.err, std::string("cannot drive the terminal (TERM=") + term +
                                       "): no local screen or keyboard\n");
        EXPECT_EQ(run.program.out.find("Please enter your name"), std::string::npos) << term;
    }
    expect_files_unchanged();
}

// --- questions and verdicts ---

TEST_F(Doorward, CallerWhoPassesLeavesEveryFileAlone) {
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    // 555-123-459 passes on its first 10 characters; DEL (the Backspace key
    // of today's terminals) takes back a digit as Ctrl-H does, and a line
    // feed ends an answer.
    const CallerRun run = call({{kAtPhone.expect, "555\b5123459\r"},
                                {"Enter your birthdate __/__/__: \x1b[0;1;37;40m",
                                 "0405\x7f"
                                 "470\n"}});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kSelected +
                                phone_prompt("555-\b \b\b \b5-123-459") +
                                birth_prompt("04/05/\b \b\b \b4/70") + kCorrect + kExitColour);
    EXPECT_TRUE(run.line_up_at_exit);
    expect_files_unchanged();
}

// A terminal that sends CR LF for Enter: each Enter is one answer, whether
// its LF comes with the CR or in the next read, so two wrong phone numbers
// still leave the third try.
TEST_F(Doorward, CallerWhoseTerminalSendsCrLfMistypesTwiceAndPasses) {
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    // If the LF counted as an answer of its own, "1", an empty answer and "2" would use up the
    // three tries and the right number would come too late. The second Enter sends its LF as a
    // separate step with a 300 ms setting, to keep it apart from its CR.
    const CallerRun run = call({{kAtPhone.expect, "1\r\n"},
                                {kAtPhone.expect, "2\r"},
                                {"", "\n", false, 0, std::chrono::milliseconds(300)},
                                {kAtPhone.expect, "5551234567\r\n"},
                                {"Enter your birthdate __/__/__: \x1b[0;1;37;40m", "040470\r\n"}});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.console, "");
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kSelected + phone_prompt("1") +
                                phone_prompt("2") + phone_prompt("555-123-4567") +
                                birth_prompt("04/04/70") + kCorrect + kExitColour);
    EXPECT_TRUE(run.line_up_at_exit);
    expect_files_unchanged();
}

TEST_F(Doorward, FailedPhoneNumberLevelSetAlertPostedLineDropped) {
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    // 555-123-4 has 9 of the 10 characters compared.
    const CallerRun run = call({{kAtPhone.expect, "5551244567\r5551234\r\r"}});
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_EQ(run.console, "");
    // The three answers were sent in one piece, yet each prompt must appear with its own echo, so
    // keys typed ahead may not be discarded between tries. The stream ends without the exit colour
    // because the line has been dropped.
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kSelected + phone_prompt("555-124-4567") +
                                phone_prompt("555-123-4") + phone_prompt("") +
                                incorrect(kPhoneReason) + kLevelFive + kDisconnect + kCyan);
    EXPECT_FALSE(run.line_up_at_exit) << "the door hangs up";
    const std::string typed[3] = {"555-124-4567", "555-123-4", ""};
    const std::string text = alert("Jane Doe", 2, kPhoneReason, typed, "555-123-4567");
    // Record 2 and level 5 match Jane and the LEVEL keyword: besides the message itself, her
    // level, her count of posted messages and the three other counters are expected to change.
    expect_files(after_alert(before_, 2, 5, text));
    expect_alert_header("Jane Doe", text.size());
}

TEST_F(Doorward, FailedPhoneNumberWithoutHangUpStaysConnected) {
    configure("PERCENT=100\r\nHANGUP=N\r\nCONF=1\r\n");
    const CallerRun run = call({{kAtPhone.expect, "1\r2\r3\r"}});
    // Exit code 1 reports the failed check, not the state of the line, which stays up here.
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kSelected + phone_prompt("1") +
                                phone_prompt("2") + phone_prompt("3") + incorrect(kPhoneReason) +
                                kCyan + kExitColour);
    EXPECT_TRUE(run.line_up_at_exit);
    const std::string typed[3] = {"1", "2", "3"};
    // No LEVEL keyword is set, so after_alert() gets 0 and leaves the level bytes alone; the
    // counters still go up, as the alert is posted all the same.
    expect_files(
        after_alert(before_, 2, 0, alert("Jane Doe", 2, kPhoneReason, typed, "555-123-4567")));
}

TEST_F(Doorward, FailedBirthdateAfterAPassedPhoneNumber) {
    configure("PERCENT=100\r\nCONF=1\r\n");
    const CallerRun run =
        call({{kAtPhone.expect, "5551234567\r"},
              {"Enter your birthdate __/__/__: \x1b[0;1;37;40m", "010170\r020270\r030370\r"}});
    EXPECT_EQ(run.exit_code, 1) << run.console;
    // The phone number takes one try and the birthdate still gets three, so the tries are counted
    // for each question. The alert lists the birthdate answers alone.
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kSelected + phone_prompt("555-123-4567") +
                                birth_prompt("01/01/70") + birth_prompt("02/02/70") +
                                birth_prompt("03/03/70") + incorrect(kBirthReason) + kCyan +
                                kExitColour);
    const std::string typed[3] = {"01/01/70", "02/02/70", "03/03/70"};
    const std::string text = alert("Jane Doe", 2, kBirthReason, typed, "04/04/70");
    expect_files(after_alert(before_, 2, 0, text));
    expect_alert_header("Jane Doe", text.size());
}

TEST_F(Doorward, NothingToAskIsOneQuestionAndCorrect) {
    // With both questions switched off the door still greets, selects and congratulates; the
    // wording falls to the singular "a question", and the verdict follows directly.
    configure("PERCENT=100\r\nASKPHONE=N\r\nASKBIRTH=N\r\n");
    const CallerRun run = call({});
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(
        run.received,
        kBanner + welcome("Jd") +
            "\x1b[0;1;33;40m\n\rCongratulations!  You have been randomly selected by the "
            "BBS Warden.\n\rIn order to continue your login, I need to ask you a question.\n\r" +
            kCorrect + kExitColour);
    expect_files_unchanged();
}

// A number on file without dashes can never come through the mask.
TEST_F(Doorward, NumberOnFileWithoutDashesAlwaysFails) {
    // The mask puts a dash in fourth place, so the typed 555-123-4567 differs from the stored
    // 5551234567 at the fourth character, although the digits agree. With CONF=2 the alert goes to
    // M0002.TXT.
    configure("PERCENT=100\r\nCONF=2\r\nASKBIRTH=N\r\n", tribbs_sys("John Smith", 50, "Smitty"));
    const CallerRun run = call({{kAtPhone.expect, "5551234567\r5551234567\r5551234567\r"}});
    EXPECT_EQ(run.exit_code, 1) << run.console;
    EXPECT_NE(run.received.find("ask you a question.\n\r"), std::string::npos);
    EXPECT_NE(board_.read("tribbs/MWORK/M0002.TXT").find("Should have been: 5551234567\r"),
              std::string::npos);
}

TEST_F(Doorward, ConferenceZeroReportsTheProblemPostsNothingAndStillHangsUp) {
    configure("PERCENT=100\r\nHANGUP=Y\r\n");
    const CallerRun run = call({{kAtPhone.expect, "\r\r\r"}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, "Message conference 0 is invalid.\n");
    // CONF is not set, so the conference is 0. The problem text comes after the disconnect notice
    // and still reaches the caller, which means that the failed posting must be reported before
    // the line is dropped.
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kSelected + phone_prompt("") +
                                phone_prompt("") + phone_prompt("") + incorrect(kPhoneReason) +
                                kDisconnect + kCyan + kProblem);
    EXPECT_FALSE(run.line_up_at_exit);
    expect_files_unchanged();
}

TEST_F(Doorward, CallerInNeitherIndex) {
    configure("PERCENT=100\r\nCONF=1\r\n", tribbs_sys("Nobody Known", 30, "Nobody"));
    const CallerRun run = call({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, "Could not find the user in the USERS.IDX or ALIAS.IDX\n");
    // The greeting uses the alias from the drop file, so it appears even for a caller the indexes
    // do not know; the problem text follows it.
    EXPECT_EQ(run.received, kBanner + welcome("Nobody") + kProblem + kExitColour);
    expect_files_unchanged();
}

// The drop file's name is trimmed and capitalised; an alias is found through ALIAS.IDX.
TEST_F(Doorward, NameNormalisedAndAliasFound) {
    configure("PERCENT=100\r\nCONF=1\r\n", tribbs_sys("  JANE DOE  ", 30, "Jd"));
    EXPECT_EQ(call({{kAtPhone.expect, "", true}}).exit_code, 1);
    configure("PERCENT=100\r\nCONF=1\r\n", tribbs_sys("smitty", 50, "Smitty"));
    const CallerRun run = call({{kAtPhone.expect, "1\r1\r1\r"}});
    EXPECT_EQ(run.exit_code, 1);
    // The drop file gave just the alias in lower case, while the alert must carry the name and
    // record number from the user file. The first run posted nothing, so this alert is still
    // message text M0001.
    EXPECT_NE(board_.read(kText1).find("John Smith (#3)"), std::string::npos);
}

// --- the runtime ends the run at a prompt: no verdict, nothing written ---

TEST_F(Doorward, CarrierLostAtEachPrompt) {
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    // The expected text spans the second answer and the empty third prompt, so the caller hangs up
    // with two wrong answers already given. The lost carrier must not count as the third: no level
    // change and no alert.
    const CallerRun at_phone =
        call({{kAtPhone.expect, "1\r2\r"}, {phone_prompt("2") + phone_prompt(""), "", true}});
    EXPECT_EQ(at_phone.exit_code, 1);
    EXPECT_EQ(at_phone.console, "");
    expect_files_unchanged();
    const CallerRun at_birthdate =
        call({{kAtPhone.expect, "5551234567\r"},
              {"Enter your birthdate __/__/__: \x1b[0;1;37;40m", "", true}});
    EXPECT_EQ(at_birthdate.exit_code, 1);
    expect_files_unchanged();
}

// The last argument of the drop file is 0 minutes and the script is empty, so the door has to end
// the run itself. The prompt is drawn first, then the expiry text; running out of time is no
// failed answer, so LEVEL and HANGUP stay without effect.
TEST_F(Doorward, TimeUsedUpAtThePrompt) {
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n",
              tribbs_sys("Jane Doe", 30, "Jd", 0));
    const CallerRun run = call({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kSelected + phone_prompt("") +
                                "\x1b[0;1;33;40m\n\rSorry, your time has expired!\n\r" +
                                kExitColour);
    EXPECT_TRUE(run.line_up_at_exit);
    expect_files_unchanged();
}

// --- damaged input ---

TEST_F(Doorward, ArbitraryCallerBytesAtEveryPrompt) {
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=N\r\nCONF=1\r\n");
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(20261224);
    for (int round = 0; round < 4; ++round) {
        // Two questions with three tries each make six prompts at most, hence six chunks.
        std::string noise[6];
        for (std::string& chunk : noise) {
            for (int i = 0; i < 40; ++i) {
                const char byte = static_cast<char>(random() & 0xFF);
                // CR and LF are left out so that a chunk holds one Enter, the one added at its
                // end, and does not answer several prompts at once.
                if (byte != '\r' && byte != '\n') chunk += byte;
            }
            chunk += "\x11\r";  // XON after any XOFF in the noise, then Enter
        }
        std::vector<CallerStep> script;
        // This colour code ends both prompts, whatever the question is. It also opens the banner,
        // so a chunk may be sent before the first prompt and wait there as typed-ahead input.
        for (const std::string& chunk : noise) script.push_back({"\x1b[0;1;37;40m", chunk});
        const CallerRun run = call(script);
        EXPECT_FALSE(run.timed_out) << round;
        EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << round << ": " << run.exit_code;
        EXPECT_EQ(run.console, "") << round;
        const Files files = board_.files();
        // Noise may pass or fail, and each verdict has its own rule: a pass leaves the files as
        // they were, a failure posts the alert and sets Jane's level to 5.
        if (run.exit_code == 0) {
            EXPECT_EQ(files, before_) << round;
        } else {
            EXPECT_EQ(files.count(kHeader1), 1u) << round << ": a failure is posted whole";
            EXPECT_EQ(board_.read(kUsers).substr(1024 + 408, 2), std::string("\x05\x00", 2));
        }
        // Gives Jane her old level back, so that finding level 5 after the next failed round shows
        // that round's own work.
        board_.write(kUsers, before_[kUsers]);
    }
}

// Unlike the guard table, every row here has a damage function, and the test calls it without a
// null check.
struct DamageCase {
    const char* name;
    void (*damage)(DemoBoard& board);
    const char* console;
};
void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

void short_system_record(DemoBoard& board) {
    // One byte less than the 4096-byte record, the smallest cut that leaves it incomplete.
    board.write(kSystem, board.read(kSystem).substr(0, 4095));
}
void cut_callers_record(DemoBoard& board) {
    // Keeps record 1 whole and 500 bytes of record 2, Jane's, so the file is long enough to find
    // her record but not to read all of it.
    board.write(kUsers, board.read(kUsers).substr(0, 1024 + 500));
}
// Jane's USERS.IDX entry (the first whose name starts "Jane") points at record 9.
void index_beyond_users(DemoBoard& board) {
    std::string index = board.read("tribbs/MWORK/USERS.IDX");
    // Entries are 65 bytes: the name from byte 0 and the record number from byte 61. The
    // comparison takes nine bytes, the closing NUL included, so a longer name that merely starts
    // with "Jane Doe" is not changed. A partial entry at the end is skipped.
    for (size_t slot = 0; slot + 65 <= index.size(); slot += 65) {
        if (index.compare(slot, 9, "Jane Doe\0", 9) == 0) index[slot + 61] = 9;
    }
    board.write("tribbs/MWORK/USERS.IDX", index);
}
// Both indexes full of other names: the probe goes round once and stops.
void full_indexes(DemoBoard& board) {
    // 65521 slots of 65 bytes, each with its own name and a non-zero record number, so no slot
    // looks empty. A search that relied on meeting an empty slot would never end here.
    std::string index(65521 * 65, '\0');
    for (size_t slot = 0; slot < 65521; ++slot) {
        const std::string name = "Someone " + std::to_string(slot);
        index.replace(slot * 65, name.size(), name);
        index[slot * 65 + 61] = 1;
    }
    board.write("tribbs/MWORK/USERS.IDX", index);
    board.write("tribbs/MWORK/ALIAS.IDX", index);
}

// Something else where USERS.DAT belongs: told at once, never waited on.
void users_a_folder(DemoBoard& board) {
    fs::remove(board.root() / kUsers);
    fs::create_directory(board.root() / kUsers);
}
void users_a_fifo(DemoBoard& board) {
    // The data file has to go first, as mkfifo fails on a name that exists. Opening a FIFO for
    // reading normally blocks until a writer appears, so the door must look at the file type
    // before it waits on the open.
    fs::remove(board.root() / kUsers);
    ASSERT_EQ(mkfifo((board.root() / kUsers).c_str(), 0644), 0);
}

const DamageCase kDamageCases[] = {
    {"UsersAFolder", users_a_folder,
     "Unable to open: is a directory: C:\\TRIBBS\\MWORK\\USERS.DAT"},
    {"UsersAFifo", users_a_fifo,
     "Unable to open: not a regular file: C:\\TRIBBS\\MWORK\\USERS.DAT"},
    {"ShortSystemRecord", short_system_record,
     "Possibly Corrupted Data File: C:\\TRIBBS\\SYSDAT1.DAT"},
    {"UsersCutInTheCallersRecord", cut_callers_record,
     "Possibly Corrupted Data File: C:\\TRIBBS\\MWORK\\USERS.DAT"},
    {"IndexEntryBeyondUsers", index_beyond_users,
     "Possibly Corrupted Data File: C:\\TRIBBS\\MWORK\\USERS.DAT"},
    {"IndexesWithoutAnEmptySlot", full_indexes,
     "Could not find the user in the USERS.IDX or ALIAS.IDX\n"},
};

class DoorwardDamage : public Doorward, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DoorwardDamage, ClearMessageExit1NothingWritten) {
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    GetParam().damage(board_);
    before_ = board_.files();
    const CallerRun run = call({});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.console, GetParam().console);
    EXPECT_LE(run.wall_seconds, 5) << "told at once";
    EXPECT_TRUE(run.line_up_at_exit);
    // Only a look-up problem is the caller's problem line; a data-file
    // problem shows the caller nothing more.
    const bool look_up =
        std::string_view(GetParam().console).starts_with("Could not find the user");
    EXPECT_EQ(run.received.find("Problems with the configuration") != std::string::npos, look_up);
    expect_files_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Damage, DoorwardDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A tree the door may read but not write, met as the BBS's own unprivileged
// user meets it (root may write anything): the refusal is told at once with
// the host's reason, never retried as another node's hold would be.
TEST_F(Doorward, ReadOnlyTreeIsToldAtOnce) {
    const std::optional<verify_testing::Unprivileged> user = verify_testing::unprivileged_user();
    if (!user) GTEST_SKIP() << "running the door as nobody needs root, or being nobody";
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    using fs::perms;
    // Folders need the execute bit to be entered, so they get 0755 while the files get 0444. The
    // user the door runs as can then reach and read each file but write none.
    const perms readable = perms::owner_all | perms::group_read | perms::group_exec |
                           perms::others_read | perms::others_exec;
    const perms read_only = perms::owner_read | perms::group_read | perms::others_read;
    verify_testing::set_modes(board_.root(), readable, read_only);
    caller_.run_as(user->uid, user->gid);
    const CallerRun run = call({});
    // Gives the owner write access back as soon as the door has ended, so the board can be changed
    // and cleared away again.
    verify_testing::set_modes(board_.root(), readable, read_only | perms::owner_write);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    // The file is readable by all, so this refusal comes from an open that also asks for write
    // access.
    EXPECT_EQ(run.console, "Unable to open: permission denied: C:\\TRIBBS\\SYSDAT1.DAT");
    EXPECT_LE(run.wall_seconds, 5) << "told at once";
    EXPECT_TRUE(run.line_up_at_exit);
    expect_files_unchanged();
}

// --- a UART line on a pty ---

TEST_F(Doorward, CallerOnAPtyPasses) {
    configure("PERCENT=100\r\nCONF=1\r\n");
    // The same answers and the same expected bytes as on a socket: the kind of line must not show
    // in what the caller receives.
    const CallerRun run = call({{kAtPhone.expect, "5551234567\r"},
                                {"Enter your birthdate __/__/__: \x1b[0;1;37;40m", "040470\r"}},
                               CallerLine::pty);
    EXPECT_EQ(run.exit_code, 0) << run.console;
    EXPECT_EQ(run.received, kBanner + welcome("Jd") + kSelected + phone_prompt("555-123-4567") +
                                birth_prompt("04/04/70") + kCorrect + kExitColour);
    expect_files_unchanged();
}

}  // namespace

namespace {

// A hang-up on a UART line ends the run at once: the door's own (HANGUP=Y)
// and the caller's at a prompt.
TEST_F(Doorward, HangUpsOnAPty) {
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    const CallerRun failed = call({{kAtPhone.expect, "1\r2\r3\r"}}, CallerLine::pty);
    EXPECT_EQ(failed.exit_code, 1) << failed.console;
    // A bound on the time as well as the bytes: a door that missed the hang-up would sit waiting
    // on the line.
    EXPECT_LT(failed.wall_seconds, 10);
    EXPECT_EQ(failed.received, kBanner + welcome("Jd") + kSelected + phone_prompt("1") +
                                   phone_prompt("2") + phone_prompt("3") + incorrect(kPhoneReason) +
                                   kLevelFive + kDisconnect + kCyan);
    const std::string typed[3] = {"1", "2", "3"};
    expect_files(
        after_alert(before_, 2, 5, alert("Jane Doe", 2, kPhoneReason, typed, "555-123-4567")));

    // Configured afresh because the failed run above changed the files; the second run must be
    // measured against a new starting point. The caller then leaves at the first prompt, and
    // nothing may be written.
    configure("PERCENT=100\r\nLEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    const CallerRun gone = call({{kAtPhone.expect, "", true}}, CallerLine::pty);
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_LT(gone.wall_seconds, 10);
    expect_files_unchanged();
}

}  // namespace
