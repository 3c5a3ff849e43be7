// doorward-data as a process: new trees, users and messages, read back as
// the door's data layer reads them, and every refusal leaving the tree as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/strikes.h"
#include "bbsdata/users.h"
#include "door/testing/process.h"
#include "door/testing/screen_picture.h"
#include "door/testing/text_fields.h"
#include "pc/testing/fake_host.h"
#include "pc/text.h"

namespace {

namespace fs = std::filesystem;

using door_testing::ProgramRun;

// The string is sized from the file first and then filled in one read, in binary so that no byte
// is changed. file_size throws when the file is missing, which fails the test that asked.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(fs::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string data_tool() {
    return door_testing::built_program("tools", "doorward-data");
}

// Each file's size and bytes, and its modification time when asked for:
// what a refused command must leave exactly as it was, and a command that
// only reads must not even touch.
using TreeSnapshot = std::map<std::string, std::tuple<uintmax_t, size_t, int64_t>>;

// Gives a test a folder of its own and runs the tool on it as a separate process. The folder is
// not created here, so a test can see whether a command made it. Where a test reads the tree back
// itself, it does so in this process through the data layer's globals, with bbs_dir pointed at a
// test drive, and must end with data_reset so that the next test starts afresh.
class DataTool : public ::testing::Test {
  protected:
    // The process number keeps test programs that run side by side apart. Tests within one process
    // share the path, so what an earlier one left is removed first.
    DataTool()
        : dir_(fs::temp_directory_path() / ("doorward-data-test-" + std::to_string(getpid()))) {
        fs::remove_all(dir_);
    }
    ~DataTool() override {
        // A test may have taken write permission away, and without it a user other than root could
        // not delete the folder's contents. The capital X gives search permission back to folders
        // without making plain files executable.
        if (fs::exists(dir_)) (void)door_testing::run_shell("chmod -R u+rwX " + tree());
        fs::remove_all(dir_);
    }

    // The line is read by a shell, so a test can pass quoted names or a $(printf ...) that makes
    // control bytes. Whatever must reach the tool as one argument has to be quoted by the caller.
    static ProgramRun run(const std::string& args) {
        return door_testing::run_command(door_testing::shell_quote(data_tool()) + " " + args);
    }
    // Quoted for a command line. in_tree gives the plain path instead, for file calls and for
    // comparing with messages; mixing the two up would put quote marks into a file name.
    std::string tree() const { return door_testing::shell_quote(dir_.string()); }
    std::string in_tree(const std::string& relative) const { return (dir_ / relative).string(); }
    // Files are keyed by full path, so one that was added, removed or renamed makes two snapshots
    // differ just as changed bytes do. A folder that does not exist gives an empty map.
    TreeSnapshot snapshot(bool with_mtimes = false) const {
        TreeSnapshot files;
        if (!fs::exists(dir_)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            // Folders have no entry of their own: an empty one that appeared would go unseen here,
            // which is why some tests also ask fs::is_empty.
            if (!entry.is_regular_file()) continue;
            struct stat info {};
            stat(entry.path().c_str(), &info);
            // Whole nanoseconds, so that a rewrite within the same second still shows where the
            // file system keeps times that finely.
            const int64_t mtime_ns =
                int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
            files[entry.path().string()] = {entry.file_size(),
                                            std::hash<std::string>{}(slurp(entry.path())),
                                            with_mtimes ? mtime_ns : 0};
        }
        return files;
    }
    // Names are "User 1", "User 2" and so on, and in a fresh tree the records get the same
    // numbers. A failed ASSERT leaves this helper but not the test that called it.
    void add_users(int count, const std::string& prefix = "User") {
        for (int i = 1; i <= count; ++i) {
            ASSERT_EQ(
                run("adduser " + tree() + " --name '" + prefix + " " + std::to_string(i) + "'")
                    .exit_code,
                0);
        }
    }
    // The door posts a message to the sysop from John Smith into conference 1.
    void post_alert() {
        // The tree becomes drive C: of a machine simulated in this process, so the message is
        // written by the data layer itself and not by the tool under test.
        pc::testing::TestMachine machine(pc::testing::drive_c_on(dir_));
        std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\");
        open_bbs_files();
        post_conference_hook = [] { return int16_t{1}; };
        // The array's size counts the closing zero byte: 14 + 2 + 10 + 2 characters and the zero
        // make the 29 that MessagesShowsHeadersAndTexts expects as text_length.
        const char alert[] = "Caller failed.\r\nPhone: 555\r\n";
        post_message(alert, sizeof alert, "Joe Sysop", "John Smith", "Login Validation Failure!");
        // The hook and the open files are globals, so both are put back before the tool or another
        // test works on the tree.
        post_conference_hook = nullptr;
        data_reset();
    }
    fs::path dir_;
};

// Runs the tool with each argument line as a process of its own, all at the
// same moment: each waits on a pipe whose writing end the test closes once
// every process is started.
std::vector<ProgramRun> run_at_once(const std::vector<std::string>& arg_lines) {
    // The processes inherit the reading end by its number and block on it. Nothing is ever written
    // to the pipe; closing the writing end is the signal.
    int gate[2];
    // No pipe gives no runs, and the callers then fail on their counts of successful runs.
    if (pipe(gate) != 0) return {};
    // Without this the started shells would hold copies of the writing end, and closing it here
    // would not bring the end of file they wait for.
    fcntl(gate[1], F_SETFD, FD_CLOEXEC);
    // Sized before any thread starts, so each thread fills an element of its own and the vector
    // does not move under the others.
    std::vector<ProgramRun> runs(arg_lines.size());
    std::atomic<size_t> started{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < arg_lines.size(); ++i) {
        // The index is copied because the loop goes on changing its own; the rest is shared by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            ++started;
            // At the real clock rate: each tool waits its minute for the
            // locks the others hold, and they work in real time.
            runs[i] = door_testing::run_command(
                "read go <&" + std::to_string(gate[0]) + "; exec env DOORWARD_TEST_CLOCK_RATE=1 " +
                    door_testing::shell_quote(data_tool()) + " " + arg_lines[i],
                std::chrono::seconds(120));
        });
    }
    while (started < arg_lines.size()) std::this_thread::yield();
    // The counter says that the threads have begun, not that their shells have, so this pause
    // gives the shells time to get to the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every shell is at its read
    // Each waiting read now meets the end of file and fails, and the ';' after it lets the shell
    // go on to the tool all the same.
    close(gate[1]);
    for (std::thread& thread : threads) thread.join();
    // Closed after the joins, since a shell started late would still need to inherit it.
    close(gate[0]);
    return runs;
}

