/*
 * Checks path joining, shared opens and byte-range locks on an emulated DOS machine, where a
 * second open of the same file plays the other node. Waiting is measured on the host's own clock,
 * so a minute of retries can be compared to the millisecond. The global share_installed decides
 * whether transfers ask for locks at all: a test that expects locks sets it to 1 before its first
 * transfer. The SharedAccess fixture counts lock requests on their way to DOS, while
 * UpdateLockWait boots the machine on a host that records each pause and can act between two
 * tries.
 */
#include "bbsdata/shared_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bbsdata/bbs_tree_fixture.h"
#include "bbsdata/datafile.h"
#include "pc/dos.h"
#include "pc/interrupts.h"

namespace {

using bbs_testing::BbsTree;

// The first EXPECT compares addresses, since a successful call returns the caller's own buffer,
// and the second compares the text. An empty directory still gives a leading backslash, and a
// directory that ends in one gets no second. The "100%d" row shows that the directory is copied as
// text and not taken as a format.
TEST(MakePath, JoinsWithExactlyOneBackslash) {
    struct Case {
        const char* directory;
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"", "SYSDAT1.DAT", "\\SYSDAT1.DAT"},
        {"", "MWORK\\USERS.DAT", "\\MWORK\\USERS.DAT"},
        {"C:\\BBS\\", "SYSDAT1.DAT", "C:\\BBS\\SYSDAT1.DAT"},
        {"C:\\BBS", "SYSDAT1.DAT", "C:\\BBS\\SYSDAT1.DAT"},
        {"C:\\TRIBBS", "MWORK\\USERS.DAT", "C:\\TRIBBS\\MWORK\\USERS.DAT"},
        {"C:\\100%d", "SYSDAT1.DAT", "C:\\100%d\\SYSDAT1.DAT"},
    };
    for (const Case& c : cases) {
        char path[kPathSize];
        EXPECT_EQ(make_path(path, c.directory, c.name), path);
        EXPECT_STREQ(path, c.path);
    }
}

TEST(MakePath, APathOver80CharactersIsNeverShortened) {
    char path[kPathSize];
    const std::string directory(68, 'D');  // + "\" + 11 = 80: fits exactly
    ASSERT_NE(make_path(path, directory.c_str(), "SYSDAT1.DAT"), nullptr);
    EXPECT_EQ(std::strlen(path), 80u);
    // One character more makes 69 + 1 + 11 = 81, which is refused: the result is null and the
    // buffer is left as an empty string, not as a cut path that might name another file.
    const std::string longer(69, 'D');
    EXPECT_EQ(make_path(path, longer.c_str(), "SYSDAT1.DAT"), nullptr);
    EXPECT_STREQ(path, "");
    // The directory now ends in its own backslash, so nothing is added between the parts: 69 + 13
    // = 82 characters, again too long.
    EXPECT_EQ(make_path(path, (directory + "\\").c_str(), "SYSDAT1.DAT\\X"), nullptr);
}

class DetectShare : public ::testing::TestWithParam<bool> {};

// Runs once with SHARE loaded and once without. The configuration has to be filled in before the
// machine is built from it.
TEST_P(DetectShare, FollowsTheMultiplexAnswer) {
    pc::MachineConfig config;
    config.share_installed = GetParam();
    pc::testing::TestMachine machine(config);
    // Starts from the opposite of the expected answer, so a detect_share that wrote nothing would
    // fail both runs.
    share_installed = GetParam() ? 0 : 1;
    detect_share();
    EXPECT_EQ(share_installed, GetParam() ? 1 : 0);
    // The flag is a global that outlives this test, and a 1 left behind would make later transfers
    // ask for locks.
    share_installed = 0;
}
INSTANTIATE_TEST_SUITE_P(Loaded, DetectShare, ::testing::Bool());

// Counts the lock and unlock requests on their way to DOS.
class SharedAccess : public BbsTree {
  protected:
    // Function 5Ch is the DOS lock call, with AL = 0 to lock and 1 to unlock. The handler counts
    // the request and then passes it on, so locks still take effect and can collide.
    void SetUp() override {
        BbsTree::SetUp();
        pc::register_dos_function(0x5C, [this](pc::Regs& regs) {
            ++(regs.al() == 0 ? locks_ : unlocks_);
            pc::dos_lock_function(regs);
        });
        write_bytes("data.dat", std::string(100, 'x'));
    }
    // Deny-none lets one test hold several opens of DATA.DAT at once, each standing for a node of
    // its own.
    pc::DosFile* open_data(const char* mode = "r+b") {
        return shared_fopen("C:\\TRIBBS\\DATA.DAT", mode, pc::kShareDenyNone);
    }
    int locks_ = 0;
    int unlocks_ = 0;
};

