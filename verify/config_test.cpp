// The configuration file: fixed lines, keyword lines and their defaults,
// and the problems reported for a file that does not fit.
#include "verify/config.h"

#include <gtest/gtest.h>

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
    // Writes the file on the host side, then reads it by its DOS path; the results are left in the
    // globals the tests inspect.
    void read(const std::string& text) {
        write_host("door.cfg", text);
        read_config("C:\\DOOR.CFG");
    }
};

// Compares field by field: a setting added to VerifyConfig needs a term here, or a wrong value in
// it would pass unnoticed.
bool operator==(const VerifyConfig& a, const VerifyConfig& b) {
    return a.conf == b.conf && a.low == b.low && a.high == b.high && a.ask_phone == b.ask_phone &&
           a.ask_birth == b.ask_birth && a.hangup == b.hangup && a.level == b.level &&
           a.percent == b.percent;
}

TEST_F(ConfigFile, DefaultsWithoutKeywords) {
    read(kFixedLines);
    EXPECT_EQ(run_status, STATUS_OK) << console();
    EXPECT_TRUE(verify_config == VerifyConfig{});
    // Literal values pin the defaults themselves; the comparison with VerifyConfig{} would hold
    // whatever they were.
    EXPECT_EQ(verify_config.percent, 10);
    EXPECT_EQ(verify_config.low, -1);
    EXPECT_EQ(verify_config.ask_phone, 1);
    EXPECT_STREQ(bbs_dir, "");
    EXPECT_EQ(console(), "");
}

// An `expected` of {} stands for the defaults, so such a case says the line changed no setting.
struct KeywordCase {
    const char* lines;
    VerifyConfig expected;
    const char* bbs_dir = "";
};

// All other fields keep their defaults, so a comparison with the result also shows that the line
// touched nothing else.
VerifyConfig with(int16_t VerifyConfig::*field, int16_t value) {
    VerifyConfig config;
    config.*field = value;
    return config;
}

TEST_F(ConfigFile, KeywordLines) {
    // With "NODE1=" the line has 96 characters, under the 127 a line may hold, so the cut to 80
    // comes from the copy into bbs_dir and not from the line reader.
    const std::string long_dir(90, 'D');
    // Numbers tolerate a leading blank and trailing letters, but the keyword itself must match
    // exactly from the first column. The cases with an empty or blank-only line before CONF=5 show
    // that it closes the section.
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
        // read_config restores its own settings but does not clear run_status, so each case starts
        // from a reset.
        verify_reset();
        read(std::string(kFixedLines) + c.lines + "\r\n");
        EXPECT_TRUE(verify_config == c.expected) << c.lines;
        EXPECT_STREQ(bbs_dir, c.bbs_dir) << c.lines;
        EXPECT_EQ(run_status, STATUS_OK) << c.lines;
    }
    read(std::string(kFixedLines) + "NODE1=" + long_dir + "\n");
    EXPECT_EQ(bbs_dir, long_dir.substr(0, 80));
}

TEST_F(ConfigFile, LineSixIsNeverAKeyword) {
    read("TRIBBS\nC:\\NODE1\nBoard\nSysop\n0\nCONF=9\nLEVEL=4\n");
    EXPECT_EQ(verify_config.conf, 0);
    EXPECT_EQ(verify_config.level, 4);
}

// Case is ignored for the BBS type alone; keywords stay case-sensitive, as the "conf=5" case above
// shows.
TEST_F(ConfigFile, BbsTypeInAnyCaseAndOtherTypesRefused) {
    read("tribbs\nC:\\NODE1\nBoard\nSysop\n0\n\nCONF=3\n");
    EXPECT_EQ(run_status, STATUS_OK);
    EXPECT_EQ(console(), "");

    verify_reset();
    read("PCB\nC:\\NODE1\nBoard\nSysop\n0\n\nCONF=3\n");
    EXPECT_EQ(run_status, STATUS_CONFIG_PROBLEM);
    EXPECT_EQ(console(), "This program only works with TRIBBS systems and door files!\n");
    EXPECT_EQ(verify_config.conf, 3) << "the rest of the file is still read";
}

TEST_F(ConfigFile, MissingFixedLinesEachReported) {
    read("TRIBBS\nC:\\NODE1\nBoard\nSysop\n0\n");
    EXPECT_EQ(run_status, STATUS_CONFIG_PROBLEM);
    EXPECT_EQ(console(), "Missing something, was expecting Reserved line.\n");

    // The next check compares the whole console text, so the first file's message has to be gone
    // by then.
    host_.clear_console();
    verify_reset();
    read("TRIBBS\nC:\\NODE1\nBoard\n");
    EXPECT_EQ(console(),
              "Missing something, was expecting Sysop Name.\n"
              "Missing something, was expecting Locked baud rate.\n"
              "Missing something, was expecting Reserved line.\n");

    host_.clear_console();
    verify_reset();
    // The absent first line gives two messages, since line_buffer then holds no "TRIBBS" for the
    // type check either; with the five other lines that makes seven.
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

// A line 2 of more than 79 characters is read in two pieces; everything after
// it moves down one line, and the keyword section starts one line early.
TEST_F(ConfigFile, LongDropFileLineShiftsTheLinesAfterIt) {
    read("TRIBBS\n" + std::string(100, 'P') + "\nBoard\nSysop\n0\nCONF=7\n");
    EXPECT_EQ(run_status, STATUS_OK) << console();
    EXPECT_EQ(verify_config.conf, 7);
}

// A line of exactly the limit (79 characters for line 2, 127 for the others)
// is read whole, with either line end: nothing after it moves.
TEST_F(ConfigFile, LinesOfExactlyTheLimitAreReadWhole) {
    // 6 + 120 + 1 = 127 characters. The only nonzero digit comes last, so losing the final
    // character would give level 0 instead of 7.
    const std::string level_line = "LEVEL=" + std::string(120, '0') + "7";
    ASSERT_EQ(level_line.size(), 127u);
    for (const std::string end : {"\n", "\r\n"}) {
        verify_reset();
        // All three full lines are followed by something that matters: if the line end of the 127
        // R's came back as an empty line, the keyword section would close before LEVEL=, and the
        // one after LEVEL= would hide CONF=5.
        read("TRIBBS" + end + std::string(79, 'P') + end + "Board" + end + "Sysop" + end + "0" +
             end + std::string(127, 'R') + end + level_line + end + "CONF=5" + end);
        EXPECT_EQ(run_status, STATUS_OK) << console();
        EXPECT_EQ(verify_config.level, 7);
        EXPECT_EQ(verify_config.conf, 5);
    }
}

// No file is written first. The message must repeat the name exactly as it was passed in, and
// nothing about missing lines may follow it.
TEST_F(ConfigFile, FileThatCannotBeOpened) {
    read_config("C:\\NOTHERE.CFG");
    EXPECT_EQ(run_status, STATUS_CONFIG_PROBLEM);
    EXPECT_EQ(console(), "Can't find my configuration file (C:\\NOTHERE.CFG).\n");
}

}  // namespace