// Mistakes in the command line exit with 2 and name the mistake, as against 1 for a refused tree
// or value. The folder does not exist during the whole test, so a command that looked at the tree
// before its arguments would give the wrong code.
TEST_F(DataTool, HelpAndUsageErrors) {
    const ProgramRun help = run("--help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("adduser DIR --name NAME"), std::string::npos);
    EXPECT_EQ(run("new --help").exit_code, 0);
    struct Case {
        std::string args;
        const char* message;
    };
    // The case of --clear without NAME is refused by command_strikes itself, not by the table, and
    // before it opens the tree. The cases with printf put escape bytes into an argument and expect
    // them back as visible text such as \x1B.
    const Case cases[] = {
        {"", "missing COMMAND"},
        {"remove " + tree(), "unknown command: remove"},
        {"new", "missing DIR"},
        {"new " + tree() + " --name X", "unknown option for this command: --name"},
        {"new " + tree() + " --conferences", "missing value of --conferences"},
        {"adduser " + tree(), "adduser needs --name NAME"},
        {"show " + tree(), "missing NAME"},
        {"messages " + tree(), "missing CONF"},
        {"strikes " + tree(), "missing FILE"},
        {"strikes " + tree() + " S.DAT --clear", "--clear needs NAME"},
        {"strikes " + tree() + " S.DAT A B", "unexpected argument: B"},
        {"otp " + tree(), "missing FILE"},
        {"otp " + tree() + " users.otp", "missing NAME"},
        {"otp " + tree() + " users.otp A --remove=yes",
         "unknown option for this command: --remove=yes"},
        {"otp " + tree() + " users.otp A B", "unexpected argument: B"},
        {"show " + tree() + " A B", "unexpected argument: B"},
        {"show " + tree() + " A \"$(printf '\\033]2;x\\007')\"",
         "unexpected argument: \\x1B]2;x\\x07"},
        {"new " + tree() + " \"$(printf -- '--\\033[2J')\"",
         "unknown option for this command: --\\x1B[2J"},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        // A raw escape byte in the message would be obeyed by the terminal of whoever reads it.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.args;
    }
    // Several of the lines begin with new, and none of them may have got as far as making the
    // folder.
    EXPECT_FALSE(fs::exists(dir_));
}

// Checks the sizes on disk first and then opens the tree with the data layer, so that both the
// layout and the default values are covered.
TEST_F(DataTool, NewTreeHoldsWhatTheDoorOpens) {
    const ProgramRun r = run("new " + tree() + " --conferences 5 --sysop 'Sam Sysop'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir_ / "SYSDAT1.DAT"), 4096u);
    // A conference takes 1024 bytes, so five make 5120.
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "MCONF.DAT"), 5u * 1024);
    // An index is written at full size from the start: 65,521 slots of 65 bytes are 4,258,865
    // bytes, although no name is in it yet.
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "USERS.IDX"), 65521u * 65);
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "ALIAS.IDX"), 65521u * 65);
    for (const char* empty : {"FAREA.DAT", "USERS.DAT", "USERS.SPM", "USERS.SPF"}) {
        EXPECT_EQ(fs::file_size(dir_ / "MWORK" / empty), 0u) << empty;
    }
    // The door's start-up reads it as it is.
    pc::testing::TestMachine machine(pc::testing::drive_c_on(dir_));
    std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\");
    open_bbs_files();
    // The data layer takes the count from MCONF.DAT, so this shows that the five records are read
    // as conferences and not merely that the file is long enough.
    EXPECT_EQ(conference_count, 5);
    EXPECT_STREQ(sysdat1_dat.record.sysop, "Sam Sysop");
    EXPECT_STREQ(sysdat1_dat.record.board_name, "Unnamed BBS");
    EXPECT_EQ(sysdat1_dat.record.upper_level, 100);
    data_reset();
}

// Adds two users with the tool, then looks them up twice: through show, and through the data
// layer's own lookup, which has to find them without the tool's help.
TEST_F(DataTool, UsersAreFoundAsTheDoorFindsThem) {
    ASSERT_EQ(run("new " + tree() + " --conferences 2").exit_code, 0);
    // The blanks around the name are there on purpose: it has to be stored as 'John Smith', or the
    // lookups below would miss it.
    const ProgramRun first = run("adduser " + tree() +
                                 " --name '  John Smith ' --alias Smitty --phone 555-1212"
                                 " --birthdate 01/02/70 --level 50");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "1\n");
    // The other way to write an option, --key=VALUE in one argument.
    const ProgramRun second = run("adduser " + tree() + " --name=\"Jane Doe\"");
    EXPECT_EQ(second.out, "2\n");

    // Capitals are turned into 'John Smith' before the lookup, so the letter case typed makes no
    // difference.
    const ProgramRun by_name = run("show " + tree() + " 'JOHN SMITH'");
    ASSERT_EQ(by_name.exit_code, 0) << by_name.err;
    EXPECT_EQ(by_name.out,
              "record: 1\nfound_in: USERS.IDX\nname: John Smith\nphone_number: "
              "555-1212\nbirthdate: 01/02/70\n"
              "security: 50\nmessages_posted: 0\nuser_flags: 00 00 00 00 00 00 00 00 00 00\n");
    // An alias leads to the same record, and the name shown is the user's, not the alias. found_in
    // is what tells the two lookups apart.
    const ProgramRun by_alias = run("show " + tree() + " smitty");
    EXPECT_NE(by_alias.out.find("found_in: ALIAS.IDX\nname: John Smith\n"), std::string::npos)
        << by_alias.out;
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "USERS.SPM"),
              2u * 2 * 13);  // two users, two conferences

    // The index entries sit where the door's hash and probe look.
    pc::testing::TestMachine machine(pc::testing::drive_c_on(dir_));
    std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\");
    open_bbs_files();
    // The first name added to an empty index meets no other entry, so it must lie in its home slot
    // itself and not in one reached by probing.
    EXPECT_EQ(find_name(users_idx, "John Smith"), home_slot("John Smith"));
    EXPECT_EQ(find_user("Jane Doe"), 2);
    EXPECT_EQ(find_user("Smitty"), 1);
    data_reset();
}

