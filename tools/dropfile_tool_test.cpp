// doorward-dropfile as a sysop runs it: the fields the door would take from a
// configuration and its drop file, and the door's own messages and exit code
// when something is wrong.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "door/testing/door_fixture.h"
#include "door/testing/process.h"
#include "pc/testing/dos_drive.h"
#include "pc/text.h"

namespace {

using door_testing::door_config;
using door_testing::ProgramRun;
using door_testing::text_lines;

// Runs the built tool as a separate process, so a test sees just what a sysop would: exit code,
// standard output and standard error. Files go in through write_host below the fixture's root, and
// drive_c_setting tells the child that this root is drive C.
class DropfileToolTest : public pc::testing::DriveC {
  protected:
    // Console text in UTF-8 (the door's message mark as U+25A0).
    ProgramRun run(const std::vector<std::string>& args,
                   std::vector<std::string> environment = {}) {
        // Drive C is the fixture's unless the test names another.
        environment.insert(environment.begin(), drive_c_setting());
        // The expected messages hold the mark as UTF-8, so the child needs a UTF-8 locale whatever
        // the one the tests themselves run under.
        environment.push_back("LC_ALL=C.UTF-8");
        return door_testing::run_program(door_testing::built_program("tools", "doorward-dropfile"),
                                         args, environment);
    }
};

// Each pair is a line number and its text. The values 30, 45, 2 and 38400 all differ, so a reader
// that took one of these lines for another would show up in the printed fields.
const std::string kTribbsSys = text_lines(19, {{2, "Sam Caller"},
                                               {4, "30"},
                                               {6, "Y"},
                                               {7, "45"},
                                               {8, "555-1212"},
                                               {11, "2"},
                                               {12, "1"},
                                               {13, "38400"},
                                               {16, "Y"},
                                               {19, "Sammy"}});

// The order is that of describe_loaded: the texts first, then the numbers. Two values come out
// changed: the directory given as c:\node1 is upper-cased and ends in a backslash, and first_name
// is cut from user_name. The locked rate of 19200 comes from the configuration, the baud of 38400
// from the drop file. There is no com1_line, as it is printed only when it is not empty.
const char kTribbsFields[] =
    "bbs_name: The Board\n"
    "sysop_name: Sam Sysop\n"
    "dropfile_dir: C:\\NODE1\\\n"
    "user_name: Sam Caller\n"
    "first_name: Sam\n"
    "alias: Sammy\n"
    "location: \n"
    "phone: 555-1212\n"
    "locked_baud: 19200\n"
    "baud: 38400\n"
    "com_port: 1\n"
    "node: 2\n"
    "security_level: 30\n"
    "time_limit: 45\n"
    "ansi: 1\n"
    "error_correcting: 1\n";

TEST_F(DropfileToolTest, PrintsWhatTheDoorReads) {
    // The type and the directory are in lower case here, while other tests write the type in upper
    // case; both must lead to the same drop file.
    write_host("doors/door.cfg", door_config("tribbs", "c:\\node1", "19200"));
    write_host("node1/tribbs.sys", kTribbsSys);
    const ProgramRun result = run({"C:\\DOORS\\DOOR.CFG"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The door's messages land on standard error, so an empty one shows that it had nothing to
    // complain of.
    EXPECT_EQ(result.err, "");
    // The whole output is compared, not single fields, so an added, missing or reordered line
    // fails here; a new field in describe_loaded needs its line in kTribbsFields.
    EXPECT_EQ(result.out, kTribbsFields);
}

// A DOOR32.SYS as a Linux BBS writes it (LF-only lines, lower-case name):
// the same fields, and the telnet socket it hands over as COM1's line. The
// tool only shows it: descriptor 5 need not be open here.
TEST_F(DropfileToolTest, ShowsADoor32SysAndTheLineItHandsOver) {
    write_host("doors/door.cfg", door_config("door32", "c:\\node1", "19200"));
    write_host("node1/door32.sys", text_lines(11,
                                              {{1, "2"},
                                               {2, "5"},
                                               {3, "38400"},
                                               {6, "Sam Caller"},
                                               {7, "Sammy"},
                                               {8, "30"},
                                               {9, "45"},
                                               {10, "1"},
                                               {11, "2"}},
                                              "\n"));
    const ProgramRun result = run({"C:\\DOORS\\DOOR.CFG"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Sam as TRIBBS.SYS gives him, without the phone and error correction
    // DOOR32.SYS does not carry.
    std::string expected = kTribbsFields;
    // Each text to be replaced must occur in kTribbsFields: if find gave npos, replace would throw
    // std::out_of_range and the test would fail there.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"phone: 555-1212\n", "phone: \n"},
          {"error_correcting: 1\n", "error_correcting: 0\n"}}) {
        expected.replace(expected.find(from), from.size(), to);
    }
    EXPECT_EQ(result.out, expected + "com1_line: telnet:fd:5\n");
}

TEST_F(DropfileToolTest, ASlashStartsAHostPathWhateverDriveCIs) {
    // Drive C is root_; CONFIG and line 2 name host folders from the root.
    write_host("doors/door.cfg", door_config("TRIBBS", root_ + "/node1", "19200"));
    write_host("node1/TRIBBS.SYS", kTribbsSys);
    // The door upper-cases the path it reads from the configuration, so the expected text needs
    // the root in upper case too. The folder on disk keeps its own case, and the drop file is
    // found only because names are matched without regard to case.
    std::string upper_root = root_;
    pc::upper_case(upper_root.data());
    // A path that starts with a slash must not depend on drive C, so the same result is expected
    // under both settings.
    for (const std::string& drive_c :
         {std::string("DOORWARD_DRIVE_C=") + root_, std::string("DOORWARD_DRIVE_C=")}) {
        const ProgramRun result = run({root_ + "/doors/door.cfg"}, {drive_c});
        EXPECT_EQ(result.exit_code, 0) << drive_c << ": " << result.err;
        // Even a host path gets the closing backslash, after its forward slashes.
        EXPECT_NE(result.out.find("dropfile_dir: " + upper_root + "/NODE1\\\n"), std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("user_name: Sam Caller\n"), std::string::npos) << result.out;
    }
    // A backslash starts at drive C: the same folders seen from there.
    write_host("doors/drive.cfg", door_config("TRIBBS", "\\NODE1", "19200"));
    const ProgramRun from_c = run({"\\DOORS\\DRIVE.CFG"});
    EXPECT_EQ(from_c.exit_code, 0) << from_c.err;
    // The directory is shown as the configuration gives it, with no drive letter put in front,
    // though it is looked up on drive C.
    EXPECT_NE(from_c.out.find("dropfile_dir: \\NODE1\\\n"), std::string::npos) << from_c.out;
}

TEST_F(DropfileToolTest, TextFromTheFilesReachesTheTerminalEscaped) {
    write_host("doors/door.cfg",
               "TRIBBS\r\nC:\\NODE1\r\nThe \x1b[5mBoard\r\nSam Sysop\r\n19200\r\n");
    // The name holds a sequence that sets a terminal's title and one that clears its screen, the
    // phone a lone carriage return, which must not end the line, and the alias a byte above 127
    // and a DEL.
    write_host(
        "node1/tribbs.sys",
        text_lines(19, {{2, "\x1b]0;owned\aSam\x1b[2J"}, {8, "555\r1212"}, {19, "M\x81ller\x7f"}}));
    const ProgramRun result = run({"C:\\DOORS\\DOOR.CFG"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Every such byte becomes a backslash, an x and two upper-case hex digits, so byte 0x1b is
    // shown as \x1B. The name has no space to cut at, so first_name is the whole of it.
    for (const char* field :
         {"bbs_name: The \\x1B[5mBoard\n", "user_name: \\x1B]0;owned\\x07Sam\\x1B[2J\n",
          "first_name: \\x1B]0;owned\\x07Sam\\x1B[2J\n", "phone: 555\\x0D1212\n",
          "alias: M\\x81ller\\x7F\n"}) {
        EXPECT_NE(result.out.find(field), std::string::npos) << field << " in " << result.out;
    }
    // Finding the escaped forms does not rule out a raw copy elsewhere, so the whole output is
    // searched for each byte. The line feed is not in the list, since it ends every field.
    for (const char raw : {'\x1b', '\a', '\r', '\x7f', '\x81'}) {
        EXPECT_EQ(result.out.find(raw), std::string::npos) << int{raw};
    }
}

TEST_F(DropfileToolTest, GivesTheDoorsMessagesAndExitCode) {
    // Each configuration here fails at a different point: a type the door does not know, then two
    // drop files that it opens but cannot read to the end.
    write_host("bad.cfg", door_config("SPITFIRE"));
    write_host("short.cfg", door_config("GAP"));
    write_host("node1/door.sys", text_lines(30, {}));
    write_host("door32.cfg", door_config("DOOR32"));
    write_host("node1/door32.sys", text_lines(11, {{1, "telnet"}}));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The messages are compared byte for byte, including the two bells, which stand before the
    // line feed in the first two and after it in the reading errors. The first case is typed in
    // lower case and reported in upper case, because the door changes its arguments in place.
    const Case cases[] = {
        {{"c:\\none.cfg"}, "\u25A0 ERROR: Unable to open file: C:\\NONE.CFG!\a\a\n"},
        {{"C:\\BAD.CFG"}, "\u25A0 Invalid BBS type SPITFIRE!\a\a\n"},
        {{"C:\\SHORT.CFG"}, "\u25A0 Error reading file: C:\\NODE1\\DOOR.SYS!\n\a\a"},
        {{"C:\\DOOR32.CFG"}, "\u25A0 Error reading file: C:\\NODE1\\DOOR32.SYS!\n\a\a"},
    };
    for (const Case& c : cases) {
        const ProgramRun result = run(c.args);
        EXPECT_EQ(result.exit_code, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
        // The fields are printed only after door_read_config has returned, so a failed run leaves
        // no partial list behind.
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(DropfileToolTest, HelpAndUsage) {
    const ProgramRun help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // A search with rfind from position 0 can match only at the very start, so this checks that
    // the help opens with the usage line.
    EXPECT_EQ(help.out.rfind("usage: doorward-dropfile CONFIG\n", 0), 0u) << help.out;

    // The tool takes exactly one argument, so none and two are the nearest wrong counts.
    const std::vector<std::string> wrong_lines[] = {{}, {"A.CFG", "B.CFG"}};
    for (const std::vector<std::string>& args : wrong_lines) {
        const ProgramRun wrong = run(args);
        // Code 2 is the tool's own for wrong usage and keeps it apart from the door's 1.
        EXPECT_EQ(wrong.exit_code, 2) << args.size();
        // A line saying what was wrong comes before the usage text, hence a search instead of a
        // comparison with the start.
        EXPECT_NE(wrong.err.find("usage: doorward-dropfile CONFIG"), std::string::npos);
        EXPECT_EQ(wrong.out, "");
    }
}

}  // namespace
