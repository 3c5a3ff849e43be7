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

namespace {

using door_testing::door_config;
using door_testing::ProgramRun;
using door_testing::text_lines;

class DropfileToolTest : public pc::testing::DriveC {
  protected:
    ProgramRun run(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {}) {
        return door_testing::run_program(door_testing::built_program("tools", "doorward-dropfile"),
                                         args, environment);
    }
};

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
    write_host("doors/door.cfg", door_config("tribbs", "c:\\node1", "19200"));
    write_host("node1/tribbs.sys", kTribbsSys);
    const ProgramRun result = run({"C:\\DOORS\\DOOR.CFG"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, kTribbsFields);
}

TEST_F(DropfileToolTest, TakesHostPaths) {
    write_host("doors/door.cfg", door_config("TRIBBS", root_ + "/node1", "19200"));
    write_host("node1/TRIBBS.SYS", kTribbsSys);
    // Without a folder for drive C, a path from the root is a host path.
    const ProgramRun result = run({root_ + "/doors/door.cfg"}, {"DOORWARD_DRIVE_C="});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::string upper_root;
    for (const char c : root_)
        upper_root += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(result.out.find("dropfile_dir: " + upper_root + "/NODE1\\\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("user_name: Sam Caller\n"), std::string::npos) << result.out;
}

TEST_F(DropfileToolTest, GivesTheDoorsMessagesAndExitCode) {
    write_host("bad.cfg", door_config("SPITFIRE"));
    write_host("short.cfg", door_config("GAP"));
    write_host("node1/door.sys", text_lines(30, {}));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "\xFE ERROR: Config file name not specified on command line!\a\a\n"},
        {{"c:\\none.cfg"}, "\xFE ERROR: Unable to open file: C:\\NONE.CFG!\a\a\n"},
        {{"C:\\BAD.CFG"}, "\xFE Invalid BBS type SPITFIRE!\a\a\n"},
        {{"C:\\SHORT.CFG"}, "\xFE Error reading file: C:\\NODE1\\DOOR.SYS!\n\a\a"},
    };
    for (const Case& c : cases) {
        const ProgramRun result = run(c.args);
        EXPECT_EQ(result.exit_code, 1) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(DropfileToolTest, HelpAndUsage) {
    const ProgramRun help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: doorward-dropfile CONFIG\n", 0), 0u) << help.out;

    const ProgramRun two = run({"A.CFG", "B.CFG"});
    EXPECT_EQ(two.exit_code, 2);
    EXPECT_NE(two.err.find("usage: doorward-dropfile CONFIG"), std::string::npos);
}

}  // namespace
