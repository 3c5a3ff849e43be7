// doorward-data as a process: new trees, users and messages, read back as
// the door's data layer reads them, and every refusal leaving the tree as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/users.h"
#include "door/testing/process.h"
#include "pc/testing/fake_host.h"

namespace {

namespace fs = std::filesystem;

using door_testing::ProgramRun;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class DataTool : public ::testing::Test {
  protected:
    DataTool()
        : dir_(fs::temp_directory_path() / ("doorward-data-test-" + std::to_string(getpid()))) {
        fs::remove_all(dir_);
    }
    ~DataTool() override { fs::remove_all(dir_); }

    static ProgramRun run(const std::string& args) {
        const std::string tool = door_testing::built_program("tools", "doorward-data");
        return door_testing::run_command(door_testing::shell_quote(tool) + " " + args);
    }
    std::string tree() const { return door_testing::shell_quote(dir_.string()); }
    // Every file of the tree with its bytes.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        if (!fs::exists(dir_)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            if (entry.is_regular_file()) files[entry.path().string()] = slurp(entry.path());
        }
        return files;
    }
    fs::path dir_;
};

TEST_F(DataTool, HelpAndUsageErrors) {
    const ProgramRun help = run("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("adduser DIR --name NAME"), std::string::npos);
    EXPECT_EQ(run("new --help").exit_code, 0);
    struct Case {
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {"", "missing COMMAND"},
        {"remove " + tree(), "unknown command: remove"},
        {"new", "missing DIR"},
        {"new " + tree() + " --name X", "unknown option for this command: --name"},
        {"new " + tree() + " --conferences", "missing value of --conferences"},
        {"adduser " + tree(), "adduser needs --name NAME"},
        {"show " + tree(), "missing NAME"},
        {"messages " + tree(), "missing CONF"},
        {"show " + tree() + " A B", "unexpected argument: B"},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(DataTool, NewTreeHoldsWhatTheDoorOpens) {
    const ProgramRun r = run("new " + tree() + " --conferences 5 --sysop 'Sam Sysop'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir_ / "SYSDAT1.DAT"), 4096u);
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "MCONF.DAT"), 5u * 1024);
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "USERS.IDX"), 65521u * 65);
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "ALIAS.IDX"), 65521u * 65);
    for (const char* empty : {"FAREA.DAT", "USERS.DAT", "USERS.SPM", "USERS.SPF"}) {
        EXPECT_EQ(fs::file_size(dir_ / "MWORK" / empty), 0u) << empty;
    }
    // The door's start-up reads it as it is.
    pc::testing::TestMachine machine;
    setenv("DOORWARD_DRIVE_C", dir_.c_str(), 1);
    std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\");
    open_bbs_files();
    EXPECT_EQ(conference_count, 5);
    EXPECT_STREQ(sysdat1_dat.record.sysop, "Sam Sysop");
    EXPECT_STREQ(sysdat1_dat.record.board_name, "Unnamed BBS");
    EXPECT_EQ(sysdat1_dat.record.upper_level, 100);
    data_reset();
    unsetenv("DOORWARD_DRIVE_C");
}

TEST_F(DataTool, UsersAreFoundAsTheDoorFindsThem) {
    ASSERT_EQ(run("new " + tree() + " --conferences 2").exit_code, 0);
    const ProgramRun first = run("adduser " + tree() +
                                 " --name '  John Smith ' --alias Smitty --phone 555-1212"
                                 " --birthdate 01/02/70 --level 50");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "1\n");
    const ProgramRun second = run("adduser " + tree() + " --name=\"Jane Doe\"");
    EXPECT_EQ(second.out, "2\n");

    const ProgramRun by_name = run("show " + tree() + " 'JOHN SMITH'");
    ASSERT_EQ(by_name.exit_code, 0) << by_name.err;
    EXPECT_EQ(by_name.out,
              "record: 1\nfound_in: USERS.IDX\nname: John Smith\nphone_number: "
              "555-1212\nbirthdate: 01/02/70\n"
              "security: 50\nmessages_posted: 0\nuser_flags: 00 00 00 00 00 00 00 00 00 00\n");
    const ProgramRun by_alias = run("show " + tree() + " smitty");
    EXPECT_NE(by_alias.out.find("found_in: ALIAS.IDX\nname: John Smith\n"), std::string::npos)
        << by_alias.out;
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "USERS.SPM"),
              2u * 2 * 13);  // two users, two conferences

    // The index entries sit where the door's hash and probe look.
    pc::testing::TestMachine machine;
    setenv("DOORWARD_DRIVE_C", dir_.c_str(), 1);
    std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\");
    open_bbs_files();
    EXPECT_EQ(find_name(users_idx, "John Smith"), home_slot("John Smith"));
    EXPECT_EQ(find_user("Jane Doe"), 2);
    EXPECT_EQ(find_user("Smitty"), 1);
    data_reset();
    unsetenv("DOORWARD_DRIVE_C");
}