// Values and names the tool cannot accept exit with 1 and a reason. The user and alias added first
// are there to be collided with.
TEST_F(DataTool, RefusalsLeaveTheTreeAsItWas) {
    ASSERT_EQ(run("new " + tree()).exit_code, 0);
    ASSERT_EQ(run("adduser " + tree() + " --name 'John Smith' --alias Smitty").exit_code, 0);
    // Taken once, before the cases; as none of them may change anything, one comparison after the
    // loop covers them together.
    const auto before = snapshot();
    struct Case {
        std::string args;
        const char* message;
    };
    // The limits are tried just past their edge: 61 characters where 60 are allowed for a name, 31
    // for a phone number, conference 2 in a tree of one. 'john smith' and SMITTY collide because
    // names are normalised first, and an alias may not repeat another user's name either.
    const Case cases[] = {
        {"new " + tree(), "already holds a TriBBS tree"},
        {"adduser " + tree() + " --name 'john smith'", "already a user's name or alias"},
        {"adduser " + tree() + " --name SMITTY", "already a user's name or alias"},
        {"adduser " + tree() + " --name Other --alias 'John Smith'",
         "already a user's name or alias"},
        {"adduser " + tree() + " --name '   '", "--name is empty"},
        {"adduser " + tree() + " --name " + std::string(61, 'n'), "longer than 60"},
        {"adduser " + tree() + " --name \"$(printf 'Tab\\tName')\"", "printable ASCII"},
        {"adduser " + tree() + " --name X --birthdate 13/01/70",
         "birthdate 13/01/70 has no month 13"},
        {"adduser " + tree() + " --name X --birthdate 00/01/70", "has no month 0"},
        {"adduser " + tree() + " --name X --birthdate 1/2/70", "MM/DD/YY"},
        {"adduser " + tree() + " --name X --birthdate 02/30/99",
         "02/30/99 does not exist: 02/99 has 28 days"},
        {"adduser " + tree() + " --name X --birthdate 04/31/99",
         "04/31/99 does not exist: 04/99 has 30 days"},
        {"adduser " + tree() + " --name X --birthdate 02/29/99",
         "02/29/99 does not exist: 02/99 has 28 days"},
        {"adduser " + tree() + " --name X --birthdate 02/30/00",
         "02/30/00 does not exist: 02/00 has 29 days"},
        {"adduser " + tree() + " --name X --birthdate 01/00/70", "01/00/70 does not exist"},
        // Outside text comes back with its control bytes shown, never sent to the terminal.
        {"adduser " + tree() + " --name \"$(printf 'A\\033]0;owned\\007')\"",
         "printable ASCII characters only, not 'A\\x1B]0;owned\\x07'"},
        {"show " + tree() + " \"$(printf '\\033[2J')\"", "no user '\\x1B[2"},
        {"adduser " + tree() + " --name X --level \"$(printf '\\033[2J')\"", "not '\\x1B[2J'"},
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
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.args;
    }
    EXPECT_EQ(snapshot(), before);

    // Made after the comparison above, so it does not disturb it. The data layer creates files it
    // does not find, so a folder that is no tree has to be refused before it is opened.
    const fs::path not_a_tree = dir_ / "empty";
    fs::create_directories(not_a_tree);
    const ProgramRun r =
        run("adduser " + door_testing::shell_quote(not_a_tree.string()) + " --name X");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("holds no TriBBS tree: SYSDAT1.DAT is missing"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(not_a_tree));
}

// The tool as a user the file permissions hold: nobody when the tests run
// as root (whom they do not stop), else the test's own user. Bounded well
// below the minute an open would be retried for.
ProgramRun run_unprivileged(const std::string& args) {
    // Group and extra groups are dropped along with the user number; a group kept from root could
    // still open files the test has closed off.
    const std::string as =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    return door_testing::run_command(as + door_testing::shell_quote(data_tool()) + " " + args,
                                     std::chrono::seconds(10));
}

