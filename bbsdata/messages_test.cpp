/*
 * Checks posting end to end against a small board built on disk for each test. A test prepares
 * records or files, sometimes locks a range through a second handle or injects a disk fault,
 * posts, and then reads the files back to compare them with what the post should have left. The
 * order text, header, conference record, counters decides what each failure may leave behind, so
 * the failure tests look at every later step as well as the one that failed. Tests that end the
 * run do it inside EXPECT_EXIT and inspect the disk afterwards.
 */
#include "bbsdata/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "bbsdata/bbs_tree_fixture.h"
#include "bbsdata/data_layer.h"
#include "pc/text.h"

namespace {

using bbs_testing::BbsTree;
using bbs_testing::record_report;
// Another name for the fixture's report string, so clearing it here also drops what record_report
// collected before.
std::string& problems = bbs_testing::reports;

// Lives outside the fixture because post_conference_hook is a plain function pointer: the lambda
// given to it cannot capture, so it can only read a variable like this one.
int16_t configured_conference = 0;
// A board of five conferences with Joe Sysop as user 1 and John Smith as user 3. The gap between
// the users keeps their counter records apart: in USERS.SPM user 1 has records 1 to 5 and user 3
// has 11 to 15.
class PostMessage : public BbsTree {
  protected:
    static constexpr int kConferences = 5;
    // The board and its users are written before open_bbs_files, which counts the conferences
    // post_message checks against. Both hooks are set again for each test, so a test may null them
    // without harm to the next.
    void SetUp() override {
        BbsTree::SetUp();
        make_board(kConferences);
        put_user(1, "Joe Sysop", kConferences);
        put_user(3, "John Smith", kConferences);
        problems.clear();
        configured_conference = 1;
        post_conference_hook = [] { return configured_conference; };
        config_problem_hook = record_report;
        open_bbs_files();
    }
    // The recipient is fixed as Joe Sysop. The length comes from the string's size, so a NUL
    // inside the text is posted like any other byte.
    void post(const std::string& text, const char* sender = "John Smith",
              const char* subject = "Login Validation Failure!") {
        post_message(text.data(), static_cast<uint16_t>(text.size()), "Joe Sysop", sender, subject);
    }
    // Path of a conference's file below the board directory on the host: conference 1 with "TXT"
    // gives mwork/M0001.TXT, the file the program knows as MWORK\M0001.TXT.
    static std::string conference_file(int c, const char* extension) {
        char name[32];
        std::snprintf(name, sizeof name, "mwork/M%04d.%s", c, extension);
        return name;
    }
    // The header posting builds from an all-zero record.
    static MHDRDATA expected_header(uint32_t offset, uint32_t length, uint32_t number,
                                    const char* from = "John Smith") {
        MHDRDATA header;
        std::snprintf(header.from_name, sizeof header.from_name, "%s", from);
        std::snprintf(header.to_name, sizeof header.to_name, "%s", "Joe Sysop");
        std::snprintf(header.subject, sizeof header.subject, "%s", "Login Validation Failure!");
        // The stamp has only minutes, but it is compared byte for byte, so a test using this
        // header must post before the test clock leaves its first minute.
        std::snprintf(header.posted_at, sizeof header.posted_at, "%s", "06/15/94 12:00");
        header.text_offset = offset;
        header.text_length = length;
        header.message_number = number;
        // The hash is taken over the name as stored, so `from` must be given already trimmed and
        // capitalised.
        header.from_hash = static_cast<uint32_t>(name_hash(from));
        header.to_hash = static_cast<uint32_t>(name_hash("Joe Sysop"));
        // The bit fill_header sets in every header (0x04); the remaining flag bytes stay zero.
        header.msg_flags[0] = 4;
        return header;
    }
};

TEST_F(PostMessage, AnInvalidConferencePostsNothing) {
    // 0 and -1 fall below the first conference and 6 is one past the five of this board; 300 lies
    // far outside.
    for (int16_t c : {0, -1, 6, 300}) {
        configured_conference = c;
        problems.clear();
        post("text");
        EXPECT_EQ(problems, "Message conference " + std::to_string(c) + " is invalid.\n");
    }
    // The conference is checked before a path is even built, so no file of that number may appear.
    EXPECT_FALSE(host_exists(conference_file(6, "TXT")));
    EXPECT_FALSE(host_exists(conference_file(0, "HDR")));
    EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages, 0);
}