TEST_F(DataTool, RefusalsLeaveTheTreeAsItWas) {
    ASSERT_EQ(run("new " + tree()).exit_code, 0);
    ASSERT_EQ(run("adduser " + tree() + " --name 'John Smith' --alias Smitty").exit_code, 0);
    const auto before = snapshot();
    struct Case {
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {"new " + tree(), "already holds a TriBBS tree"},
        {"adduser " + tree() + " --name 'john smith'", "already a user's name or alias"},
        {"adduser " + tree() + " --name SMITTY", "already a user's name or alias"},
        {"adduser " + tree() + " --name Other --alias 'John Smith'",
         "already a user's name or alias"},
        {"adduser " + tree() + " --name '   '", "--name is empty"},
        {"adduser " + tree() + " --name " + std::string(61, 'n'), "longer than 60"},
        {"adduser " + tree() + " --name \"$(printf 'Tab\\tName')\"", "printable ASCII"},
        {"adduser " + tree() + " --name X --birthdate 13/01/70", "MM/DD/YY"},
        {"adduser " + tree() + " --name X --birthdate 1/2/70", "MM/DD/YY"},
        {"adduser " + tree() + " --name X --level 70000",
         "--level must be a number from 0 to 65535"},
        {"adduser " + tree() + " --name X --level 5x", "--level must be a number"},
        {"adduser " + tree() + " --name X --phone " + std::string(31, '5'), "--phone"},
        {"show " + tree() + " Nobody", "no user 'Nobody'"},
        {"messages " + tree() + " 2", "CONF must be a number from 1 to 1"},
        {"messages " + tree() + " x", "CONF must be a number"},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_EQ(snapshot(), before);

    const fs::path not_a_tree = dir_ / "empty";
    fs::create_directories(not_a_tree);
    const ProgramRun r =
        run("adduser " + door_testing::shell_quote(not_a_tree.string()) + " --name X");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("holds no TriBBS tree: SYSDAT1.DAT is missing"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(not_a_tree));
}

TEST_F(DataTool, MessagesShowsHeadersAndTexts) {
    ASSERT_EQ(run("new " + tree() + " --sysop 'Joe Sysop'").exit_code, 0);
    ASSERT_EQ(run("adduser " + tree() + " --name 'John Smith'").exit_code, 0);
    EXPECT_EQ(run("messages " + tree() + " 1").out, "conference 1 has no messages\n");
    {
        pc::testing::TestMachine machine;
        setenv("DOORWARD_DRIVE_C", dir_.c_str(), 1);
        std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\");
        open_bbs_files();
        post_conference_hook = [] { return int16_t{1}; };
        const char alert[] = "Caller failed.\r\nPhone: 555\r\n";
        post_message(alert, sizeof alert, "Joe Sysop", "John Smith", "Login Validation Failure!");
        data_reset();
        unsetenv("DOORWARD_DRIVE_C");
    }
    const ProgramRun r = run("messages " + tree() + " 1");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    char hashes[64];
    std::snprintf(hashes, sizeof hashes, "from_hash: %d\nto_hash: %d\n", name_hash("John Smith"),
                  name_hash("Joe Sysop"));
    EXPECT_EQ(
        r.out,
        std::string("header: 1\nmessage_number: 1\nfrom_name: John Smith\nto_name: Joe Sysop\n"
                    "subject: Login Validation Failure!\nposted_at: 06/15/94 12:00\n"
                    "text_offset: 0\ntext_length: 29\n") +
            hashes +
            "msg_flags: 04 00 00 00 00 00 00 00 00 00\ntext:\n  Caller failed.\n  Phone: 555\n");
    EXPECT_NE(run("show " + tree() + " 'john smith'").out.find("messages_posted: 1\n"),
              std::string::npos);
}

}  // namespace
