// The configuration file: fixed lines, keyword lines and their defaults,
// and the problems reported for a file that does not fit.
#include "verify/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "bbsdata/shared_access.h"
#include "verify/run.h"
#include "verify/testing/verify_fixture.h"

namespace {

using verify_testing::VerifyTest;

constexpr const char* kFixedLines = "TRIBBS\r\nC:\\NODE1\r\nThe Board\r\nSam Sysop\r\n0\r\n\r\n";

class ConfigFile : public VerifyTest {
  protected:
    // Goes through a real file: the text is written on the host and read back by its DOS path, and
    // the tests then look at the globals read_config fills. Nothing is reset here, so a test that
    // reads twice decides for itself whether to call verify_reset in between.
    void read(const std::string& text) {
        write_host("door.cfg", text);
        read_config("C:\\DOOR.CFG");
    }
};

// Compares the eight classic settings only. The strike fields, phone_whole and otp_enrol take no
// part, so a test that cares about them has to check them one by one, as StrikeAndPhoneSettings
// does for the strike values and phone_whole.
bool operator==(const VerifyConfig& a, const VerifyConfig& b) {
    return a.conf == b.conf && a.low == b.low && a.high == b.high && a.ask_phone == b.ask_phone &&
           a.ask_birth == b.ask_birth && a.hangup == b.hangup && a.level == b.level &&
           a.percent == b.percent;
}

TEST_F(ConfigFile, DefaultsWithoutKeywords) {
    read(kFixedLines);
    EXPECT_EQ(run_status, STATUS_OK) << console();
    // Both sides come from the same member initializers, so this holds even if a default is
    // edited; the literal values below pin the defaults themselves.
    EXPECT_TRUE(verify_config == VerifyConfig{});
    EXPECT_EQ(verify_config.percent, 10);
    EXPECT_EQ(verify_config.low, -1);
    EXPECT_EQ(verify_config.ask_phone, 1);
    EXPECT_STREQ(bbs_dir, "");
    EXPECT_EQ(console(), "");
}

// One row of the keyword table. With bbs_dir left at its empty default, a row about another
// keyword also checks that no directory was set.
struct KeywordCase {
    const char* lines;
    VerifyConfig expected;
    const char* bbs_dir = "";
};

// The defaults with one field changed, so a row also fails when its keyword disturbs another of
// the compared settings.
VerifyConfig with(int16_t VerifyConfig::*field, int16_t value) {
    VerifyConfig config;
    config.*field = value;
    return config;
}

TEST_F(ConfigFile, KeywordLines) {
    const std::string long_dir(90, 'D');
    // Numbers may follow blanks and end at the first other character; no digits give 0. CONF=
    // wraps to 16 bits (70000 becomes 4464), while LEVEL= ignores what it cannot hold. Switches go
    // by the first character after the equals sign: Y or y is on, anything else, a blank or
    // nothing included, is off. Keywords must be upper case and start the line. A line of blanks
    // and tabs is trimmed to an empty one and so ends the section.
    const KeywordCase cases[] = {
        {"CONF=5", with(&VerifyConfig::conf, 5)},
        {"CONF= 5", with(&VerifyConfig::conf, 5)},
        {"CONF=5x", with(&VerifyConfig::conf, 5)},
        {"CONF=x", with(&VerifyConfig::conf, 0)},
        {"CONF=70000", with(&VerifyConfig::conf, 70000 - 65536)},
        {"conf=5", {}},
        {" CONF=5", {}},
        {"LOW=-1", {}},
        {"LOW=0", with(&VerifyConfig::low, 0)},
        {"HIGH=250", with(&VerifyConfig::high, 250)},
        // A level the signed 16-bit field cannot hold is not applied.
        {"LEVEL=-3", {}},
        {"LEVEL=32768", {}},
        {"LEVEL=70000", {}},
        {"LEVEL=32767", with(&VerifyConfig::level, 32767)},
        {"PERCENT=100", with(&VerifyConfig::percent, 100)},
        {"HANGUP=yes", with(&VerifyConfig::hangup, 1)},
        {"HANGUP=Y", with(&VerifyConfig::hangup, 1)},
        {"HANGUP=y", with(&VerifyConfig::hangup, 1)},
        {"HANGUP= Y", {}},
        {"HANGUP=1", {}},
        {"ASKPHONE=N", with(&VerifyConfig::ask_phone, 0)},
        {"ASKPHONE=", with(&VerifyConfig::ask_phone, 0)},
        {"ASKBIRTH=no", with(&VerifyConfig::ask_birth, 0)},
        {"CONF=1\r\nCONF=2", with(&VerifyConfig::conf, 2)},
        {"\r\nCONF=5", {}},
        {" \t \r\nCONF=5", {}},
        {"NODE1=C:\\TRIBBS", {}, "C:\\TRIBBS"},
        {"NODE1= C:\\TRIBBS  \t", {}, " C:\\TRIBBS"},
        {"NODE1=", {}, ""},
    };
    for (const KeywordCase& c : cases) {
        verify_reset();
        read(std::string(kFixedLines) + c.lines + "\r\n");
        EXPECT_TRUE(verify_config == c.expected) << c.lines;
        EXPECT_STREQ(bbs_dir, c.bbs_dir) << c.lines;
        EXPECT_EQ(run_status, STATUS_OK) << c.lines;
    }
    // Unlike LOG=, an overlong directory is cut: 90 characters go in and the first 80 stay.
    read(std::string(kFixedLines) + "NODE1=" + long_dir + "\n");
    EXPECT_EQ(bbs_dir, long_dir.substr(0, 80));
}

// The settings beyond the classic ones: off unless given, and a value the
// door cannot keep as written is a configuration problem.
TEST_F(ConfigFile, StrikeAndPhoneSettings) {
    // strikes and hours are the values left in verify_config, which are those written in the file
    // even when they are reported as out of range.
    struct Case {
        const char* lines;
        const char* problem;  // what the console says; empty: none
        int32_t strikes;
        int32_t hours;
        bool phone_whole;
    };
    // The checks wait for the whole file: STRIKES= may come before STRIKEFILE=, and STRIKEHOURS=0
    // is a problem only when STRIKES= is given too. 65537 shows why the count is kept in 32 bits:
    // cut to 16 it would be 1 and pass as valid.
    const Case cases[] = {
        {"STRIKEFILE=C:\\S.DAT", "", 0, 24, false},
        {"STRIKEHOURS=0", "", 0, 0, false},
        {"STRIKES=5\r\nSTRIKEFILE=C:\\S.DAT", "", 5, 24, false},
        {"STRIKES=1\r\nSTRIKEHOURS=8760\r\nSTRIKEFILE=C:\\S.DAT", "", 1, 8760, false},
        {"STRIKES=99\r\nSTRIKEFILE=S.DAT", "", 99, 24, false},
        {"STRIKES=0\r\nSTRIKEFILE=C:\\S.DAT", "STRIKES=0 is outside 1 to 99.\n", 0, 24, false},
        {"STRIKES=100\r\nSTRIKEFILE=C:\\S.DAT", "STRIKES=100 is outside 1 to 99.\n", 100, 24,
         false},
        {"STRIKES=65537\r\nSTRIKEFILE=C:\\S.DAT", "STRIKES=65537 is outside 1 to 99.\n", 65537, 24,
         false},
        {"STRIKES=-3\r\nSTRIKEFILE=C:\\S.DAT", "STRIKES=-3 is outside 1 to 99.\n", -3, 24, false},
        {"STRIKES=",
         "STRIKES=0 is outside 1 to 99.\nSTRIKES= needs STRIKEFILE=, the strike file.\n", 0, 24,
         false},
        {"STRIKES=3", "STRIKES= needs STRIKEFILE=, the strike file.\n", 3, 24, false},
        {"STRIKES=3\r\nSTRIKEHOURS=0\r\nSTRIKEFILE=C:\\S.DAT",
         "STRIKEHOURS=0 is outside 1 to 8760.\n", 3, 0, false},
        {"STRIKES=3\r\nSTRIKEHOURS=8761\r\nSTRIKEFILE=C:\\S.DAT",
         "STRIKEHOURS=8761 is outside 1 to 8760.\n", 3, 8761, false},
        {"PHONE=WHOLE", "", 0, 24, true},
        {"PHONE=whole", "", 0, 24, true},
        {"PHONE=", "", 0, 24, false},
        {"PHONE=ALL", "PHONE=ALL is no phone rule (PHONE=WHOLE compares every digit).\n", 0, 24,
         false},
    };
    for (const Case& c : cases) {
        verify_reset();
        // The console is compared as a whole, so the messages of the row before must be gone.
        host_.clear_console();
        read(std::string(kFixedLines) + c.lines + "\r\n");
        EXPECT_EQ(console(), c.problem) << c.lines;
        EXPECT_EQ(run_status, c.problem[0] == '\0' ? STATUS_OK : STATUS_CONFIG_PROBLEM) << c.lines;
        EXPECT_EQ(verify_config.strikes, c.strikes) << c.lines;
        EXPECT_EQ(verify_config.strike_hours, c.hours) << c.lines;
        EXPECT_EQ(verify_config.phone_whole, c.phone_whole) << c.lines;
    }
    read(std::string(kFixedLines) + "STRIKES=2\r\nSTRIKEFILE=C:\\BBS\\STRIKES.DAT\r\n");
    EXPECT_STREQ(strike_file, "C:\\BBS\\STRIKES.DAT");
    EXPECT_TRUE(verify_config.strikes_given);
    // No verify_reset before this reading, so it is read_config itself that has to clear the
    // earlier strike settings.
    read(kFixedLines);
    EXPECT_STREQ(strike_file, "") << "each reading starts afresh";
    EXPECT_FALSE(verify_config.strikes_given);
}

TEST_F(ConfigFile, LineSixIsNeverAKeyword) {
    read("TRIBBS\nC:\\NODE1\nBoard\nSysop\n0\nCONF=9\nLEVEL=4\n");
    EXPECT_EQ(verify_config.conf, 0);
    EXPECT_EQ(verify_config.level, 4);
}

TEST_F(ConfigFile, BbsTypeInAnyCaseAndOtherTypesRefused) {
    read("tribbs\nC:\\NODE1\nBoard\nSysop\n0\n\nCONF=3\n");
    EXPECT_EQ(run_status, STATUS_OK);
    EXPECT_EQ(console(), "");

    verify_reset();
    // A wrong type is reported but does not stop the reading, so later problems in the same file
    // can still be told in the same run.
    read("PCB\nC:\\NODE1\nBoard\nSysop\n0\n\nCONF=3\n");
    EXPECT_EQ(run_status, STATUS_CONFIG_PROBLEM);
    EXPECT_EQ(console(), "This program only works with TRIBBS systems and door files!\n");
    EXPECT_EQ(verify_config.conf, 3) << "the rest of the file is still read";
}

TEST_F(ConfigFile, MissingFixedLinesEachReported) {
    read("TRIBBS\nC:\\NODE1\nBoard\nSysop\n0\n");
    EXPECT_EQ(run_status, STATUS_CONFIG_PROBLEM);
    EXPECT_EQ(console(), "Missing something, was expecting Reserved line.\n");

    host_.clear_console();
    verify_reset();
    read("TRIBBS\nC:\\NODE1\nBoard\n");
    EXPECT_EQ(console(),
              "Missing something, was expecting Sysop Name.\n"
              "Missing something, was expecting Locked baud rate.\n"
              "Missing something, was expecting Reserved line.\n");

    host_.clear_console();
    verify_reset();
    read("");
    EXPECT_EQ(console(),
              "Missing something, was expecting BBS Type.\n"
              "This program only works with TRIBBS systems and door files!\n"
              "Missing something, was expecting Path to door file.\n"
              "Missing something, was expecting BBS Name.\n"
              "Missing something, was expecting Sysop Name.\n"
              "Missing something, was expecting Locked baud rate.\n"
              "Missing something, was expecting Reserved line.\n");
}

// A line longer than its limit (79 characters for line 2, 127 for the
// others) is cut there, and its rest is not read as another line: nothing
// after it moves, and the rest of a long keyword line is no keyword.
TEST_F(ConfigFile, LongLinesAreCutAndMoveNoOtherLine) {
    read("TRIBBS\n" + std::string(100, 'P') + "\nBoard\n" + std::string(300, 'S') +
         "\n0\n\nCONF=7\n");
    EXPECT_EQ(run_status, STATUS_OK) << console();
    EXPECT_EQ(verify_config.conf, 7);

    verify_reset();
    // The directory has 124 characters, 130 with its keyword, so the line passes the 127 that are
    // kept; bbs_dir then takes the first 80 of the value.
    const std::string directory = "C:\\" + std::string(121, 'D');
    read(kFixedLines + std::string("NODE1=") + directory + "CONF=9\nPERCENT=50\n");
    EXPECT_EQ(run_status, STATUS_OK) << console();
    EXPECT_EQ(std::string(bbs_dir), directory.substr(0, 80));
    EXPECT_EQ(verify_config.conf, 0) << "the cut rest of a line is no keyword";
    EXPECT_EQ(verify_config.percent, 50);
}

// A line of exactly the limit (79 characters for line 2, 127 for the others)
// is read whole, with either line end: nothing after it moves.
TEST_F(ConfigFile, LinesOfExactlyTheLimitAreReadWhole) {
    // 6 + 120 + 1 = 127 characters. The only digit that is not 0 comes last, so losing a single
    // character would give level 0 instead of 7.
    const std::string level_line = "LEVEL=" + std::string(120, '0') + "7";
    ASSERT_EQ(level_line.size(), 127u);
    for (const std::string end : {"\n", "\r\n"}) {
        verify_reset();
        read("TRIBBS" + end + std::string(79, 'P') + end + "Board" + end + "Sysop" + end + "0" +
             end + std::string(127, 'R') + end + level_line + end + "CONF=5" + end);
        EXPECT_EQ(run_status, STATUS_OK) << console();
        EXPECT_EQ(verify_config.level, 7);
        EXPECT_EQ(verify_config.conf, 5);
    }
}

// A LOG= of 80 characters is taken whole; a longer one is not cut into the
// name of another file: no log, its length kept to tell the sysop.
TEST_F(ConfigFile, LogLongerThanItsFieldNamesNoFile) {
    // 3 + 77 = 80 characters, which with the terminator fill the 81 bytes of log_file.
    const std::string fits = "C:\\" + std::string(77, 'L');
    const std::pair<std::string, std::string> cases[] = {
        {fits, fits},
        {fits + "X", ""},
        {fits + std::string(100, 'X'), ""},
    };
    for (const auto& [value, kept] : cases) {
        // Both readers must treat the value alike, since read_log_keyword runs before the runtime
        // starts and read_config reads the same line again.
        for (const bool quietly : {false, true}) {
            verify_reset();
            write_host("door.cfg", kFixedLines + std::string("LOG=") + value + "\r\n");
            if (quietly) {
                read_log_keyword("C:\\DOOR.CFG");
            } else {
                read_config("C:\\DOOR.CFG");
            }
            EXPECT_EQ(std::string(log_file), kept) << value.size();
            // The length is that of the value as read: a line keeps 127 characters, 4 of them
            // "LOG=", so the 180-character value counts as 123.
            EXPECT_EQ(log_value_length, std::min<size_t>(value.size(), 123)) << value.size();
        }
    }
    // Neither reader reports an overlong LOG= itself; the length it leaves behind is the only
    // sign.
    EXPECT_EQ(console(), "");
}

// The exact text also shows that the reading stops here: no missing-line message follows for the
// six fixed lines.
TEST_F(ConfigFile, FileThatCannotBeOpened) {
    read_config("C:\\NOTHERE.CFG");
    EXPECT_EQ(run_status, STATUS_CONFIG_PROBLEM);
    EXPECT_EQ(console(), "Can't find my configuration file (C:\\NOTHERE.CFG).\n");
}

}  // namespace