TEST_F(PostMessage, WithoutTheHooksTheConferenceIsZeroAndTheReportGoesToTheConsole) {
    // A null hook makes post_message take conference 0, which is itself invalid, so one post shows
    // both defaults.
    post_conference_hook = nullptr;
    config_problem_hook = nullptr;
    post("text");
    EXPECT_EQ(host_.console_text(), "Message conference 0 is invalid.\n");
}

TEST_F(PostMessage, TheFirstPostCreatesTheFilesByteForByte) {
    // The explicit 17 is needed: 14 characters, CR, LF and the NUL. Without it the string would
    // end before the NUL and the post would be one byte shorter.
    const std::string text("Caller failed.\r\n\0", 17);  // the alert's length counts its NUL
    post(text);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(read_bytes(conference_file(1, "TXT")), text);
    // Offset 0 because the text file is new, and number 1 because there is neither a header nor a
    // high_message to pass: max(0, nothing) + 1.
    EXPECT_EQ(read_bytes(conference_file(1, "HDR")), bytes_of(expected_header(0, 17, 1)));
    EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 1).high_message, 1u);
}

TEST_F(PostMessage, TextAppendsAfterWhatIsThereAndNumbersFollowTheConference) {
    configured_conference = 3;
    write_bytes(conference_file(3, "TXT"), std::string(300, 't'));
    MCONFDATA conference;
    conference.high_message = 41;
    put_record("mwork/mconf.dat", 3, conference);
    // The header already there carries number 0, so high_message 41 is the higher of the two and
    // the post becomes 42. It also makes the new header record 2.
    put_record(conference_file(3, "HDR"), 1, MHDRDATA{});
    post("second text");
    EXPECT_EQ(read_bytes(conference_file(3, "TXT")), std::string(300, 't') + "second text");
    EXPECT_EQ(host_size(conference_file(3, "HDR")), 2u * sizeof(MHDRDATA));
    // The text starts at offset 300, right after the old bytes, and "second text" is 11 bytes
    // long.
    EXPECT_EQ(bytes_of(get_record<MHDRDATA>(conference_file(3, "HDR"), 2)),
              bytes_of(expected_header(300, 11, 42)));
    EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 3).high_message, 42u);
}

// A post numbers past both high_message and its conference's last header:
// a post stopped after its header and before the conference record (a node
// killed there) leaves a header one above high_message, whose number is
// never given again; the record then catches up with the new header.
TEST_F(PostMessage, NumbersPassBothTheConferenceRecordAndTheLastHeader) {
    // Each row gives the two numbers next_message_number compares. In the second, the record says
    // 6 but the last header says 7, so the post must take max(6, 7) + 1 = 8, and the conference
    // record must then say 8 too.
    const struct {
        const char* name;
        uint32_t high_message;
        uint32_t last_header;
        uint32_t expected;
    } cases[] = {
        {"the record ahead of the headers (deleted messages)", 41, 40, 42},
        {"a header the record was never told of", 6, 7, 8},
        {"both agree", 9, 9, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row so that the file holds exactly the two headers written below and
        // the post is always record 3.
        write_bytes(conference_file(2, "HDR"), "");
        configured_conference = 2;
        MCONFDATA conference;
        conference.high_message = c.high_message;
        put_record("mwork/mconf.dat", 2, conference);
        MHDRDATA older;
        older.message_number = c.last_header - 1;
        put_record(conference_file(2, "HDR"), 1, older);
        MHDRDATA last;
        last.message_number = c.last_header;
        put_record(conference_file(2, "HDR"), 2, last);
        post("text");
        const MHDRDATA posted = get_record<MHDRDATA>(conference_file(2, "HDR"), 3);
        EXPECT_EQ(posted.message_number, c.expected);
        EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 2).high_message, c.expected);
    }
}
TEST_F(PostMessage, NamesAreTrimmedCapitalisedAndCutAndTheSubjectOnlyCut) {
    // Leading spaces go and each word gets one capital, so the stored name matches the spelling in
    // the user index.
    post("t", "  jOHN sMITH");
    MHDRDATA header = get_record<MHDRDATA>(conference_file(1, "HDR"), 1);
    EXPECT_STREQ(header.from_name, "John Smith");
    EXPECT_EQ(header.from_hash, static_cast<uint32_t>(name_hash("John Smith")));

    // Both strings are longer than their fields, and both are within the 255 characters that
    // posting copies before it cuts them.
    const std::string long_name(70, 'x');
    const std::string subject(200, 's');
    post("t", long_name.c_str(), subject.c_str());
    header = get_record<MHDRDATA>(conference_file(1, "HDR"), 2);
    // The name keeps 60 of its 70 characters, the first one capitalised; the subject below keeps
    // 141 of 200 and no letter of it changes.
    EXPECT_EQ(std::string(header.from_name), "X" + std::string(59, 'x'));
    // The hash must belong to the name after the cut, since a reader can only hash what the header
    // holds.
    EXPECT_EQ(header.from_hash, static_cast<uint32_t>(name_hash(header.from_name)));
    EXPECT_EQ(std::string(header.subject), std::string(141, 's'));
    EXPECT_EQ(header.msg_flags[0], 4);
    for (size_t i = 1; i < sizeof header.msg_flags; ++i) EXPECT_EQ(header.msg_flags[i], 0);
}