// The second open could create a file, but its folder is missing, so it fails just as quickly. The
// clock still at 0 proves that neither open paused.
TEST_F(SharedAccess, AMissingFileCostsOneAttemptAndNoWait) {
    EXPECT_EQ(shared_fopen("C:\\TRIBBS\\ABSENT.DAT", "r+b", pc::kShareDenyNone), nullptr);
    EXPECT_EQ(shared_fopen("C:\\NOWHERE\\ABSENT.DAT", "w+b", pc::kShareDenyNone), nullptr);
    EXPECT_EQ(host_.now_ms(), 0u);
}

// The first open denies writing to others, so an open for update is refused until it is closed.
TEST_F(SharedAccess, ASharingViolationIsRetriedForAMinute) {
    pc::DosFile* config = pc::dos_fsopen("C:\\TRIBBS\\DATA.DAT", "r", pc::kShareDenyWrite);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(open_data(), nullptr);
    // Pauses lie between attempts and none follows the last, hence one fewer than the attempts.
    EXPECT_EQ(host_.now_ms(), uint64_t{kShareAttempts - 1} * kShareRetryWait_ms);
    pc::DosFile* reader = open_data("rb");  // reading is not denied
    ASSERT_NE(reader, nullptr);
    pc::dos_fclose(reader);
    pc::dos_fclose(config);
    // With the denying open closed, the same call that failed above succeeds, so the refused
    // attempts left nothing behind that blocks the file.
    pc::DosFile* writer = open_data();
    ASSERT_NE(writer, nullptr);
    pc::dos_fclose(writer);
}

// What the host refuses does not come free by waiting (only another node's
// open does): each open is tried once, the data layer says why, and nothing
// is created in its place.
TEST_F(SharedAccess, WhatTheHostRefusesIsToldAtOnceWithItsReason) {
    struct Case {
        const char* name;
        const char* file;
        // Puts the obstacle in place just before the opens of its own case. Two of the cases use
        // the same DATA.DAT, so the obstacles cannot all be set up in advance.
        std::function<void()> make;
        int reason;
        const char* message;
    };
    // Kept outside the table because the FIFO case captures it by reference and runs later, inside
    // the loop.
    const std::string fifo = host_path("fifo.dat").string();
    const Case cases[] = {
        {"a folder", "FOLDER.DAT",
         [&] { std::filesystem::create_directories(host_path("folder.dat")); }, EISDIR,
         "Unable to open: is a directory: C:\\TRIBBS\\FOLDER.DAT"},
        {"a FIFO", "FIFO.DAT", [&] { ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0); },
         pc::kNotRegularFile, "Unable to open: not a regular file: C:\\TRIBBS\\FIFO.DAT"},
        {"no permission", "DATA.DAT",
         [&] { host_.files().inject(pc::testing::FileFault::failed_open(EACCES).always()); },
         EACCES, "Unable to open: permission denied: C:\\TRIBBS\\DATA.DAT"},
        {"a read-only file system", "DATA.DAT",
         [&] { host_.files().inject(pc::testing::FileFault::failed_open(EROFS).always()); }, EROFS,
         "Unable to open: read-only file system: C:\\TRIBBS\\DATA.DAT"},
    };
    data_error_hook = bbs_testing::record_report;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const uint64_t start = host_.now_ms();
        const std::string dos_path = std::string("C:\\TRIBBS\\") + c.file;
        // "w+b" and "a+b" are included because they may create a file and "w+b" also empties one:
        // a refusal must not lead to either.
        for (const char* mode : {"r+b", "w+b", "rb", "a+b"}) {
            EXPECT_EQ(shared_fopen(dos_path.c_str(), mode, pc::kShareDenyNone), nullptr) << mode;
            EXPECT_EQ(pc::dos_last_host_error(), c.reason) << mode;
        }
        EXPECT_EQ(host_.now_ms(), start) << "no wait";

        bbs_testing::reports.clear();
        // The same refusal seen one layer up: open returns 0 and the hook receives the message
        // with its reason. The reports are cleared first so that only this open's text is
        // compared.
        DATAFILE<std::array<char, 10>> file;
        EXPECT_EQ(file.open(dos_path.c_str()), 0);
        EXPECT_EQ(bbs_testing::reports, c.message);
        EXPECT_EQ(host_.now_ms(), start) << "no wait";
        // Faults injected with always() would go on failing the opens of the next case, and the
        // read of data.dat after the loop.
        host_.files().clear();
    }
    EXPECT_EQ(read_bytes("data.dat"), std::string(100, 'x')) << "never created over";
}

