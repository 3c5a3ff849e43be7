// The one-time-code users file: lines found and changed in the toolkit's
// format, the update lock every node respects, and a file that is whole
// after a full disk, a failed rename or a kill at any write.
#include "bbsdata/otp_users.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/bbs_tree_fixture.h"
#include "bbsdata/shared_access.h"
#include "pc/testing/faulty_files.h"
#include "pc/testing/other_process.h"

namespace {

using bbs_testing::BbsTree;
using pc::testing::FileFault;

constexpr char kUsersFile[] = "C:\\TRIBBS\\OTP.USR";
constexpr char kHostName[] = "otp.usr";  // the host keeps it in lower case
const std::string kJane = "HOTP/T30/6\t2\t-\t3132333435363738393031323334353637383930\n";
// A file as the toolkit and a sysop leave it: a comment, blanks between
// fields, another kind of line, and the last line without its line end.
const std::string kMixed =
    "# users of the board\n"
    "HOTP/T30/6 1 - 00112233445566778899aabbccddeeff00112233 0 123456 2027-01-04T12:38:01L\n" +
    kJane + "HOTP 3 - 0011\n" + "HOTP/T30/6\t12\t-\tabcdef";

OtpUserLine new_line(const std::string& hex) {
    OtpUserLine line;
    line.kind = kOtpLineKind;
    line.password = "-";
    line.secret_hex = hex;
    return line;
}

// An update that puts `line` in for the user.
OtpUpdate replacing_with(const OtpUserLine& line) {
    return [line](const std::optional<OtpUserLine>&, OtpUserLine& replacement) {
        replacement = line;
        return OtpChange::replace;
    };
}

class OtpUsers : public BbsTree {
  protected:
    void SetUp() override {
        BbsTree::SetUp();
        share_installed = 1;
    }
    [[nodiscard]] std::string users() const { return read_bytes(kHostName); }
    [[nodiscard]] bool leftover() const { return host_exists(std::string(kHostName) + ".new"); }
    [[nodiscard]] unsigned mode() const {
        struct stat info {};
        EXPECT_EQ(stat(host_path(kHostName).c_str(), &info), 0);
        return info.st_mode & 0777;
    }
};

TEST_F(OtpUsers, FindsTheUsersLineFieldByFieldAmongOthers) {
    write_bytes(kHostName, kMixed);
    struct Case {
        int32_t user;
        bool found;
        const char* kind;
        const char* secret;
        const char* counter;
        const char* last_code;
        const char* time;
    } cases[] = {
        {1, true, "HOTP/T30/6", "00112233445566778899aabbccddeeff00112233", "0", "123456",
         "2027-01-04T12:38:01L"},
        {2, true, "HOTP/T30/6", "3132333435363738393031323334353637383930", "", "", ""},
        {3, true, "HOTP", "0011", "", "", ""},
        {12, true, "HOTP/T30/6", "abcdef", "", "", ""},
        {4, false, "", "", "", "", ""},
        {0, false, "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        std::optional<OtpUserLine> line;
        ASSERT_EQ(otp_users_find(kUsersFile, c.user, line), OtpFileStatus::ok);
        ASSERT_EQ(line.has_value(), c.found) << c.user;
        if (!line) continue;
        EXPECT_EQ(line->kind, c.kind) << c.user;
        EXPECT_EQ(line->password, "-") << c.user;
        EXPECT_EQ(line->secret_hex, c.secret) << c.user;
        EXPECT_EQ(line->counter, c.counter) << c.user;
        EXPECT_EQ(line->last_code, c.last_code) << c.user;
        EXPECT_EQ(line->time, c.time) << c.user;
    }
}

TEST_F(OtpUsers, AMissingFileHasNobodyAndIsCreatedOnlyWhenAsked) {
    std::optional<OtpUserLine> line;
    EXPECT_EQ(otp_users_find(kUsersFile, 2, line), OtpFileStatus::ok);
    EXPECT_FALSE(line);
    bool asked = false;
    EXPECT_EQ(otp_users_update(kUsersFile, 2, false,
                               [&](const std::optional<OtpUserLine>& current, OtpUserLine&) {
                                   asked = true;
                                   EXPECT_FALSE(current);
                                   return OtpChange::keep;
                               }),
              OtpFileStatus::ok);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(host_exists(kHostName)) << "not created without being asked";

    EXPECT_EQ(otp_users_update(kUsersFile, 2, true, replacing_with(new_line("3132"))),
              OtpFileStatus::ok);
    // Made by the door, the file has the name as the path writes it.
    EXPECT_EQ(read_bytes("OTP.USR"), "HOTP/T30/6\t2\t-\t3132\n");
    struct stat info {};
    ASSERT_EQ(stat(host_path("OTP.USR").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(host_exists("OTP.USR.new"));
}

TEST_F(OtpUsers, AChangedLineStaysInItsPlaceAndEveryOtherLineAsItWas) {
    write_bytes(kHostName, kMixed);
    ::chmod(host_path(kHostName).c_str(), 0644);
    OtpUserLine accepted = new_line("3132333435363738393031323334353637383930");
    accepted.counter = "-1";
    accepted.last_code = "755224";
    accepted.time = "2027-01-04T12:40:00L";
    ASSERT_EQ(otp_users_update(kUsersFile, 2, false, replacing_with(accepted)), OtpFileStatus::ok);
    const std::string changed =
        "HOTP/T30/6\t2\t-\t3132333435363738393031323334353637383930\t-1\t755224\t"
        "2027-01-04T12:40:00L\n";
    std::string expected = kMixed;
    expected.replace(expected.find(kJane), kJane.size(), changed);
    EXPECT_EQ(users(), expected);
    EXPECT_EQ(mode(), 0600u) << "the file holds secrets";

    // A new user goes at the end, after a line end for the last line.
    ASSERT_EQ(otp_users_update(kUsersFile, 20, false, replacing_with(new_line("ff"))),
              OtpFileStatus::ok);
    EXPECT_EQ(users(), expected + "\nHOTP/T30/6\t20\t-\tff\n");

    // A removed line leaves nothing behind; removing a user who has none changes nothing.
    const auto removing = [](const std::optional<OtpUserLine>&, OtpUserLine&) {
        return OtpChange::remove;
    };
    ASSERT_EQ(otp_users_update(kUsersFile, 20, false, removing), OtpFileStatus::ok);
    ASSERT_EQ(otp_users_update(kUsersFile, 2, false, removing), OtpFileStatus::ok);
    ASSERT_EQ(otp_users_update(kUsersFile, 99, false, removing), OtpFileStatus::ok);
    std::string without = expected + "\n";
    without.erase(without.find(changed), changed.size());
    EXPECT_EQ(users(), without);
    EXPECT_FALSE(leftover());
}

TEST_F(OtpUsers, TimeFieldsAsTheToolkitWritesThem) {
    EXPECT_EQ(otp_time_field({2027, 1, 4, 1, 12, 38, 1, 0}), "2027-01-04T12:38:01L");
    const std::optional<pc::LocalTime> time = otp_time_from_field("2027-01-04T12:38:01L");
    ASSERT_TRUE(time);
    EXPECT_EQ(pc::seconds_since_1970(*time), pc::seconds_since_1970({2027, 1, 4, 0, 12, 38, 1, 0}));
    for (const char* refused :
         {"", "2027-01-04T12:38:01", "2027-01-04T12:38:01Z", "2027-01-04T12:38:01LL",
          "2027-13-04T12:38:01L", "2027-01-04 12:38:01L", "x"}) {
        EXPECT_FALSE(otp_time_from_field(refused)) << refused;
    }
}

// What a node killed while writing FILE.new leaves (the toolkit makes the
// same file with O_EXCL): cleared under the lock, the update goes through.
TEST_F(OtpUsers, ANewFileThatAKilledNodeLeftIsClearedFirst) {
    write_bytes(kHostName, kJane);
    write_bytes(std::string(kHostName) + ".new", "HOTP/T30/6\t2\t-\t31");
    OtpUserLine accepted = new_line("3132333435363738393031323334353637383930");
    accepted.counter = "0";
    accepted.last_code = "287082";
    accepted.time = "2027-01-04T12:40:00L";
    ASSERT_EQ(otp_users_update(kUsersFile, 2, false, replacing_with(accepted)), OtpFileStatus::ok);
    EXPECT_EQ(users(),
              "HOTP/T30/6\t2\t-\t3132333435363738393031323334353637383930\t0\t287082\t"
              "2027-01-04T12:40:00L\n");
    EXPECT_FALSE(leftover());
}

struct WriteFault {
    const char* name;
    FileFault fault;
    int error;
};

// A full disk or a refused rename: the file is as it was, no FILE.new stays.
TEST_F(OtpUsers, AFailedWriteOrRenameLeavesTheFileAsItWas) {
    const WriteFault faults[] = {
        {"full disk", FileFault::failed_write(ENOSPC).on(".new"), ENOSPC},
        {"short then full", FileFault::short_write(5).on(".new"), ENOSPC},
        {"rename refused", FileFault::failed_rename(EACCES).on(kHostName), EACCES},
    };
    for (const WriteFault& f : faults) {
        write_bytes(kHostName, kMixed);
        host_.files().clear();
        host_.files().inject(f.fault);
        if (f.fault.short_bytes != 0) host_.files().inject(FileFault::failed_write(ENOSPC));
        EXPECT_EQ(otp_users_update(kUsersFile, 2, false, replacing_with(new_line("ff"))),
                  OtpFileStatus::unwritable)
            << f.name;
        EXPECT_EQ(otp_users_error(), f.error) << f.name;
        EXPECT_EQ(users(), kMixed) << f.name;
        EXPECT_FALSE(leftover()) << f.name;
    }
}

TEST_F(OtpUsers, AnUnreadableFileIsToldWithItsReason) {
    std::filesystem::create_directories(host_path(kHostName));  // a folder where the file should be
    std::optional<OtpUserLine> line;
    EXPECT_EQ(otp_users_find(kUsersFile, 2, line), OtpFileStatus::unreadable);
    EXPECT_EQ(otp_users_update(kUsersFile, 2, true, replacing_with(new_line("ff"))),
              OtpFileStatus::unwritable);
    std::filesystem::remove(host_path(kHostName));

    write_bytes(kHostName, std::string(kOtpUsersFileLimit + 1, '#'));
    EXPECT_EQ(otp_users_find(kUsersFile, 2, line), OtpFileStatus::too_large);
}

// Another node holds the update lock: the update waits its minute, then
// gives up and writes nothing.
TEST_F(OtpUsers, ALockAnotherNodeHoldsForTheWholeMinuteIsBusy) {
    write_bytes(kHostName, kJane);
    const std::string path = host_path(kHostName).string();
    const pc::testing::OtherProcess other([&] {
        pc::DosFile* file = shared_fopen(kUsersFile, "r+b", pc::kShareDenyNone);
        return file != nullptr && lock_range(file, kUpdateLockOffset, 1);
    });
    ASSERT_TRUE(other.ready());
    EXPECT_EQ(otp_users_update(kUsersFile, 2, false, replacing_with(new_line("ff"))),
              OtpFileStatus::busy);
    EXPECT_GE(host_.now_ms(), kUpdateLockWait.budget_ms);
    EXPECT_EQ(users(), kJane);
}

// --- a kill at each write ---

struct KillPoint {
    const char* name;
    FileFault fault;
};

void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.name;
}

class OtpUsersKilled : public OtpUsers, public ::testing::WithParamInterface<KillPoint> {};

// The update is killed at its point in a child process (a node); the file
// is then the old one or the new one, every line whole, and the next
// update clears what the killed one left and goes through.
TEST_P(OtpUsersKilled, LeavesTheOldFileOrTheNewOneAndTheNextUpdateGoesThrough) {
    write_bytes(kHostName, kMixed);
    const OtpUserLine accepted = new_line("00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff");
    const pid_t child = fork();
    if (child == 0) {
        host_.files().inject(GetParam().fault);
        (void)otp_users_update(kUsersFile, 2, false, replacing_with(accepted));
        _exit(0);  // not killed: the test fails below
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the fault killed it";
    std::string changed = kMixed;
    changed.replace(changed.find(kJane), kJane.size(),
                    "HOTP/T30/6\t2\t-\t00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff\n");
    const std::string after_kill = users();
    EXPECT_TRUE(after_kill == kMixed || after_kill == changed) << after_kill;

    OtpUserLine next = new_line("1234");
    ASSERT_EQ(otp_users_update(kUsersFile, 2, false, replacing_with(next)), OtpFileStatus::ok);
    std::string expected = kMixed;
    expected.replace(expected.find(kJane), kJane.size(), "HOTP/T30/6\t2\t-\t1234\n");
    EXPECT_EQ(users(), expected);
    EXPECT_FALSE(leftover());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, OtpUsersKilled,
    ::testing::Values(KillPoint{"BeforeTheNewFilesFirstByte", FileFault::killed_in_write(0)},
                      KillPoint{"InsideTheNewFile", FileFault::killed_in_write(40)},
                      KillPoint{"WithTheNewFileWritten", FileFault::killed_in_write(4096)},
                      KillPoint{"AtTheRename", FileFault::killed_at_rename()}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --- several nodes at once ---

class OtpUsersNodes : public OtpUsers {
  protected:
    void boot_machine() override {
        host_.set_display(false);
        pc::boot(sleeping_host_, machine_config_);
    }
    bbs_testing::SleepingHost sleeping_host_;
};

// Nodes that each add their users at once, every update a new file renamed
// over the last: none is lost, since a node that waited on the lock of a
// file another has replaced since goes on to the new one.
TEST_F(OtpUsersNodes, UpdatesOfSeveralNodesAtOnceAreNeverLost) {
    write_bytes(kHostName, kJane);
    constexpr int kNodes = 4;
    constexpr int kUsersEach = 25;
    std::vector<pid_t> nodes;
    for (int node = 0; node < kNodes; ++node) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < kUsersEach; ++i) {
                const int32_t user = 100 + node * kUsersEach + i;
                if (otp_users_update(kUsersFile, user, false,
                                     replacing_with(new_line(std::to_string(user) + "0"))) !=
                    OtpFileStatus::ok)
                    _exit(1);
            }
            _exit(0);
        }
        nodes.push_back(pid);
    }
    for (const pid_t pid : nodes) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int32_t user = 100; user < 100 + kNodes * kUsersEach; ++user) {
        std::optional<OtpUserLine> line;
        ASSERT_EQ(otp_users_find(kUsersFile, user, line), OtpFileStatus::ok);
        ASSERT_TRUE(line) << "user " << user << " was lost";
        EXPECT_EQ(line->secret_hex, std::to_string(user) + "0");
    }
    EXPECT_NE(users().find(kJane), std::string::npos);
    EXPECT_FALSE(leftover());
}

}  // namespace