TEST_F(PostMessage, CountsForSenderRecipientAndSystemClearingOnlyReservedParts) {
    configured_conference = 2;
    // Starts from the record the fixture wrote and changes single fields, so the rest of the user
    // stays valid for the lookup.
    USERSDATA sender = get_record<USERSDATA>("mwork/users.dat", 3);
    sender.messages_posted = 9;
    sender.security = 50;
    sender.other_410[0] = 0xAB;
    std::memset(sender.user_flags, 0xFF, sizeof sender.user_flags);
    sender.reserved[100] = 0x55;
    put_record("mwork/users.dat", 3, sender);
    USERSSUPMESSAGES counts;
    counts.other_0[0] = 0x11;
    // The highest 16-bit value, so that one more message shows the counter wrapping to 0;
    // system_messages below is set to 65535 for the same reason.
    counts.to_user_count = 0xFFFF;
    counts.spm_flags = 0xFF;
    // Joe Sysop is user 1: (1 - 1) * 5 + 2 = record 2. Put user 3's records aside to see they stay.
    put_record("mwork/users.spm", 2, counts);
    MCONFDATA conference;
    conference.other_0[5] = 0x77;
    std::memset(conference.conf_flags, 0xFF, sizeof conference.conf_flags);
    conference.reserved[0] = 0x66;
    put_record("mwork/mconf.dat", 2, conference);
    SYSDAT1DATA system = get_record<SYSDAT1DATA>("sysdat1.dat", 1);
    system.system_messages = 65535;
    system.system_flags[3] = 0x02;  // bit 25
    system.reserved[2000 - 1471] = 0x99;
    put_record("sysdat1.dat", 1, system);

    post("text");

    const USERSDATA sender_after = get_record<USERSDATA>("mwork/users.dat", 3);
    EXPECT_EQ(sender_after.messages_posted, 10u);
    EXPECT_EQ(sender_after.security, 50);
    EXPECT_EQ(sender_after.other_410[0], 0xAB);
    EXPECT_EQ(sender_after.user_flags[0], 0xFF);
    EXPECT_EQ(sender_after.user_flags[1], 0x03);  // bits 8-9 stay, 10-15 go
    EXPECT_EQ(sender_after.user_flags[2], 0x00);
    EXPECT_EQ(sender_after.reserved[100], 0x00);

    const USERSSUPMESSAGES counts_after = get_record<USERSSUPMESSAGES>("mwork/users.spm", 2);
    EXPECT_EQ(counts_after.to_user_count, 0);  // 16 bits, wrapping
    EXPECT_EQ(counts_after.other_0[0], 0x11);
    // Only the two lowest bits survive: 0xFF becomes 0x03.
    EXPECT_EQ(counts_after.spm_flags, 0x03);

    const MCONFDATA conference_after = get_record<MCONFDATA>("mwork/mconf.dat", 2);
    EXPECT_EQ(conference_after.high_message, 1u);
    EXPECT_EQ(conference_after.other_0[5], 0x77);
    // Conference flags are reserved from bit 8 on, so the first byte stays whole and the second is
    // cleared.
    EXPECT_EQ(conference_after.conf_flags[0], 0xFF);
    EXPECT_EQ(conference_after.conf_flags[1], 0x00);
    EXPECT_EQ(conference_after.reserved[0], 0x00);

    const SYSDAT1DATA system_after = get_record<SYSDAT1DATA>("sysdat1.dat", 1);
    EXPECT_EQ(system_after.system_messages, 0);
    EXPECT_EQ(system_after.system_flags[0], 0x19);  // bits 0, 3, 4 as they were
    EXPECT_EQ(system_after.system_flags[3], 0x00);
    EXPECT_EQ(system_after.reserved[2000 - 1471], 0x00);
    // Takes the record as it was before the post and applies just the three expected changes.
    // Comparing all bytes with it catches a change to a field nobody thought to check by name.
    SYSDAT1DATA expected = system;
    expected.system_messages = 0;
    expected.system_flags[3] = 0;
    expected.reserved[2000 - 1471] = 0;
    EXPECT_EQ(bytes_of(system_after), bytes_of(expected));
    EXPECT_EQ(bytes_of(sysdat1_dat.record),
              bytes_of(expected));  // the buffer holds what was written
}

