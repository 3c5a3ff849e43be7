// The failure verdict on a real data tree: the level change, the verdict,
// and the alert's layout and posting.
#include "verify/verdict.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "bbsdata/bbs_tree_fixture.h"
#include "bbsdata/data_layer.h"
#include "bbsdata/shared_access.h"
#include "verify/challenge.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/run.h"

// The heap's answer to the alert's buffer can be made to fail: the test is
// linked with --wrap for the non-throwing array new.
namespace {
bool refuse_alert_buffer = false;
}  // namespace
extern "C" void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag);
extern "C" void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) {
    return refuse_alert_buffer && size == kAlertSize ? nullptr
                                                     : __real__ZnamRKSt9nothrow_t(size, tag);
}

namespace {

// A verdict that the strikes brought before the third try shows the answers
// this call gave, and none for a question left open.
TEST(Alert, FewerTriesShowTheirAnswersOnly) {
    verify_reset();
    std::snprintf(answers[0], kAnswerSize, "01/01/70");
    std::snprintf(answers[1], kAnswerSize, "555-123-4567");  // left from an earlier question
    char text[kAlertSize];
    compose_alert(text, sizeof text, "Jane Doe", 2, "failed to enter the correct birthdate",
                  "04/04/70", 1);
    EXPECT_EQ(std::string(text),
              "Doorward Alert\r \r"
              "Jane Doe (#2), failed to enter the correct birthdate.\r \r"
              "      They typed: '01/01/70'\r \r"
              "Should have been: 04/04/70\r");
    compose_alert(text, sizeof text, "Jane Doe", 2, "failed to enter the correct birthdate",
                  "04/04/70", 0);
    EXPECT_EQ(std::string(text),
              "Doorward Alert\r \r"
              "Jane Doe (#2), failed to enter the correct birthdate.\r \r"
              "Should have been: 04/04/70\r");
}

TEST(Alert, WorkedLayout) {
    verify_reset();
    std::snprintf(answers[0], kAnswerSize, "01/01/70");
    std::snprintf(answers[1], kAnswerSize, "02/02/70");
    std::snprintf(answers[2], kAnswerSize, "03/03/70");
    char text[kAlertSize];
    compose_alert(text, sizeof text, "Jane Doe", 17, "failed to enter the correct birthdate",
                  "04/04/70");
    EXPECT_EQ(std::string(text),
              "Doorward Alert\r"
              " \r"
              "Jane Doe (#17), failed to enter the correct birthdate.\r"
              " \r"
              "      They typed: '01/01/70'\r"
              "                  '02/02/70'\r"
              "                  '03/03/70'\r"
              " \r"
              "Should have been: 04/04/70\r");

    verify_reset();
    compose_alert(text, sizeof text, "Jo", 3, "failed to enter the correct phone number", "");
    EXPECT_NE(
        std::string(text).find("They typed: ''\r                  ''\r                  ''\r \r"
                               "Should have been: \r"),
        std::string::npos)
        << text;
}

class FailCaller : public bbs_testing::BbsTree {
  protected:
    void SetUp() override {
        BbsTree::SetUp();
        make_board(2);
        put_user(1, "Joe Sysop", 2);
        USERSDATA caller;
        std::snprintf(caller.name, sizeof caller.name, "Jane Doe");
        std::snprintf(caller.phone_number, sizeof caller.phone_number, "555-123-4567");
        caller.security = 30;
        caller.messages_posted = 4;
        caller.user_flags[1] = 0xFF;  // bits 8-15: 8 and 9 stay, 10-15 go
        caller.other_410[3] = 0x5A;
        caller.reserved[100] = 0x77;
        put_user(2, "Jane Doe", 2);
        put_record("mwork/users.dat", 2, caller);
        verify_reset();
        config_problem_hook = config_problem;
        post_conference_hook = [] { return verify_config.conf; };
        open_bbs_files();
        caller_record = 2;
        users_dat.read_record(caller_record);
        for (char(&answer)[kAnswerSize] : answers) std::snprintf(answer, kAnswerSize, "555-");
    }
    void TearDown() override {
        verify_reset();
        BbsTree::TearDown();
    }
};

TEST_F(FailCaller, LevelSetAlertPostedAndDisconnectDecided) {
    verify_config.level = 5;
    verify_config.hangup = 1;
    verify_config.conf = 2;
    const USERSDATA before = get_record<USERSDATA>("mwork/users.dat", 2);
    fail_caller("failed to enter the correct phone number", "555-123-4567");
    EXPECT_EQ(run_status, STATUS_DISCONNECT);

    USERSDATA expected = before;
    expected.security = 5;
    expected.user_flags[1] = 0x03;
    std::memset(expected.reserved, 0, sizeof expected.reserved);
    expected.messages_posted = 5;  // the alert is the caller's post
    EXPECT_EQ(bytes_of(get_record<USERSDATA>("mwork/users.dat", 2)), bytes_of(expected));

    const std::string text = read_bytes("mwork/M0002.TXT");
    EXPECT_EQ(
        text,
        std::string(
            "Doorward Alert\r \rJane Doe (#2), failed to enter the correct phone number.\r \r"
            "      They typed: '555-'\r                  '555-'\r                  '555-'\r \r"
            "Should have been: 555-123-4567\r") +
            '\0');
    const MHDRDATA header = get_record<MHDRDATA>("mwork/M0002.HDR", 1);
    EXPECT_STREQ(header.from_name, "Jane Doe");
    EXPECT_STREQ(header.to_name, "Joe Sysop");
    EXPECT_STREQ(header.subject, "Login Validation Failure!");
    EXPECT_EQ(uint32_t{header.text_length}, text.size());
}

TEST_F(FailCaller, LevelZeroLeavesTheRecordAndStaysConnected) {
    verify_config.conf = 1;
    const std::string before = read_bytes("mwork/users.dat");
    fail_caller("failed to enter the correct birthdate", "01/02/70");
    EXPECT_EQ(run_status, STATUS_FAILED);
    USERSDATA expected = get_record<USERSDATA>("mwork/users.dat", 2);
    EXPECT_EQ(uint16_t{expected.security}, 30);
    EXPECT_EQ(uint32_t{expected.messages_posted}, 5u);
    EXPECT_TRUE(host_exists("mwork/M0001.HDR"));
    EXPECT_EQ(host_.console_text(), "");
}

// Without memory for the alert the verdict and the level change stand, and
// nothing is posted.
TEST_F(FailCaller, NoMemoryForTheAlert) {
    verify_config.level = 5;
    verify_config.hangup = 1;
    verify_config.conf = 1;
    refuse_alert_buffer = true;
    fail_caller("failed to enter the correct phone number", "555-123-4567");
    refuse_alert_buffer = false;
    EXPECT_EQ(run_status, STATUS_DISCONNECT);
    EXPECT_EQ(uint16_t{get_record<USERSDATA>("mwork/users.dat", 2).security}, 5);
    EXPECT_FALSE(host_exists("mwork/M0001.TXT"));
    EXPECT_FALSE(host_exists("mwork/M0001.HDR"));
}

// USERS.DAT's update lock held by another node for the whole minute: the
// level is set all the same, and the console says so.
TEST_F(FailCaller, AnUpdateLockNeverFreedStillSetsTheLevel) {
    verify_config.level = 5;
    verify_config.conf = 1;
    pc::DosFile* other = shared_fopen("C:\\TRIBBS\\MWORK\\USERS.DAT", "r+b", pc::kShareDenyNone);
    ASSERT_TRUE(lock_range(other, kUpdateLockOffset, 1));
    const uint64_t start_ms = host_.now_ms();
    fail_caller("failed to enter the correct phone number", "555-123-4567");
    EXPECT_GE(host_.now_ms() - start_ms, kUpdateLockWait.budget_ms);
    // The alert's count of the caller's messages, after it, meets the same lock.
    EXPECT_EQ(host_.console_text(),
              "Message base busy: C:\\TRIBBS\\MWORK\\USERS.DAT is locked; the security level is "
              "set without it.\n"
              "Message base busy: C:\\TRIBBS\\MWORK\\USERS.DAT is locked; the message was not "
              "counted for its sender.\n");
    EXPECT_EQ(uint16_t{get_record<USERSDATA>("mwork/users.dat", 2).security}, 5);
    pc::dos_fclose(other);
}

// The caller's record cannot be read for the level change (a failing disk,
// each of its tries): the console says so, the level stays as it was, and
// the alert is posted all the same.
TEST_F(FailCaller, ARecordThatCannotBeReadLeavesTheLevelAndStillPosts) {
    using pc::testing::FileFault;
    verify_config.level = 5;
    verify_config.conf = 1;
    for (int n = 1; n <= kRecordTransferTries; ++n)  // each takes the next read
        host_.files().inject(FileFault::failed_read(EIO).on("USERS.DAT"));
    fail_caller("failed to enter the correct phone number", "555-123-4567");
    EXPECT_EQ(host_.console_text(),
              "File error: input/output error: C:\\TRIBBS\\MWORK\\USERS.DAT; the security level "
              "was not set.\n");
    EXPECT_FALSE(run_record.level_set);
    EXPECT_EQ(uint16_t{get_record<USERSDATA>("mwork/users.dat", 2).security}, 30);
    EXPECT_EQ(get_record<MHDRDATA>("mwork/M0001.HDR", 1).message_number, 1u);
    EXPECT_NE(read_bytes("mwork/M0001.TXT").find("Jane Doe (#2)"), std::string::npos)
        << "the alert names the caller read before the level change";
}

// An invalid conference is reported and nothing is posted, but the verdict holds.
TEST_F(FailCaller, InvalidConferenceKeepsTheVerdict) {
    verify_config.hangup = 1;
    const std::string users_before = read_bytes("mwork/users.dat");
    const std::string system_before = read_bytes("sysdat1.dat");
    fail_caller("failed to enter the correct phone number", "555-123-4567");
    EXPECT_EQ(run_status, STATUS_DISCONNECT);
    EXPECT_EQ(host_.console_text(), "Message conference 0 is invalid.\n");
    EXPECT_EQ(read_bytes("mwork/users.dat"), users_before);
    EXPECT_EQ(read_bytes("sysdat1.dat"), system_before);
    EXPECT_FALSE(host_exists("mwork/M0000.TXT"));
}

// Another node posting for the caller at the same moment, in a process of
// its own and on a clock that takes real time.
class FailCallerBesideAPost : public FailCaller {
  protected:
    void boot_machine() override {
        sleeping_host_.set_display(false);
        pc::boot(sleeping_host_, machine_config_);
    }
    // The other node counts a message for record 2: it takes USERS.DAT's
    // update lock, reads the record, says so on `ready`, and writes it back
    // with one message more 300 ms later.
    static void count_a_message(int ready) {
        {
            const UpdateLock lock(users_dat.file_name);
            pc::DosFile* file = shared_fopen(users_dat.file_name, "r+b", pc::kShareDenyNone);
            if (!lock.held() || file == nullptr) _exit(2);
            USERSDATA user;
            pc::dos_fseek(file, sizeof user, SEEK_SET);
            if (locked_fread(&user, sizeof user, 1, file) != 1) _exit(3);
            (void)!write(ready, "x", 1);
            usleep(300'000);
            user.messages_posted = user.messages_posted + 1;
            pc::dos_fseek(file, sizeof user, SEEK_SET);
            if (locked_fwrite(&user, sizeof user, 1, file) != 1) _exit(4);
            pc::dos_fclose(file);
        }
        _exit(0);
    }
    bbs_testing::SleepingHost sleeping_host_;
};

// The level change waits for the other node's count and reads the record
// after it: both changes stay.
TEST_F(FailCallerBesideAPost, TheLevelChangeAndTheCountBothStay) {
    verify_config.level = 5;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) count_a_message(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    fail_caller("failed to enter the correct phone number", "555-123-4567");
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(ready[0]);
    close(ready[1]);

    const USERSDATA user = get_record<USERSDATA>("mwork/users.dat", 2);
    EXPECT_EQ(uint16_t{user.security}, 5);
    EXPECT_EQ(uint32_t{user.messages_posted}, 5u);
}

}  // namespace