// Proves reading without writing in two ways: the commands work on a tree whose files and folders
// refuse writes, and no file's modification time moves.
TEST_F(DataTool, ShowAndMessagesOnlyRead) {
    // Root is not held by file permissions, so without setpriv to change the user the test would
    // prove nothing.
    if (geteuid() == 0 && door_testing::run_shell("setpriv --version").first != 0) {
        GTEST_SKIP() << "setpriv is needed to run the tool as a user the permissions hold";
    }
    ASSERT_EQ(run("new " + tree()).exit_code, 0);
    ASSERT_EQ(run("adduser " + tree() + " --name 'John Smith'").exit_code, 0);
    // Has to come before the chmod, as posting writes to the tree. It gives messages a text to
    // show.
    post_alert();
    // A tree no write can reach: any open for writing would be refused.
    ASSERT_EQ(door_testing::run_shell("chmod -R a-w " + tree()).first, 0);
    const auto before = snapshot(true);
    const ProgramRun show = run_unprivileged("show " + tree() + " 'john smith'");
    EXPECT_EQ(show.exit_code, 0) << show.err;
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // output begins with these lines.
    EXPECT_EQ(show.out.rfind("record: 1\nfound_in: USERS.IDX\nname: John Smith\n", 0), 0u)
        << show.out;
    const ProgramRun messages = run_unprivileged("messages " + tree() + " 1");
    EXPECT_EQ(messages.exit_code, 0) << messages.err;
    EXPECT_NE(messages.out.find("text:\n  Caller failed.\n  Phone: 555\n"), std::string::npos)
        << messages.out;
    EXPECT_EQ(snapshot(true), before);

    // The same tree refuses a command that writes. require_tree goes through kTreeFiles in order,
    // and SYSDAT1.DAT is the first there, so that is the file named.
    const ProgramRun adduser = run_unprivileged("adduser " + tree() + " --name 'Jane Doe'");
    EXPECT_EQ(adduser.exit_code, 1);
    EXPECT_NE(adduser.err.find("cannot write " + in_tree("SYSDAT1.DAT") + ": Permission denied"),
              std::string::npos)
        << adduser.err;

    // A file the tool may not read is refused at once, by the path given.
    struct Case {
        const char* file;
        std::string args;
    };
    // M0001.TXT is not among kTreeFiles, so it passes the check at the start and is refused when
    // messages comes to read it; the others are stopped by require_tree.
    const Case cases[] = {
        {"SYSDAT1.DAT", "show " + tree() + " 'john smith'"},
        {"SYSDAT1.DAT", "messages " + tree() + " 1"},
        {"MWORK/USERS.IDX", "show " + tree() + " 'john smith'"},
        {"MWORK/M0001.TXT", "messages " + tree() + " 1"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir_ / c.file;
        const fs::perms was = fs::status(file).permissions();
        fs::permissions(file, fs::perms::none);
        const ProgramRun r = run_unprivileged(c.args);
        // Put back before the checks, so that a failed one does not leave the file closed for the
        // next case or for the last snapshot.
        fs::permissions(file, was);
        EXPECT_FALSE(r.timed_out) << c.args;
        EXPECT_EQ(r.exit_code, 1) << c.args;
        EXPECT_NE(r.err.find(in_tree(c.file)), std::string::npos) << c.args << ": " << r.err;
        // The tree's private drive letter must not show in a message; the user gave a folder and
        // gets that folder back.
        EXPECT_EQ(r.err.find("Z:"), std::string::npos) << r.err;
    }
    // Changing permissions leaves size, bytes and modification time alone, so the loop above does
    // not disturb the comparison.
    EXPECT_EQ(snapshot(true), before);
}

TEST_F(DataTool, MessagesShowsHeadersAndTexts) {
    ASSERT_EQ(run("new " + tree() + " --sysop 'Joe Sysop'").exit_code, 0);
    ASSERT_EQ(run("adduser " + tree() + " --name 'John Smith'").exit_code, 0);
    // An empty conference is an answer and not an error, so it is said on the normal output.
    EXPECT_EQ(run("messages " + tree() + " 1").out, "conference 1 has no messages\n");
    post_alert();
    const ProgramRun r = run("messages " + tree() + " 1");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    char hashes[64];
    // The expected hashes come from the data layer's own name_hash, so the test checks which names
    // were hashed without writing the numbers down.
    std::snprintf(hashes, sizeof hashes, "from_hash: %d\nto_hash: %d\n", name_hash("John Smith"),
                  name_hash("Joe Sysop"));
    EXPECT_EQ(
        r.out,
        std::string("header: 1\nmessage_number: 1\nfrom_name: John Smith\nto_name: Joe Sysop\n"
                    "subject: Login Validation Failure!\nposted_at: 06/15/94 12:00\n"
                    "text_offset: 0\ntext_length: 29\n") +
            hashes +
            "msg_flags: 04 00 00 00 00 00 00 00 00 00\ntext:\n  Caller failed.\n  Phone: 555\n");
    // Posting also counted the message in the sender's user record, and show reads that count from
    // USERS.DAT.
    EXPECT_NE(run("show " + tree() + " 'john smith'").out.find("messages_posted: 1\n"),
              std::string::npos);
}

// The accepting side of the birthdate checks: last days of months, and 29 February in the years 00
// and 96. RefusalsLeaveTheTreeAsItWas has the days just past them.
TEST_F(DataTool, LeapDaysAreDaysInLeapYearsOnly) {
    ASSERT_EQ(run("new " + tree()).exit_code, 0);
    for (const char* date : {"02/29/00", "02/29/96", "02/28/99", "12/31/99", "04/30/99"}) {
        // Year and month make each name different, as a name can be added once: 02/29/96 gives
        // 'Born 9602' and 02/28/99 gives 'Born 9902'.
        const std::string name = std::string("Born ") + date[6] + date[7] + date[0] + date[1];
        const ProgramRun added =
            run("adduser " + tree() + " --name '" + name + "' --birthdate " + date);
        ASSERT_EQ(added.exit_code, 0) << date << ": " << added.err;
        EXPECT_NE(run("show " + tree() + " '" + name + "'")
                      .out.find(std::string("birthdate: ") + date + "\n"),
                  std::string::npos)
            << date;
    }
}

// Everything the tree says about its users agrees: every name once, in
// USERS.IDX, at its own record, and USERS.DAT and USERS.SPM holding exactly
// the users added.
void expect_users(const fs::path& dir, const std::vector<std::string>& names, int conferences) {
    // Opens the tree afresh in this process, after the tool's processes have ended, so what is
    // checked is what they left on disk.
    pc::testing::TestMachine machine(pc::testing::drive_c_on(dir));
    std::snprintf(bbs_dir, sizeof bbs_dir, "%s", "C:\\");
    open_bbs_files();
    const auto users = static_cast<int32_t>(names.size());
    EXPECT_EQ(users_dat.record_count(), users);
    // A user has one record in each conference: 20 users in 3 conferences make 60.
    EXPECT_EQ(users_spm.record_count(), users * conferences);
    // A set, so two names that lead to the same record leave it smaller than the list of names.
    std::set<int32_t> records;
    for (const std::string& name : names) {
        const int32_t user = find_user(name.c_str());
        // An ASSERT, because reading a record outside the file makes no sense once the lookup has
        // failed.
        ASSERT_GE(user, 1) << name;
        ASSERT_LE(user, users) << name;
        records.insert(user);
        users_dat.read_record(user);
        EXPECT_STREQ(users_dat.record.name, name.c_str());
    }
    EXPECT_EQ(records.size(), names.size());
    data_reset();
    // The lookups above would not notice an entry too many, such as one left behind by a refused
    // run. Going through the raw slots does: a slot whose first byte is not zero holds a name.
    const std::string index = slurp(dir / "MWORK" / "USERS.IDX");
    int entries = 0;
    for (size_t slot = 0; slot < index.size(); slot += sizeof(USERSINDEX))
        entries += index[slot] != '\0' ? 1 : 0;
    EXPECT_EQ(entries, users);
}

// Twenty processes each append a user at the same moment. If two of them took the same record
// number, or one wrote over another's index entry, a number or a name would be missing below.
TEST_F(DataTool, AddusersAtOnceTakeARecordEach) {
    ASSERT_EQ(run("new " + tree() + " --conferences 3").exit_code, 0);
    std::vector<std::string> names;
    std::vector<std::string> commands;
    for (int i = 1; i <= 20; ++i) {
        names.push_back("Racer Number" + std::to_string(i));
        commands.push_back("adduser " + tree() + " --name '" + names.back() + "'");
    }
    const std::vector<ProgramRun> runs = run_at_once(commands);
    std::set<std::string> numbers;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].exit_code, 0) << names[i] << ": " << runs[i].err;
        // Kept with its line break, so that in the comparison below record 1 is not taken for the
        // start of record 11.
        numbers.insert(runs[i].out);
        // What adduser printed is the record show finds for the name.
        EXPECT_EQ(
            run("show " + tree() + " '" + names[i] + "'").out.rfind("record: " + runs[i].out, 0),
            0u)
            << names[i];
    }
    // Twenty different outputs mean that no record number was given out twice.
    EXPECT_EQ(numbers.size(), 20u);
    expect_users(dir_, names, 3);
}