TEST_F(PostMessage, TheRecipientsCounterIsTheirRecordForThisConference) {
    configured_conference = 2;
    // The sender is in neither index, so the sender's step is skipped while the recipient is still
    // counted. The recipient comes in lower case and is found because count_message gets the names
    // as the header stores them.
    post_message("x", 1, "john smith", "Nobody Known", "subject");
    // Five conferences, user 3, conference 2: record (3 - 1) * 5 + 2 = 12.
    for (int r = 1; r <= 3 * kConferences; ++r) {
        EXPECT_EQ(get_record<USERSSUPMESSAGES>("mwork/users.spm", r).to_user_count, r == 12 ? 1 : 0)
            << r;
    }
    EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", 1).messages_posted, 0u);
    EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", 3).messages_posted, 0u);
}

TEST_F(PostMessage, CounterRecordsTheFilesDoNotHoldAreSkipped) {
    // The files are closed while the index is changed and opened again afterwards, so the post
    // works with the new entry.
    close_bbs_files();
    put_index("mwork/users.idx", home_slot("Ghost User"), "Ghost User",
              40);  // no record 40 anywhere
    open_bbs_files();
    post_message("x", 1, "Ghost User", "Ghost User", "s");
    // User 40 lies beyond the 3 records of USERS.DAT, and the recipient's record would be (40 - 1)
    // * 5 + 1 = 196 of 15. Writing either would lengthen its file, so unchanged sizes prove both
    // were skipped; the system counter still moves.
    EXPECT_EQ(host_size("mwork/users.dat"), 3u * sizeof(USERSDATA));
    EXPECT_EQ(host_size("mwork/users.spm"), 3u * 5 * sizeof(USERSSUPMESSAGES));
    EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages, 1);
}

TEST_F(PostMessage, AHeaderFileBeyond32767HeadersTakesTheNextOne) {
    // Makes 40000 all-zero headers, so the new one is record 40001, more than a signed 16-bit
    // record number can hold. The last header's number is 0, which is why the post still gets
    // number 1.
    resize(conference_file(1, "HDR"), 40000u * sizeof(MHDRDATA));
    post("text");
    EXPECT_EQ(host_size(conference_file(1, "HDR")), 40001u * sizeof(MHDRDATA));
    EXPECT_EQ(get_record<MHDRDATA>(conference_file(1, "HDR"), 40001).message_number, 1u);
}