// Runs with share_installed at 0. Read, write and line read all still work, and the counters show
// that no request reached function 5Ch.
TEST_F(SharedAccess, WithoutShareNoLockIsRequested) {
    pc::DosFile* file = open_data();
    ASSERT_NE(file, nullptr);
    char buffer[10];
    EXPECT_EQ(locked_fread(buffer, 10, 1, file), 1);
    EXPECT_EQ(locked_fwrite("0123456789", 10, 1, file), 1);
    char line[16];
    EXPECT_NE(locked_fgets(line, sizeof line, file), nullptr);
    EXPECT_EQ(locks_ + unlocks_, 0);
    pc::dos_fclose(file);
}

TEST_F(SharedAccess, EachTransferLocksExactlyItsBytes) {
    share_installed = 1;
    pc::DosFile* file = open_data();
    ASSERT_NE(file, nullptr);
    // The bytes being read are locked meanwhile: watch the request.
    uint32_t locked_offset = 0, locked_length = 0;
    // Takes the place of the fixture's handler, so it has to keep the counts itself. DOS passes
    // the offset in CX:DX and the length in SI:DI, high word first: offset 30 arrives as CX = 0,
    // DX = 30.
    pc::register_dos_function(0x5C, [&](pc::Regs& regs) {
        if (regs.al() == 0) {
            ++locks_;
            locked_offset = (uint32_t{regs.cx} << 16) | regs.dx;
            locked_length = (uint32_t{regs.si} << 16) | regs.di;
        } else {
            ++unlocks_;
        }
        pc::dos_lock_function(regs);
    });
    pc::dos_fseek(file, 30, SEEK_SET);
    char buffer[40];
    // Five items of 4 bytes from position 30 must lock 20 bytes at 30, the whole transfer in one
    // request and not one lock for each item.
    EXPECT_EQ(locked_fread(buffer, 4, 5, file), 5);
    EXPECT_EQ(locked_offset, 30u);
    EXPECT_EQ(locked_length, 20u);
    EXPECT_EQ(locks_, 1);
    EXPECT_EQ(unlocks_, 1);

    // The read ended at 30 + 20 = 50, so the write's lock starts there without a seek.
    EXPECT_EQ(locked_fwrite("abc", 3, 1, file), 1);
    EXPECT_EQ(locked_offset, 50u);
    EXPECT_EQ(locked_length, 3u);
    // On the file before the lock went: another node reading now sees it.
    EXPECT_EQ(read_bytes("data.dat").substr(50, 3), "abc");

    EXPECT_EQ(locked_fread(buffer, 0, 5, file), 0);  // nothing to transfer: no lock
    EXPECT_EQ(locked_fwrite(buffer, 5, 0, file), 0);
    EXPECT_EQ(locks_, 2);
    pc::dos_fclose(file);
}