// The check for a name already there and the adding of it must act as one step: with the same name
// twenty times, one process succeeds and the others have to see its entry.
TEST_F(DataTool, OneNameAddedAtOnceIsAddedOnce) {
    ASSERT_EQ(run("new " + tree()).exit_code, 0);
    const std::vector<ProgramRun> runs =
        run_at_once(std::vector<std::string>(20, "adduser " + tree() + " --name 'Same Racer'"));
    int added = 0;
    for (const ProgramRun& r : runs) {
        if (r.exit_code == 0) {
            ++added;
            // The tree was empty, so whichever process came first got record 1.
            EXPECT_EQ(r.out, "1\n");
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("'Same Racer' is already a user's name or alias"),
                      std::string::npos)
                << r.err;
        }
    }
    EXPECT_EQ(added, 1);
    // The losers may not have left a record or an index entry behind, which the counts in
    // expect_users would show.
    expect_users(dir_, {"Same Racer"}, 1);
}

// The folder does not exist when the eight start, so making it is part of the race too. One makes
// the tree and seven must recognise it as a tree already there.
TEST_F(DataTool, OneNewTreeOfEightAtOnce) {
    const std::vector<ProgramRun> runs =
        run_at_once(std::vector<std::string>(8, "new " + tree() + " --conferences 2"));
    int made = 0;
    for (const ProgramRun& r : runs) {
        if (r.exit_code == 0) {
            ++made;
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("already holds a TriBBS tree"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(made, 1);
    // Full sizes show that no loser, in stepping back, removed or shortened the winner's files.
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "MCONF.DAT"), 2u * 1024);
    EXPECT_EQ(fs::file_size(dir_ / "MWORK" / "USERS.IDX"), 65521u * 65);
    ASSERT_EQ(run("adduser " + tree() + " --name 'First User'").out, "1\n");
    expect_users(dir_, {"First User"}, 2);
}

// Cuts a file, or lengthens it with zero bytes; the tests below use it both to damage a file and
// to make a large one quickly.
void resize(const fs::path& path, uintmax_t size) {
    fs::resize_file(path, size);
}

// adduser checks how the files fit together before it writes. Each case spoils one thing in a good
// tree of two users and expects the file, the fault and its numbers in the message.
TEST_F(DataTool, DamagedTreesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& mwork)> damage;
        std::string file;
        std::string message;
    };
    // The numbers follow from the record sizes: 2 * 1024 + 100 is 2148 bytes, 100 slots of 65 are
    // 6500, and one slot too many makes 4,258,865 + 65 = 4,258,930. With USERS.DAT cut to 1024
    // bytes one record is left, while Jane Doe's index entry still says 2.
    const Case cases[] = {
        {"USERS.DAT cut", [](const fs::path& m) { resize(m / "USERS.DAT", 2 * 1024 + 100); },
         "USERS.DAT", "is damaged: its 2148 bytes are not a whole number of 1024-byte records"},
        {"USERS.SPM cut", [](const fs::path& m) { resize(m / "USERS.SPM", 20); }, "USERS.SPM",
         "is damaged: its 20 bytes are not a whole number of 13-byte records"},
        // The user Jane Doe was record 2.
        {"USERS.DAT a record short", [](const fs::path& m) { resize(m / "USERS.DAT", 1024); },
         "USERS.IDX",
         "is damaged: slot " + std::to_string(home_slot("Jane Doe")) +
             " ('Jane Doe') names record 2, not one of the 1 record of USERS.DAT"},
        {"ALIAS.IDX naming record 0",
         [](const fs::path& m) {
             // Just the name is filled in, so the entry's record number is the zero that the
             // expected message speaks of; record numbers start at 1.
             USERSINDEX entry;
             pc::copy_text(entry.index_name, "Ghost");
             // Opened for reading as well as writing, since writing alone would empty the file.
             // Slots count from 1, so slot n starts at (n - 1) * 65.
             std::fstream(m / "ALIAS.IDX", std::ios::in | std::ios::out | std::ios::binary)
                 .seekp((home_slot("Ghost") - 1) * 65)
                 .write(reinterpret_cast<const char*>(&entry), sizeof entry);
         },
         "ALIAS.IDX",
         "is damaged: slot " + std::to_string(home_slot("Ghost")) +
             " ('Ghost') names record 0, not one of the 2 "
             "records of USERS.DAT"},
        {"USERS.IDX short", [](const fs::path& m) { resize(m / "USERS.IDX", 65 * 100); },
         "USERS.IDX",
         "is damaged: it holds 6500 bytes, not the 4258865 of 65521 slots of 65 bytes"},
        {"ALIAS.IDX long", [](const fs::path& m) { resize(m / "ALIAS.IDX", 65521 * 65 + 65); },
         "ALIAS.IDX", "is damaged: it holds 4258930 bytes"},
        {"MCONF.DAT empty", [](const fs::path& m) { resize(m / "MCONF.DAT", 0); }, "MCONF.DAT",
         "holds no conference, and a user needs a USERS.SPM record in each"},
    };
    for (const Case& c : cases) {
        // Built anew each time, so one case's damage does not reach the next.
        fs::remove_all(dir_);
        ASSERT_EQ(run("new " + tree()).exit_code, 0);
        ASSERT_EQ(run("adduser " + tree() + " --name 'John Smith'").exit_code, 0);
        ASSERT_EQ(run("adduser " + tree() + " --name 'Jane Doe'").exit_code, 0);
        c.damage(dir_ / "MWORK");
        // Taken after the damage: the tool has to leave a damaged file as it found it, not mend
        // it.
        const auto before = snapshot();
        const ProgramRun r = run("adduser " + tree() + " --name 'New User'");
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_NE(r.err.find(in_tree("MWORK/" + c.file) + " " + c.message), std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
}

// Something other than a file where a data file belongs is told at once,
// with the host's reason; a FIFO would otherwise hold the tool in open().
TEST_F(DataTool, ShowAndMessagesTellAFifoOrFolderAtOnce) {
    const struct {
        const char* what;
        std::function<void(const fs::path& users)> replace;
        const char* reason;
    } cases[] = {
        {"a FIFO", [](const fs::path& u) { ASSERT_EQ(mkfifo(u.c_str(), 0644), 0); },
         "not a regular file"},
        {"a folder", [](const fs::path& u) { fs::create_directory(u); }, "is a directory"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        ASSERT_EQ(run("new " + tree()).exit_code, 0);
        // The name has to be free before a FIFO or a folder can take it. Either one exists and can
        // be read, so the check of the tree's files lets it pass and the refusal comes from
        // opening it.
        fs::remove(dir_ / "MWORK" / "USERS.DAT");
        c.replace(dir_ / "MWORK" / "USERS.DAT");
        for (const std::string& command :
             {"show " + tree() + " Jane", "messages " + tree() + " 1"}) {
            // Measured on a clock that does not jump when the system time is set, so the
            // five-second bound is about the command alone.
            const auto start = std::chrono::steady_clock::now();
            const ProgramRun r = run(command);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
            EXPECT_EQ(r.exit_code, 1) << c.what << ": " << command;
            // This is the data layer's own message, passed on by report_data_error with the drive
            // turned back into the folder given.
            EXPECT_NE(r.err.find(std::string("Unable to open: ") + c.reason + ": " +
                                 in_tree("MWORK/USERS.DAT")),
                      std::string::npos)
                << c.what << ": " << r.err;
        }
    }
}

// Both limits must be noticed from the counts, before anything is written, so the message ends in
// "nothing changed" and no undo is needed.
TEST_F(DataTool, LimitsAreCheckedBeforeTheFirstWrite) {
    struct Case {
        int conferences;
        uintmax_t users;
        std::string message;
    };
    // 16,520 users need 16,520 * 9999 * 13 = 2,147,385,240 bytes of USERS.SPM, still below
    // 2,147,483,647; one more adds 129,987 and passes it. In the second case 65,535 is the largest
    // number that fits in 16 bits.
    const Case cases[] = {
        // 16,521 users in 9999 conferences need 2,147,515,467 bytes of USERS.SPM.
        {9999, 16520,
         in_tree("MWORK/USERS.SPM") + " would pass 2 GiB with user 16521 in 9999 conferences"},
        {1, 65535, "USERS.DAT holds 65535 users, the most the indexes can number"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        ASSERT_EQ(
            run("new " + tree() + " --conferences " + std::to_string(c.conferences)).exit_code, 0);
        // Lengthening the file stands in for adding thousands of users one by one; adduser takes
        // the number of users from the file's length.
        resize(dir_ / "MWORK" / "USERS.DAT", c.users * 1024);  // records of no name
        const auto before = snapshot();
        const ProgramRun r = run("adduser " + tree() + " --name 'One Too Many'");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message + "; nothing changed"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(), before);
    }
}

// The soft file-size limit of this process, and so of the programs it
// starts, while it lives.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The hard limit is kept as it was, because a process without privileges can lower it but
        // not raise it again, and then the old soft limit might be out of reach.
        const rlimit limited{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Runs at the end of the enclosing block, also when an ASSERT leaves it early, so later tests
    // are not held by the limit.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    // A copy would put the limit back a second time, at a moment nobody expects.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
};

// A name whose home slot in an index starts below `below` bytes, or at or
// above `at_least` bytes.
std::string name_with_slot(const std::string& prefix, int64_t at_least, int64_t below) {
    // Has no end of its own: it counts on some number giving a name whose slot lies in the range,
    // so a caller must ask for a range that can be hit.
    for (int i = 1;; ++i) {
        const std::string name = prefix + " " + std::to_string(i);
        const int64_t offset = int64_t{home_slot(name.c_str()) - 1} * 65;
        // The entry must lie in the range whole, so its last byte counts too: for a bound of
        // 14,300 it may start at 14,235 at the latest.
        if (offset >= at_least && offset + 65 <= below) return name;
    }
}

// Stops adduser in turn at each of the four files it writes and expects the writes made before
// that to be taken back.
TEST_F(DataTool, AFailedWriteLeavesTheTreeAsItWas) {
    // Ten users in 100 conferences: USERS.DAT ends at 10,240 bytes and grows
    // to 11,264; USERS.SPM ends at 13,000 and grows to 14,300. Every write at
    // or past the limit fails (the tool ignores SIGXFSZ), so each limit below
    // stops adduser at a later write.
    ASSERT_EQ(run("new " + tree() + " --conferences 100").exit_code, 0);
    add_users(10);
    // Above what USERS.DAT and USERS.SPM grow to, so under this limit both are written and an
    // index is the first to fail.
    constexpr int64_t kLimit = 20'000;
    // The limit is about the place written, not the file's length, so an index of over four
    // million bytes still takes an entry this near its start.
    const std::string low_name = name_with_slot("Low", 0, 14'300);
    // An entry at or past the limit cannot be written, which lets a name choose the index that
    // fails.
    const std::string high_name = name_with_slot("High", kLimit, INT64_MAX);
    struct Case {
        const char* what;
        rlim_t limit;
        std::string args;
        const char* failed_file;
    };
    // At 10,240 the new user record fails at its first byte. At 13,500 USERS.DAT fits, but
    // USERS.SPM has room for 500 of its 1,300 new bytes, so a partly written block has to be
    // undone. In the last case USERS.IDX already holds the new name when the alias fails.
    const Case cases[] = {
        {"USERS.DAT", 10'240, "--name '" + low_name + "'", "USERS.DAT"},
        {"USERS.SPM, half written", 13'500, "--name '" + low_name + "'", "USERS.SPM"},
        {"USERS.IDX", kLimit, "--name '" + high_name + "'", "USERS.IDX"},
        {"ALIAS.IDX", kLimit, "--name '" + low_name + "' --alias '" + high_name + "'", "ALIAS.IDX"},
    };
    const auto before = snapshot();
    for (const Case& c : cases) {
        ProgramRun r;
        {
            // The inner block ends the limit before the results are looked at, so it holds for the
            // tool's run and nothing after it.
            const FileSizeLimit limit(c.limit);
            r = run("adduser " + tree() + " " + c.args);
        }
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_NE(
            r.err.find("cannot write " + in_tree("MWORK/") + c.failed_file + ": File too large"),
            std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("every change undone; the tree is as it was"), std::string::npos)
            << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
    // The same tree then takes the user without a limit, and as record 11: no failed attempt has
    // used up a number or left the name in an index.
    const ProgramRun added =
        run("adduser " + tree() + " --name '" + low_name + "' --alias '" + high_name + "'");
    EXPECT_EQ(added.out, "11\n") << added.err;
    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i) names.push_back("User " + std::to_string(i));
    names.push_back(low_name);
    // The alias is not in the list because it stands in ALIAS.IDX, while the count of entries is
    // made in USERS.IDX.
    expect_users(dir_, names, 100);
}

// Here the undo has whole files to remove instead of old bytes to put back. The folder was there
// before the command, so it has to stay, but empty.
TEST_F(DataTool, ANewTreeThatCannotBeWrittenWholeLeavesNothing) {
    fs::create_directories(dir_);
    ProgramRun r;
    {
        const FileSizeLimit limit(1'000'000);  // the name indexes are 4,258,865 bytes
        r = run("new " + tree());
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot write " + in_tree("MWORK/USERS.IDX") + ": File too large"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("every change undone"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir_));
    // With the limit gone the same command succeeds, so no leftover made the folder look like a
    // tree.
    EXPECT_EQ(run("new " + tree()).exit_code, 0);
}

TEST_F(DataTool, TheDataLayersMessagesNameTheFolderGivenEscaped) {
    // A folder name with an escape and a bell byte, which a terminal would take as a command if it
    // were printed as it is.
    const fs::path odd = dir_ / "tree\x1b]0;x\a";
    ASSERT_EQ(run("new " + door_testing::shell_quote(odd.string())).exit_code, 0);
    // One byte short of the 4096 of a whole record. The file is still there and readable, so
    // require_tree is content and the data layer is the one to complain.
    fs::resize_file(odd / "SYSDAT1.DAT", 4095);
    const ProgramRun r = run("show " + door_testing::shell_quote(odd.string()) + " Anybody");
    EXPECT_EQ(r.exit_code, 1);
    // The whole error output is compared: one line, with the drive replaced and the name escaped,
    // and no word of undoing, since show has written nothing.
    EXPECT_EQ(r.err, "doorward-data: Possibly Corrupted Data File: " + dir_.string() +
                         "/tree\\x1B]0;x\\x07/SYSDAT1.DAT\n");
}

// strikes lists what the strike file holds against each user, by the names
// in the tree, shown safely, and clears one user's record (zeros) and only
// that one; listing changes nothing.
TEST_F(DataTool, StrikesListsEveryUsersAndClearsOne) {
    ASSERT_EQ(run("new " + tree()).exit_code, 0);
    add_users(3);
    const fs::path file = dir_ / "STRIKES.DAT";
    // Makes a record's bytes with the door's own add_strike, so the file has the form the door
    // writes and not one made up by the test.
    const auto record_for = [](int32_t user, std::vector<NewStrike> strikes) {
        StrikeRecord record;
        for (const NewStrike& strike : strikes) add_strike(record, user, strike, 24 * 3600);
        return std::string(reinterpret_cast<const char*>(&record), sizeof record);
    };
    const uint32_t at = 1'800'000'000;  // 2027-01-15 08:00:00
    std::string damaged = record_for(2, {{at, 2, StrikeKind::wrong_answer, "the birthdate", "x"}});
    // One changed bit is enough: the record is no longer whole, but not blank either, so it has to
    // be reported as damaged and not passed over.
    damaged[40] ^= 1;
    // Records lie one after the other by user number, so the order written here is what ties them
    // to users 1, 2 and 3. The first answer holds an escape sequence, to see it shown as text.
    std::ofstream(file, std::ios::binary)
        << record_for(1, {{at, 1, StrikeKind::wrong_answer, "the phone number", "1\x1b[2J"},
                          {at + 61, 2, StrikeKind::hangup_signal, "the birthdate", ""}})
        << damaged << record_for(3, {{at + 3600, 4, StrikeKind::time_expired, "the code", ""}});
    const std::string strikes =
        "strikes " + tree() + " " + door_testing::shell_quote(file.string());
    const TreeSnapshot before = snapshot(true);
    const ProgramRun all = run(strikes);
    EXPECT_EQ(all.exit_code, 0) << all.err;
    // The times follow from `at`: 61 seconds later is 08:01:01 and 3600 seconds later 09:00:00.
    EXPECT_EQ(
        all.out,
        "User 1 (#1): 2 strikes\n"
        "  2027-01-15 08:00:00 node 1, the phone number: '1\\x1B[2J'\n"
        "  2027-01-15 08:01:01 node 2, the birthdate: no answer: hang-up signal from the BBS\n"
        "User 2 (#2): damaged record, read as no strikes\n"
        "User 3 (#3): 1 strike\n"
        "  2027-01-15 09:00:00 node 4, the code: no answer: time expired\n");
    const ProgramRun one = run(strikes + " 'user 3'");
    EXPECT_EQ(one.out,
              "User 3 (#3): 1 strike\n"
              "  2027-01-15 09:00:00 node 4, the code: no answer: time expired\n");
    // Modification times are compared as well, so even writing the same bytes back would be
    // noticed.
    EXPECT_EQ(snapshot(true), before) << "listing only reads";

    const ProgramRun cleared = run(strikes + " 'User 1' --clear");
    EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
    EXPECT_EQ(cleared.out, "User 1 (#1): 2 strikes cleared\n");
    const std::string bytes = slurp(file);
    // Clearing writes zeros in place and does not take the record out; a shorter file would move
    // the other users' strikes to the wrong numbers.
    ASSERT_EQ(bytes.size(), 3 * sizeof(StrikeRecord));
    EXPECT_EQ(bytes.substr(0, sizeof(StrikeRecord)), std::string(sizeof(StrikeRecord), '\0'));
    // The neighbour has to be the same byte for byte: its damage is not mended in passing.
    EXPECT_EQ(bytes.substr(sizeof(StrikeRecord), sizeof(StrikeRecord)), damaged);
    // A damaged record counts as no strikes, so none are reported, yet the record is cleared all
    // the same.
    EXPECT_EQ(run(strikes + " 'User 2' --clear").out, "User 2 (#2): 0 strikes cleared\n");
    // Users 1 and 2 now have blank records, which the full list passes over without a line.
    EXPECT_EQ(run(strikes).out,
              "User 3 (#3): 1 strike\n"
              "  2027-01-15 09:00:00 node 4, the code: no answer: time expired\n");

    EXPECT_EQ(run(strikes + " 'User 1'").out, "User 1 (#1): 0 strikes\n")
        << "a user asked for by name is answered also without strikes";
    const ProgramRun nobody = run(strikes + " 'No Body'");
    EXPECT_EQ(nobody.exit_code, 1);
    EXPECT_NE(nobody.err.find("no user 'No Body' in USERS.IDX or ALIAS.IDX"), std::string::npos);
    // --clear writes, so a wrong file name is the case where a new strike file might be made by
    // mistake; the command must refuse before that.
    const ProgramRun missing =
        run("strikes " + tree() + " " + tree() + "/NONE.DAT 'User 1' --clear");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("NONE.DAT: no such file or directory"), std::string::npos)
        << missing.err;
    EXPECT_FALSE(fs::exists(dir_ / "NONE.DAT")) << "nothing created";
}

// A FILE that is one of the tree's own files (by any letter case) is no
// strike file: listing it would show nothing and clearing would write a
// zero record over its bytes, so every form of the command refuses it.
TEST_F(DataTool, AStrikeFileThatIsOneOfTheTreesFilesIsRefused) {
    ASSERT_EQ(run("new " + tree()).exit_code, 0);
    add_users(5);
    const TreeSnapshot before = snapshot(true);
    // users.idx in small letters is the same file as USERS.IDX by DOS rules, so the tool has to
    // compare the files themselves and not their names.
    for (const char* file : {"MWORK/USERS.DAT", "MWORK/users.idx", "SYSDAT1.DAT"}) {
        // The three forms are listing everyone, listing one user and clearing one user. The file
        // is checked ahead of where they part.
        for (const char* rest : {"", " 'User 1'", " 'User 1' --clear"}) {
            SCOPED_TRACE(std::string(file) + rest);
            const ProgramRun r =
                run("strikes " + tree() + " " + door_testing::shell_quote(in_tree(file)) + rest);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            // The path comes back in the letter case the user typed, not as it is on the disk.
            EXPECT_NE(r.err.find(in_tree(file) + " is one of the tree's own files"),
                      std::string::npos)
                << r.err;
        }
    }
    // With the times included, this also shows that the refusal comes before anything is written
    // to the file.
    EXPECT_EQ(snapshot(true), before);
}

// --- one-time codes ---

std::string output_field(const std::string& out, const std::string& name) {
    // Finds the first place where the name and ": " stand together, and takes what follows up to
    // the line break. A name that is not there gives an empty text, which fails the comparisons
    // that use it.
    const size_t at = out.find(name + ": ");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 2;
    return out.substr(from, out.find('\n', from) - from);
}

TEST_F(DataTool, OtpEnrolsAUserWithAKeyShownOnceAndRemovesThem) {
    if (door_testing::run_shell("command -v oathtool && command -v zbarimg").first != 0)
        GTEST_SKIP() << "needs oathtool and zbarimg";
    ASSERT_EQ(run("new " + tree()).exit_code, 0);
    ASSERT_EQ(run("adduser " + tree() + " --name 'Jane Doe'").exit_code, 0);
    ASSERT_EQ(run("adduser " + tree() + " --name 'John Smith'").exit_code, 0);
    const std::string users = in_tree("otp.users");
    const std::string file = door_testing::shell_quote(users);

    const ProgramRun jane = run("otp " + tree() + " " + file + " 'jane doe'");
    ASSERT_EQ(jane.exit_code, 0) << jane.err;
    EXPECT_EQ(jane.out.rfind("enrolled: Jane Doe (#1)\n", 0), 0u) << jane.out;
    const std::string key = output_field(jane.out, "secret");
    // 20 bytes are 160 bits, and a base32 character carries 5 of them, which makes 32 characters
    // with no padding.
    ASSERT_EQ(key.size(), 32u) << "20 bytes in base32";
    const std::string uri = output_field(jane.out, "uri");
    EXPECT_EQ(uri,
              "otpauth://totp/Unnamed%20BBS:Jane%20Doe?secret=" + key + "&issuer=Unnamed%20BBS");
    std::vector<std::string> line = door_testing::line_with_field(slurp(users), "1");
    ASSERT_EQ(line.size(), 4u);
    // The line's second field is the record number it was found by, so the checks here are on the
    // fields around it and the key after them.
    EXPECT_EQ(line[0], "HOTP/T30/6");
    EXPECT_EQ(line[2], "-");
    // The file keeps the key in hexadecimal, which oathtool reads by default, and the tool prints
    // it in base32, which needs -b. Equal codes from both mean the same key.
    EXPECT_EQ(door_testing::run_shell("oathtool --totp " + line[3]).second,
              door_testing::run_shell("oathtool --totp -b " + key).second)
        << "the file keeps the key printed";
    struct stat info {};
    ASSERT_EQ(stat(users.c_str(), &info), 0);
    // The mask leaves out the bits for the file's type. The file holds keys, so its owner alone
    // may read it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The QR code printed is the URI, as a reader takes it off the terminal.
    const std::string qr = jane.out.substr(jane.out.find('\n', jane.out.find("uri: ")) + 1);
    std::ofstream(in_tree("qr.pgm"), std::ios::binary) << door_testing::screen_picture(qr);
    // An independent reader decodes the picture made from the terminal text, so the test does not
    // rest on the tool's own idea of a QR code.
    const ProgramRun decoded = door_testing::run_program(
        "/usr/bin/env", {"zbarimg", "-q", "--raw", in_tree("qr.pgm")}, {});
    EXPECT_EQ(decoded.out, uri + "\n");

    // Again: a new key in the same place; another user after it.
    const ProgramRun again = run("otp " + tree() + " " + file + " 'Jane Doe'");
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out.rfind("enrolled anew: Jane Doe (#1)\n", 0), 0u);
    EXPECT_NE(output_field(again.out, "secret"), key);
    ASSERT_EQ(run("otp " + tree() + " " + file + " 'john smith'").exit_code, 0);
    line = door_testing::line_with_field(slurp(users), "1");
    ASSERT_EQ(line.size(), 4u);
    // "HOTP/T30/6" has 10 characters, so the record number's field directly after the first one
    // means user 1 still has the first line: the key was replaced in its place and not added at
    // the end.
    EXPECT_EQ(slurp(users).find("\t1\t"), slurp(users).find("HOTP/T30/6") + 10) << "first line";
    ASSERT_EQ(door_testing::line_with_field(slurp(users), "2").size(), 4u);

    // An unknown name must leave the keys already in the file as they are, so the bytes are
    // compared around the refused command.
    const std::string before = slurp(users);
    const ProgramRun nobody = run("otp " + tree() + " " + file + " 'No Body'");
    EXPECT_EQ(nobody.exit_code, 1);
    EXPECT_NE(nobody.err.find("no user 'No Body'"), std::string::npos) << nobody.err;
    EXPECT_EQ(slurp(users), before);

    const ProgramRun removed = run("otp " + tree() + " " + file + " 'jane doe' --remove");
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed: Jane Doe (#1)\n");
    EXPECT_TRUE(door_testing::line_with_field(slurp(users), "1").empty());
    // Taking one user out must not disturb the line of another.
    EXPECT_EQ(door_testing::line_with_field(slurp(users), "2").size(), 4u);
    // Removing someone who is not enrolled is refused and not passed over in silence, so a
    // mistyped name does not look like success.
    const ProgramRun twice = run("otp " + tree() + " " + file + " 'jane doe' --remove");
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_NE(twice.err.find("Jane Doe (#1) has no line in"), std::string::npos) << twice.err;
}

}  // namespace