TEST_F(PostMessage, ATextThatCannotBeStoredLeavesEverythingElseAlone) {
    write_bytes(conference_file(1, "TXT"), "old");
    // Another node holds the bytes after the end of the text file.
    pc::DosFile* other = shared_fopen("C:\\TRIBBS\\MWORK\\M0001.TXT", "r+b", pc::kShareDenyNone);
    // Covers bytes 3 to 1002, exactly where the new text would start. The post lock's own byte
    // lies outside, so the post gets as far as writing its text and fails there.
    ASSERT_TRUE(lock_range(other, 3, 1000));
    post("new text");
    EXPECT_EQ(host_.console_text(),
              "Unable to store the message text in c:\\tribbs\\MWORK\\M0001.TXT\n");
    EXPECT_EQ(read_bytes(conference_file(1, "TXT")), "old");
    // The header file is first opened after the text is stored, so a failed text must not even
    // create it.
    EXPECT_FALSE(host_exists(conference_file(1, "HDR")));
    EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 1).high_message, 0u);
    EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages, 0);
    EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", 3).messages_posted, 0u);
    pc::dos_fclose(other);
    // A second post shows that the failed one left no lock or open state behind.
    post("new text");  // the lock gone, it goes through
    EXPECT_EQ(read_bytes(conference_file(1, "TXT")), "oldnew text");
    EXPECT_EQ(get_record<MHDRDATA>(conference_file(1, "HDR"), 1).text_offset, 3u);
}

TEST_F(PostMessage, ATextTheDiskHasNoRoomForPostsNothing) {
    using pc::testing::FileFault;
    write_bytes(conference_file(1, "TXT"), "old");
    // Three bytes go in, then the disk is full.
    host_.files().inject(FileFault::short_write(3).on("M0001.TXT"));
    // The two faults are met one after the other: the first write stores only part of the text,
    // and the attempt to go on finds the disk full. store_text must then cut the file back to
    // offset 3.
    host_.files().inject(FileFault::failed_write(ENOSPC).on("M0001.TXT"));
    post("new text");
    EXPECT_EQ(host_.console_text(),
              "Disk full: no space left on device: c:\\tribbs\\MWORK\\M0001.TXT; the message "
              "was not posted.\n");
    EXPECT_EQ(read_bytes(conference_file(1, "TXT")), "old") << "what did go in is cut off";
    EXPECT_FALSE(host_exists(conference_file(1, "HDR")));
    EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 1).high_message, 0u);
    EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages, 0);
    EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", 3).messages_posted, 0u);
    // With both faults used up the next post goes through, at the old offset and with number 1:
    // the failed post used up neither space nor a number.
    post("next");
    EXPECT_EQ(read_bytes(conference_file(1, "TXT")), "oldnext");
    EXPECT_EQ(get_record<MHDRDATA>(conference_file(1, "HDR"), 1).text_offset, 3u);
    EXPECT_EQ(get_record<MHDRDATA>(conference_file(1, "HDR"), 1).message_number, 1u);
}

// A record write the disk refuses once, in any step of a post, is repeated:
// the post is whole and every counter right.
TEST_F(PostMessage, ARecordWriteTheDiskRefusesOnceIsRepeated) {
    using pc::testing::FileFault;
    // One file for each kind of record a post writes; the text file is left out because its text
    // is not a record.
    const char* const files[] = {"MCONF.DAT", "M0001.HDR", "USERS.DAT", "USERS.SPM", "SYSDAT1.DAT"};
    uint32_t posts = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const int hits_before = host_.files().faults_hit();
        host_.files().inject(FileFault::failed_write(EIO).on(file));
        post("text");
        ++posts;
        // Exactly one more hit proves that the fault was really met in this file, and that the
        // repeated write was not refused again.
        EXPECT_EQ(host_.files().faults_hit(), hits_before + 1);
        EXPECT_EQ(host_.console_text(), "");
        // The size would show a header appended twice by the repeated write.
        EXPECT_EQ(host_size(conference_file(1, "HDR")), posts * sizeof(MHDRDATA));
        EXPECT_EQ(get_record<MHDRDATA>(conference_file(1, "HDR"), static_cast<int32_t>(posts))
                      .message_number,
                  posts);
        EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 1).high_message, posts);
        EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", 3).messages_posted, posts);
        EXPECT_EQ(get_record<USERSSUPMESSAGES>("mwork/users.spm", 1).to_user_count, posts);
        EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages, posts);
    }
}