// The other open holds bytes 40 to 49. From position 45 the 10-byte read and the 2-byte write both
// run into that range, so each waits out its full budget and the clock shows two of them.
TEST_F(SharedAccess, ALockHeldElsewhereFailsTheTransferAfterAMinute) {
    share_installed = 1;
    pc::DosFile* other = open_data();
    pc::DosFile* file = open_data();
    ASSERT_NE(other, nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(lock_range(other, 40, 10));
    pc::dos_fseek(file, 45, SEEK_SET);
    char buffer[10] = {};
    EXPECT_EQ(locked_fread(buffer, 10, 1, file), 0);
    EXPECT_EQ(locked_fwrite("zz", 2, 1, file), 0);
    EXPECT_EQ(host_.now_ms(), 2u * kTransferLockWait.budget_ms);
    EXPECT_EQ(pc::dos_ftell(file), 45);  // the stream has not moved
    EXPECT_EQ(read_bytes("data.dat"), std::string(100, 'x'));
    unlock_range(other, 40, 10);
    // The same read succeeds once the range is free, from the position the failed transfers left
    // alone.
    EXPECT_EQ(locked_fread(buffer, 10, 1, file), 1);
    pc::dos_fclose(other);
    pc::dos_fclose(file);
}

// A transfer the disk refuses fails like one whose lock was not granted, and
// its lock goes all the same.
TEST_F(SharedAccess, ATransferTheDiskRefusesFailsAndReleasesItsLock) {
    using pc::testing::FileFault;
    share_installed = 1;
    struct Case {
        const char* name;
        FileFault fault;
        bool write;
        // A refused transfer leaves the stream where it was, at 40, but a short read has moved it
        // by the 7 bytes that did arrive, to 47. A caller that retries has to seek first.
        int32_t position_after;  // from 40
    };
    const Case cases[] = {
        {"disk full", FileFault::failed_write(ENOSPC), true, 40},
        {"write error", FileFault::failed_write(EIO), true, 40},
        {"read error", FileFault::failed_read(EIO), false, 40},
        {"short read", FileFault::short_read(7), false, 47},
    };
    pc::DosFile* other = open_data();
    ASSERT_NE(other, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own stream, so neither an error state nor a position carries over
        // from the case before.
        pc::DosFile* file = open_data();
        ASSERT_NE(file, nullptr);
        const int hits_before = host_.files().faults_hit();
        host_.files().inject(c.fault);
        pc::dos_fseek(file, 40, SEEK_SET);
        char buffer[10] = {};
        EXPECT_EQ(
            c.write ? locked_fwrite("0123456789", 10, 1, file) : locked_fread(buffer, 10, 1, file),
            0);
        // Exactly one more hit shows that the fault was really met and that the failed transfer
        // was not tried a second time.
        EXPECT_EQ(host_.files().faults_hit(), hits_before + 1);
        EXPECT_EQ(pc::dos_ftell(file), c.position_after);
        EXPECT_EQ(read_bytes("data.dat"), std::string(100, 'x'));
        // Asked through the other open while `file` is still open, so the release cannot be the
        // work of closing it.
        EXPECT_TRUE(lock_range(other, 40, 10, LockWait{}));  // the range is free again
        unlock_range(other, 40, 10);
        pc::dos_fclose(file);
    }
    pc::dos_fclose(other);
}

// Records the machine's pauses; after each, `after_pause` may let another
// node's lock go.
class PauseRecordingHost : public bbs_testing::ConsoleHost {
  public:
    // The base sleeps first so that now_ms already includes this pause when after_pause looks at
    // it. What the callback frees is there for the very next try.
    void sleep_us(uint64_t us) override {
        ConsoleHost::sleep_us(us);
        pauses_ms.push_back(us / 1000);
        if (after_pause) after_pause(now_ms());
    }
    std::vector<uint64_t> pauses_ms;
    std::function<void(uint64_t now_ms)> after_pause;
};

class UpdateLockWait : public BbsTree {
  protected:
    // Boots on pausing_host_ in place of the fixture's host_, so tests on this fixture read clock
    // and console from pausing_host_.
    void boot_machine() override {
        host_.set_display(false);
        pc::boot(pausing_host_, machine_config_);
    }
    PauseRecordingHost pausing_host_;
};

TEST_F(UpdateLockWait, TriesAgainAfterDoublingPausesUntilFreeOrTheBudgetIsUsed) {
    share_installed = 1;
    write_bytes("data.dat", "x");
    pc::DosFile* other = shared_fopen("C:\\TRIBBS\\DATA.DAT", "r+b", pc::kShareDenyNone);
    pc::DosFile* mine = shared_fopen("C:\\TRIBBS\\DATA.DAT", "r+b", pc::kShareDenyNone);
    ASSERT_TRUE(lock_range(other, kUpdateLockOffset, 1));
    // Let go 30 ms on: taken at the first try after that.
    pausing_host_.after_pause = [&](uint64_t now_ms) {
        if (now_ms >= 30) unlock_range(other, kUpdateLockOffset, 1);
    };
    // The pauses double from 1 ms up to the cap of 10. After 1 + 2 + 4 + 8 + 10 = 25 ms the lock
    // is still held. The next pause ends at 35, past the 30 at which it is let go, and the try
    // after it succeeds.
    EXPECT_TRUE(lock_range(mine, kUpdateLockOffset, 1, LockWait{10, 60'000}));
    EXPECT_EQ(pausing_host_.pauses_ms, (std::vector<uint64_t>{1, 2, 4, 8, 10, 10}));
    EXPECT_EQ(pausing_host_.now_ms(), 35u);
    unlock_range(mine, kUpdateLockOffset, 1);

    // Never let go: the pauses fill the budget exactly, the last one cut short.
    ASSERT_TRUE(lock_range(other, kUpdateLockOffset, 1));
    // The clock already stands at 35 ms, so the old callback would free the lock after the first
    // pause.
    pausing_host_.after_pause = nullptr;
    pausing_host_.pauses_ms.clear();
    const uint64_t start_ms = pausing_host_.now_ms();
    // 1 + 2 + 4 + 8 = 15, eight pauses of 10 bring it to 95, and the last is cut from 10 to 5 to
    // end at 100.
    EXPECT_FALSE(lock_range(mine, kUpdateLockOffset, 1, LockWait{10, 100}));
    EXPECT_EQ(pausing_host_.pauses_ms,
              (std::vector<uint64_t>{1, 2, 4, 8, 10, 10, 10, 10, 10, 10, 10, 10, 5}));
    EXPECT_EQ(pausing_host_.now_ms() - start_ms, 100u);
    pc::dos_fclose(other);
    pc::dos_fclose(mine);
}

// A hang-up request ends the lock and open waits within the hang-up grace,
// all of them together: the wait it arrives in goes on for the grace and
// no longer, and every wait after it gives up at its first try.
TEST_F(UpdateLockWait, AHangupRequestEndsEveryWaitWithinItsGrace) {
    share_installed = 1;
    write_bytes("data.dat", "x");
    pc::DosFile* other = shared_fopen("C:\\TRIBBS\\DATA.DAT", "r+b", pc::kShareDenyNone);
    pc::DosFile* mine = shared_fopen("C:\\TRIBBS\\DATA.DAT", "r+b", pc::kShareDenyNone);
    ASSERT_TRUE(lock_range(other, kUpdateLockOffset, 1));
    // A second held byte, at the start of the file, is there for the ordinary transfer lock tried
    // after the grace is used up.
    ASSERT_TRUE(lock_range(other, 0, 1));
    EXPECT_EQ(pc::hangup_grace_left_ms(), pc::kNoHangupRequested);
    uint64_t requested_ms = 0;
    pausing_host_.after_pause = [&](uint64_t now_ms) {
        // Asks once, after the first pause that ends at 20 seconds or later. Without the zero test
        // each later pause would note the request again.
        if (requested_ms == 0 && now_ms >= 20'000) {
            pc::note_hangup_request();
            requested_ms = now_ms;
        }
    };
    EXPECT_FALSE(lock_range(mine, kUpdateLockOffset, 1, kUpdateLockWait));
    // The wait ends exactly one grace after the request, so the pause in progress at the end is
    // cut to what is left.
    EXPECT_EQ(pausing_host_.now_ms(), requested_ms + pc::kHangupGrace_ms);
    EXPECT_EQ(pc::hangup_grace_left_ms(), 0u);

    pausing_host_.pauses_ms.clear();
    EXPECT_FALSE(lock_range(mine, 0, 1)) << "a transfer's lock";
    write_bytes("held.dat", "x");
    // Denies writing to others, so the open for update below meets a sharing violation, which
    // would otherwise be retried for a minute.
    pc::DosFile* config = pc::dos_fsopen("C:\\TRIBBS\\HELD.DAT", "r", pc::kShareDenyWrite);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(shared_fopen("C:\\TRIBBS\\HELD.DAT", "r+b", pc::kShareDenyNone), nullptr)
        << "an open another node's sharing mode refuses";
    EXPECT_EQ(pausing_host_.pauses_ms, std::vector<uint64_t>{}) << "no wait after the grace";
    pc::dos_fclose(config);
    pc::dos_fclose(other);
    pc::dos_fclose(mine);
}

// An update lock made while an outer one of the same file lives takes the
// outer one's outcome at once, held or not; it gives nothing back when it
// ends, and the outer one still keeps other instances out.
TEST_F(UpdateLockWait, AnInnerLockOfTheSameFileTakesTheOuterOnesOutcome) {
    share_installed = 1;
    write_bytes("data.dat", "x");
    pc::DosFile* other = shared_fopen("C:\\TRIBBS\\DATA.DAT", "r+b", pc::kShareDenyNone);
    {
        const UpdateLock outer("C:\\TRIBBS\\DATA.DAT");
        ASSERT_TRUE(outer.held());
        {
            const UpdateLock inner("C:\\TRIBBS\\DATA.DAT");
            EXPECT_TRUE(inner.held());
            EXPECT_TRUE(pausing_host_.pauses_ms.empty()) << "no wait on itself";
        }
        // A budget of 0 means one try and no pause, so the answer shows the state of the lock at
        // this moment.
        EXPECT_FALSE(lock_range(other, kUpdateLockOffset, 1, LockWait{1, 0}))
            << "the inner one's end left the outer one held";
    }
    // Besides proving that the outer lock is gone, this takes the byte and keeps it: that is what
    // refuses the outer lock in the next block.
    EXPECT_TRUE(lock_range(other, kUpdateLockOffset, 1, LockWait{1, 0}));

    // Refused: the outer one waited its minute, the inner one not at all.
    {
        const UpdateLock outer("C:\\TRIBBS\\DATA.DAT");
        EXPECT_FALSE(outer.held());
        const uint64_t start_ms = pausing_host_.now_ms();
        const UpdateLock inner("C:\\TRIBBS\\DATA.DAT");
        EXPECT_FALSE(inner.held());
        EXPECT_EQ(pausing_host_.now_ms(), start_ms);
        pausing_host_.set_display(false);
        // Clears the console so that the comparison below sees only the line report_busy writes.
        pausing_host_.clear_console();
        inner.report_busy("nothing done");
        EXPECT_EQ(pausing_host_.console_text(),
                  "Message base busy: C:\\TRIBBS\\DATA.DAT is locked; nothing done.\n");
    }
    pc::dos_fclose(other);
}

// The first read may leave all 12 bytes in the stream's buffer. Unless the locked read drops them,
// the second would return the old "cccc" and miss the other open's write.
TEST_F(SharedAccess, AReadSeesWhatAnotherOpenWroteSince) {
    share_installed = 1;
    write_bytes("data.dat", "aaaabbbbcccc");
    pc::DosFile* reader = open_data();
    pc::DosFile* writer = open_data();
    char buffer[5] = {};
    ASSERT_EQ(locked_fread(buffer, 4, 1, reader), 1);  // the stream reads ahead
    pc::dos_fseek(writer, 8, SEEK_SET);
    ASSERT_EQ(locked_fwrite("CCCC", 4, 1, writer), 1);
    pc::dos_fseek(reader, 8, SEEK_SET);
    ASSERT_EQ(locked_fread(buffer, 4, 1, reader), 1);
    EXPECT_STREQ(buffer, "CCCC");
    pc::dos_fclose(reader);
    pc::dos_fclose(writer);
}

TEST_F(SharedAccess, FgetsLocksTheWholeFileAndAnEmptyFileNotAtAll) {
    share_installed = 1;
    write_bytes("verify.cfg", "TRIBBS\r\nC:\\NODE1\r\n");
    pc::DosFile* config = shared_fopen("C:\\TRIBBS\\VERIFY.CFG", "r", pc::kShareDenyWrite);
    ASSERT_NE(config, nullptr);
    char line[64];
    ASSERT_NE(locked_fgets(line, sizeof line, config), nullptr);
    // The file was opened in text mode, so the CR LF on disk arrives as a single newline.
    EXPECT_STREQ(line, "TRIBBS\n");
    EXPECT_EQ(locks_, 1);
    pc::dos_fclose(config);

    write_bytes("empty.cfg", "");
    pc::DosFile* empty = shared_fopen("C:\\TRIBBS\\EMPTY.CFG", "r", pc::kShareDenyWrite);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(locked_fgets(line, sizeof line, empty), nullptr);
    // Still 1 from the file before: with no bytes to cover, the read at once reports the end of
    // the file and asks for no lock.
    EXPECT_EQ(locks_, 1);
    pc::dos_fclose(empty);
}

// Starts from 17, neither the beginning nor the end, so a length found by seeking without going
// back would show.
TEST_F(SharedAccess, FileLengthLeavesThePositionAlone) {
    pc::DosFile* file = open_data();
    ASSERT_NE(file, nullptr);
    pc::dos_fseek(file, 17, SEEK_SET);
    EXPECT_EQ(file_length(file), 100);
    EXPECT_EQ(pc::dos_ftell(file), 17);
    pc::dos_fclose(file);
}

}  // namespace