TEST_F(PostMessage, APostLockHeldByAnotherNodeForTheWholeMinuteStopsThePost) {
    // "w+b" creates the text file, so there is something to lock before any post was made; that is
    // also why its size is checked below instead of its absence.
    pc::DosFile* other = shared_fopen("C:\\TRIBBS\\MWORK\\M0001.TXT", "w+b", pc::kShareDenyNone);
    ASSERT_TRUE(lock_range(other, kUpdateLockOffset, 1));
    post("text");
    // The test clock starts at 0 and moves only by the wait, so the post must have waited its full
    // budget and no longer.
    EXPECT_EQ(host_.now_ms(), kUpdateLockWait.budget_ms);
    EXPECT_EQ(
        host_.console_text(),
        "Message base busy: c:\\tribbs\\MWORK\\M0001.TXT is locked; the message was not posted.\n");
    EXPECT_EQ(host_size(conference_file(1, "TXT")), 0u);
    EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 1).high_message, 0u);
    pc::dos_fclose(other);
}

// Another node holding the update lock of a counter's file for the whole
// minute: the post is made, that counter alone is not changed, and the
// console says so.
TEST_F(PostMessage, ACounterLockHeldForTheWholeMinuteSkipsThatCounterOnly) {
    struct Case {
        const char* locked_file;
        const char* report;
    };
    const Case cases[] = {
        {"C:\\TRIBBS\\MWORK\\USERS.DAT",
         "Message base busy: C:\\TRIBBS\\MWORK\\USERS.DAT is locked; the message was not counted "
         "for its "
         "sender.\n"},
        {"C:\\TRIBBS\\SYSDAT1.DAT",
         "Message base busy: C:\\TRIBBS\\SYSDAT1.DAT is locked; the message was not counted in the "
         "system "
         "record.\n"},
    };
    for (const Case& c : cases) {
        // Tells which of the two counters must stand still; the other one must go up by one in the
        // same post.
        const bool users_locked = std::strstr(c.locked_file, "USERS") != nullptr;
        const uint32_t posted_before = get_record<USERSDATA>("mwork/users.dat", 3).messages_posted;
        const uint16_t system_before = get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages;
        pc::DosFile* other = shared_fopen(c.locked_file, "r+b", pc::kShareDenyNone);
        ASSERT_TRUE(lock_range(other, kUpdateLockOffset, 1));
        host_.clear_console();
        const uint64_t start_ms = host_.now_ms();
        post("text");
        // One budget in all, although post_message asks for the lock before its first write and
        // the counting step asks again: the second attempt must not wait another minute.
        EXPECT_EQ(host_.now_ms() - start_ms, kUpdateLockWait.budget_ms);
        EXPECT_EQ(host_.console_text(), c.report);
        EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", 3).messages_posted,
                  posted_before + (users_locked ? 0 : 1));
        EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages,
                  system_before + (users_locked ? 1 : 0));
        // Closing gives the lock back, so the next case meets only its own.
        pc::dos_fclose(other);
    }
    EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 1).high_message,
              2u);  // both posts were made
    EXPECT_EQ(host_size(conference_file(1, "HDR")), 2 * sizeof(MHDRDATA));
}

// A counter's record that the disk keeps refusing, or that another node
// holds for the whole minute, is skipped and told once the header is
// stored: the post stands with its number, and the other counters move.
TEST_F(PostMessage, ACounterRecordThatCannotBeWrittenIsToldAndThePostStands) {
    using pc::testing::FileFault;
    struct Case {
        const char* file;
        bool locked;  // else the disk refuses every write
        const char* report;
    };
    const Case cases[] = {
        {"MCONF.DAT", false,
         "File too large: C:\\TRIBBS\\MWORK\\MCONF.DAT; the conference record was not "
         "updated.\n"},
        {"USERS.DAT", false,
         "File too large: C:\\TRIBBS\\MWORK\\USERS.DAT; the message was not counted for its "
         "sender.\n"},
        {"USERS.SPM", false,
         "File too large: C:\\TRIBBS\\MWORK\\USERS.SPM; the message was not counted for its "
         "recipient.\n"},
        {"SYSDAT1.DAT", false,
         "File too large: C:\\TRIBBS\\SYSDAT1.DAT; the message was not counted in the system "
         "record.\n"},
        {"USERS.SPM", true,
         "Data file busy: C:\\TRIBBS\\MWORK\\USERS.SPM is locked by another node; the message "
         "was not counted for its recipient.\n"},
    };
    int32_t posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.locked ? " locked" : " refused"));
        const uint32_t posted_before = get_record<USERSDATA>("mwork/users.dat", 3).messages_posted;
        const uint16_t sysop_before =
            get_record<USERSSUPMESSAGES>("mwork/users.spm", 1).to_user_count;
        const uint16_t system_before = get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages;
        pc::DosFile* other = nullptr;
        if (c.locked) {
            other = shared_fopen("C:\\TRIBBS\\MWORK\\USERS.SPM", "r+b", pc::kShareDenyNone);
            // The first record is the one this post counts in: Joe Sysop is user 1 and the
            // conference is 1, so (1 - 1) * 5 + 1 = 1.
            ASSERT_TRUE(lock_range(other, 0, sizeof(USERSSUPMESSAGES)));
        } else {
            // Refuses every write, so repeating it cannot help and the step has to give up.
            host_.files().inject(FileFault::failed_write(EFBIG).on(c.file).always());
        }
        host_.clear_console();
        const std::string text = "text";
        // Called directly because post() drops the result: a skipped counter must not turn the
        // returned message number into 0. `posts` goes up here, once for each case.
        EXPECT_EQ(post_message(text.data(), static_cast<uint16_t>(text.size()), "Joe Sysop",
                               "John Smith", "Login Validation Failure!"),
                  ++posts);
        // The faults go before the files are read back, and before the next case adds its own.
        host_.files().clear();
        if (other != nullptr) pc::dos_fclose(other);
        EXPECT_EQ(host_.console_text(), c.report);
        EXPECT_EQ(host_size(conference_file(1, "HDR")),
                  static_cast<size_t>(posts) * sizeof(MHDRDATA));
        const std::string file = c.file;
        EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", 3).messages_posted,
                  posted_before + (file == "USERS.DAT" ? 0 : 1));
        EXPECT_EQ(get_record<USERSSUPMESSAGES>("mwork/users.spm", 1).to_user_count,
                  sysop_before + (file == "USERS.SPM" ? 0 : 1));
        EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages,
                  system_before + (file == "SYSDAT1.DAT" ? 0 : 1));
    }
    // After the first case MCONF.DAT still says 0 while the header says 1; the second post takes
    // max(0, 1) + 1 = 2 and writes 2 back, so the five posts end at number 5.
    EXPECT_EQ(get_record<MHDRDATA>(conference_file(1, "HDR"), posts).message_number,
              static_cast<uint32_t>(posts))
        << "numbers follow the headers past a conference record left behind";
}

TEST_F(PostMessage, WithoutShareNoPostLockIsNeeded) {
    share_installed = 0;
    pc::DosFile* other = shared_fopen("C:\\TRIBBS\\MWORK\\M0001.TXT", "w+b", pc::kShareDenyNone);
    share_installed = 1;
    // The lock is taken with share_installed at 1 so that it really exists; the post then runs
    // with it at 0 and must neither wait for that byte nor fail on it.
    ASSERT_TRUE(lock_range(other, kUpdateLockOffset, 1));
    share_installed = 0;
    post("text");
    EXPECT_EQ(read_bytes(conference_file(1, "TXT")), "text");
    pc::dos_fclose(other);
}

using PostMessageDeath = PostMessage;

TEST_F(PostMessageDeath, ASystemFileTooShortEndsTheRunAfterThePost) {
    // 100 bytes are less than one system record, so the file still opens at the start of the post
    // and the run ends only when the system counter, the last step, reads it.
    resize("sysdat1.dat", 100);
    // EXPECT_EXIT runs the post in a child process. Its changes to the files remain for the checks
    // below, while the variables of this process stay as they were.
    EXPECT_EXIT(post("text"), ::testing::ExitedWithCode(1),
                "^Possibly Corrupted Data File: C:\\\\TRIBBS\\\\SYSDAT1\\.DAT$");
    EXPECT_EQ(read_bytes(conference_file(1, "TXT")), "text");  // the steps before stay done
    EXPECT_EQ(host_size(conference_file(1, "HDR")), sizeof(MHDRDATA));
    EXPECT_EQ(get_record<USERSDATA>("mwork/users.dat", 3).messages_posted, 1u);
}

TEST_F(PostMessageDeath, AHeaderFileTheDiskKeepsRefusingEndsTheRunAfterTheStepsBefore) {
    // 100 bytes of the header go in, then the disk is full.
    host_.files().inject(pc::testing::FileFault::short_write(100).on("M0001.HDR"));
    host_.files().inject(pc::testing::FileFault::failed_write(ENOSPC).on("M0001.HDR").always());
    // The old text gives withdraw_text something to keep: the new text starts at offset 5, and the
    // file must be cut back to exactly that length.
    write_bytes(conference_file(1, "TXT"), "older");
    EXPECT_EXIT(post("text"), ::testing::ExitedWithCode(1),
                "^Disk full: no space left on device: C:\\\\TRIBBS\\\\MWORK\\\\M0001\\.HDR$");
    EXPECT_EQ(read_bytes(conference_file(1, "TXT")), "older") << "no text without its header";
    EXPECT_EQ(get_record<MCONFDATA>("mwork/mconf.dat", 1).high_message, 0u)
        << "a number is counted only with its header";
    EXPECT_EQ(host_size(conference_file(1, "HDR")), 0u) << "no header cut short";
    EXPECT_EQ(get_record<SYSDAT1DATA>("sysdat1.dat", 1).system_messages, 0);
}

// The message number is read before the text is stored: a header file or
// conference record that another node holds past its wait ends the run with
// nothing written, no text left that no header points at.
TEST_F(PostMessageDeath, ANumberThatCannotBeReadEndsTheRunBeforeTheText) {
    struct Case {
        const char* file;
        const char* report;
    };
    const Case cases[] = {
        {"C:\\TRIBBS\\MWORK\\M0001.HDR",
         "^Data file busy: C:\\\\TRIBBS\\\\MWORK\\\\M0001\\.HDR is locked by another node\\.$"},
        {"C:\\TRIBBS\\MWORK\\MCONF.DAT",
         "^Data file busy: C:\\\\TRIBBS\\\\MWORK\\\\MCONF\\.DAT is locked by another node\\.$"},
    };
    // Leaves one header in the file. With none, next_message_number would have no last header to
    // read and the lock on it would never be met.
    post("older");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        pc::DosFile* other = shared_fopen(c.file, "r+b", pc::kShareDenyNone);
        // Starts at byte 0 in both files, so it reaches the last header in one and the record of
        // conference 1 in the other.
        ASSERT_TRUE(lock_range(other, 0, sizeof(MHDRDATA)));
        EXPECT_EXIT(post("text"), ::testing::ExitedWithCode(1), c.report);
        pc::dos_fclose(other);
        // The two cases get here differently: MCONF.DAT is read before the text is stored, while
        // behind a locked header file the text already appended is taken out again by
        // withdraw_text.
        EXPECT_EQ(read_bytes(conference_file(1, "TXT")), "older") << "no text without its header";
        EXPECT_EQ(host_size(conference_file(1, "HDR")), sizeof(MHDRDATA));
    }
}

TEST_F(PostMessageDeath, AMessageFileThatCannotBeCreatedEndsTheRunWithItsPathAsGiven) {
    std::filesystem::create_directories(
        host_path("mwork/M0001.TXT"));  // a folder where the file goes
    // The path appears as bbs_dir spells it, in lower case, unlike the upper-case paths in the
    // reports on record files.
    EXPECT_EXIT(post("text"), ::testing::ExitedWithCode(1),
                "^Unable to open: is a directory: c:\\\\tribbs\\\\MWORK\\\\M0001\\.TXT$");
}

TEST_F(PostMessageDeath, OpenMessageTextWithAPathTooLong) {
    // "c:\" and 66 letters make 69 characters, and "\MWORK\M0001.TXT" adds 16. The 85 do not fit a
    // path buffer of 81 bytes, yet the report must show the whole path.
    std::snprintf(bbs_dir, sizeof bbs_dir, "c:\\%s", std::string(66, 'd').c_str());
    EXPECT_EXIT((void)open_message_text(1, "TXT"), ::testing::ExitedWithCode(1),
                "^Unable to open: c:\\\\d{66}\\\\MWORK\\\\M0001\\.TXT$");
}

}  // namespace
