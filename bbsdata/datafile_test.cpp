/*
 * Checks record files and the data layer's start-up against real files in a temporary tree. A
 * typical test lays down bytes on the host, acts through a DATAFILE, then checks the record, the
 * bytes on disk or the message. Reports that end the run are checked with EXPECT_EXIT, whose
 * statement runs in a child process: its changes in memory are lost to the test, but its changes
 * to the files stay. A test that must go on after a report points data_error_hook at a function
 * that returns, and the fixture's data_reset puts the hook back.
 */
#include "bbsdata/datafile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bbsdata/bbs_tree_fixture.h"
#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"

namespace {

using bbs_testing::BbsTree;

// Returns, so the test can go on past a report and look at the state it left.
void ignore_error(const char*, ...) {}
// Fails the test but lets it run on; the message shows the format without its arguments filled in.
void unexpected_error(const char* format, ...) {
    ADD_FAILURE() << "data error: " << format;
}

TEST(ClearBitsFrom, ClearsFromTheFirstBitToTheEnd) {
    struct Case {
        int first;
        int size;
        uint8_t before[3];
        uint8_t after[3];
    };
    // Bits count from the lowest of each byte. For first 19, bytes 0 and 1 stay whole and byte 2
    // keeps bits 16 to 18, which is 0x07.
    const Case cases[] = {
        {0, 3, {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}},
        {3, 3, {0xFF, 0xFF, 0xFF}, {0x07, 0x00, 0x00}},
        {8, 3, {0xFF, 0xFF, 0xFF}, {0xFF, 0x00, 0x00}},
        {19, 3, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x07}},
        {24, 3, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},  // at or past the end: nothing
        {30, 3, {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
        {2, 1, {0xFF, 0xAA, 0xAA}, {0x03, 0xAA, 0xAA}},  // only `size` bytes are touched
    };
    for (const Case& c : cases) {
        uint8_t set[3] = {c.before[0], c.before[1], c.before[2]};
        clear_bits_from(set, c.first, c.size);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(set[i], c.after[i]) << "first " << c.first << " byte " << i;
    }
}

// At 16 bytes a record, record n starts at byte (n - 1) * 16, so the tests can write whole files
// as short strings.
struct Block16 {
    uint8_t bytes[16] = {};
};

// The destructor of file_ closes a file still open at the end of a test. That happens after
// TearDown has removed the tree, but before the base class's host_ is destroyed.
class DataFile : public BbsTree {
  protected:
    DATAFILE<Block16> file_;
};

TEST_F(DataFile, OpeningAMissingFileCreatesItEmpty) {
    EXPECT_NE(file_.open("c:\\tribbs\\mwork\\new.dat"), 0);
    EXPECT_EQ(file_.is_open, 1);
    EXPECT_STREQ(file_.file_name, "C:\\TRIBBS\\MWORK\\NEW.DAT");
    EXPECT_EQ(file_.record_count(), 0);
    // No host file matches in any case, so the new one takes the upper-case name that open made of
    // the path.
    EXPECT_TRUE(host_exists("mwork/NEW.DAT"));
    EXPECT_EQ(file_.close(), 0);
    EXPECT_EQ(file_.is_open, 0);
}

TEST_F(DataFile, CountsWholeRecordsOnlyAndNothingWhenClosed) {
    write_bytes("mwork/part.dat", std::string(40, 'p'));  // 2.5 records
    // Nothing is open yet, so the count is 0 and close returns 0 without a stream to close.
    EXPECT_EQ(file_.record_count(), 0);
    EXPECT_EQ(file_.close(), 0);
    file_.open("C:\\TRIBBS\\MWORK\\PART.DAT");
    EXPECT_EQ(file_.record_count(), 2);
    file_.check_size(2);  // enough: returns
}

TEST_F(DataFile, WritingRecord5OfATwoRecordFileExtendsIt) {
    write_bytes("mwork/two.dat", std::string(32, 'a'));
    file_.open("C:\\TRIBBS\\MWORK\\TWO.DAT");
    for (uint8_t& b : file_.record.bytes) b = 'e';
    // Record 5 starts at byte 64. The old data ends at byte 32, so bytes 32 to 63 become a gap
    // that must read back as zeros.
    file_.write_record(5);
    EXPECT_EQ(file_.record_count(), 5);
    EXPECT_EQ(read_bytes("mwork/two.dat"),
              std::string(32, 'a') + std::string(32, '\0') + std::string(16, 'e'));
    file_.read_record(1);
    EXPECT_EQ(file_.record.bytes[15], 'a');
    file_.read_record(5);
    EXPECT_EQ(file_.record.bytes[0], 'e');
}

TEST_F(DataFile, ReopeningAnOpenFileClosesItFirst) {
    write_bytes("a.dat", std::string(16, 'a'));
    write_bytes("b.dat", std::string(32, 'b'));
    file_.open("C:\\TRIBBS\\A.DAT");
    file_.open("C:\\TRIBBS\\B.DAT");  // the first stream is closed, or ASan reports its leak
    EXPECT_STREQ(file_.file_name, "C:\\TRIBBS\\B.DAT");
    EXPECT_EQ(file_.record_count(), 2);
}

TEST_F(DataFile, AnIndexSelectorOtherThanZeroOrOneOpensNothing) {
    USERS_IDX index;
    EXPECT_EQ(index.open_file(2), 0);
    EXPECT_EQ(index.open_file(-1), 0);
    EXPECT_EQ(index.is_open, 0);
    EXPECT_NE(index.open_file(1), 0);
    EXPECT_STREQ(index.file_name, "C:\\TRIBBS\\MWORK\\ALIAS.IDX");
}

TEST_F(DataFile, TheHeaderFileIsNamedByItsConference) {
    MNNNN_HDR headers;
    // The conference number is padded to four digits, and a five-digit one is written in full.
    headers.open_file(7);
    EXPECT_STREQ(headers.file_name, "C:\\TRIBBS\\MWORK\\M0007.HDR");
    headers.open_file(12345);
    EXPECT_STREQ(headers.file_name, "C:\\TRIBBS\\MWORK\\M12345.HDR");
}

using DataFileDeath = DataFile;

TEST_F(DataFileDeath, SystemFileOfOneByteTooFewIsCorrupted) {
    resize("sysdat1.dat", 4095);
    EXPECT_EXIT(
        {
            sysdat1_dat.open_file();
            sysdat1_dat.check_size(1);
        },
        ::testing::ExitedWithCode(1),
        "^Possibly Corrupted Data File: C:\\\\TRIBBS\\\\SYSDAT1\\.DAT$");
    // A system record is 4096 bytes, so 4095 bytes hold none, while 4096 and 8191 both hold
    // exactly one whole record.
    for (uintmax_t size : {4096u, 8191u}) {
        resize("sysdat1.dat", size);
        sysdat1_dat.open_file();
        sysdat1_dat.check_size(1);
        EXPECT_EQ(sysdat1_dat.record_count(), 1);
        sysdat1_dat.close();
    }
}

TEST_F(DataFileDeath, AFolderThatIsNotThereCannotBeOpened) {
    EXPECT_EXIT(file_.open("C:\\TRIBBS\\NOFOLDER\\X.DAT"), ::testing::ExitedWithCode(1),
                "^Unable to open: C:\\\\TRIBBS\\\\NOFOLDER\\\\X\\.DAT$");
    // Creating a missing file does not create the folder above it.
    EXPECT_FALSE(host_exists("NOFOLDER"));
}

TEST_F(DataFileDeath, APathTooLongForThePathFieldIsShownWhole) {
    // The full path comes to 89 characters: 73 for the directory and 16 for the rest. It is tried
    // first as open_file builds it from bbs_dir, then given to open directly; both must show all
    // 70 letters.
    const std::string directory = "c:\\" + std::string(70, 'd');
    std::snprintf(bbs_dir, sizeof bbs_dir, "%s", directory.c_str());
    EXPECT_EXIT(users_dat.open_file(), ::testing::ExitedWithCode(1),
                "^Unable to open: C:\\\\D{70}\\\\MWORK\\\\USERS\\.DAT$");
    EXPECT_EXIT(file_.open((directory + "\\MWORK\\USERS.DAT").c_str()),
                ::testing::ExitedWithCode(1),
                "^Unable to open: C:\\\\D{70}\\\\MWORK\\\\USERS\\.DAT$");
}

TEST_F(DataFileDeath, ARecordBeyondTheEndEndsTheRunInsteadOfLoopingForEver) {
    write_bytes("mwork/two.dat", std::string(32, 'a'));
    file_.open("C:\\TRIBBS\\MWORK\\TWO.DAT");
    // Record 3 would start at byte 32, the end of the file, so each try reads nothing. Record 0 is
    // refused before any seek. Neither leaves a host error, so both get the general message.
    EXPECT_EXIT(file_.read_record(3), ::testing::ExitedWithCode(1),
                "^Possibly Corrupted Data File: C:\\\\TRIBBS\\\\MWORK\\\\TWO\\.DAT$");
    EXPECT_EXIT(file_.read_record(0), ::testing::ExitedWithCode(1),
                "^Possibly Corrupted Data File: ");
}

TEST_F(DataFileDeath, ALockNeverReleasedEndsTheRunAfterItsMinute) {
    // Set by hand, because this test does not go through open_bbs_files, which detects SHARE.
    share_installed = 1;
    write_bytes("mwork/two.dat", std::string(32, 'a'));
    // This second stream plays the other node. It locks bytes 0 to 31, which covers both records,
    // and must stay open until the last read has been refused.
    pc::DosFile* other = shared_fopen("C:\\TRIBBS\\MWORK\\TWO.DAT", "r+b", pc::kShareDenyNone);
    ASSERT_TRUE(lock_range(other, 0, 32));
    file_.open("C:\\TRIBBS\\MWORK\\TWO.DAT");
    // If read_record came back, the extra word would spoil the match, which is anchored at both
    // ends.
    EXPECT_EXIT(
        {
            file_.read_record(2);
            std::fprintf(stderr, "returned");
        },
        ::testing::ExitedWithCode(1),
        "^Data file busy: C:\\\\TRIBBS\\\\MWORK\\\\TWO\\.DAT is locked by another node\\.$");
    // One minute's wait for the lock, not one for each reopening.
    const uint64_t before = host_.now_ms();
    data_error_hook = ignore_error;
    file_.read_record(2);
    // The difference is the time spent waiting. Had each of the three tries waited, it would be
    // three times the budget.
    EXPECT_EQ(host_.now_ms() - before, uint64_t{kTransferLockWait.budget_ms});
    pc::dos_fclose(other);
}

TEST_F(DataFileDeath, ReadOnlyAccessCreatesNothingWaitsForNothingAndWritesNothing) {
    // open looks at this setting on each call, so it must be set before the file is opened.
    data_file_access = DataFileAccess::read_only;
    EXPECT_EXIT(file_.open("C:\\TRIBBS\\MWORK\\NEW.DAT"), ::testing::ExitedWithCode(1),
                "^Unable to open: C:\\\\TRIBBS\\\\MWORK\\\\NEW\\.DAT$");
    EXPECT_FALSE(host_exists("mwork/NEW.DAT"));

    // Held by another open that denies reading: one attempt, at once.
    write_bytes("mwork/two.dat", std::string(32, 'a'));
    pc::DosFile* other = pc::dos_fsopen("C:\\TRIBBS\\MWORK\\TWO.DAT", "r+b", pc::kShareDenyAll);
    ASSERT_NE(other, nullptr);
    data_error_hook = ignore_error;
    const uint64_t before = host_.now_ms();
    EXPECT_EQ(file_.open("C:\\TRIBBS\\MWORK\\TWO.DAT"), 0);
    // In read_write mode this open would have been retried for a minute; here the clock must not
    // move at all.
    EXPECT_EQ(host_.now_ms(), before);
    // The denying stream has to go before the next open, which must succeed.
    pc::dos_fclose(other);

    ASSERT_NE(file_.open("C:\\TRIBBS\\MWORK\\TWO.DAT"), 0);
    file_.read_record(2);
    EXPECT_EQ(file_.record.bytes[0], 'a');
    // ignore_error is still the hook, so the report of the refused write returns and the bytes on
    // disk can be compared.
    file_.record.bytes[0] = 'w';
    file_.write_record(1);  // refused: the stream only reads
    EXPECT_EQ(read_bytes("mwork/two.dat"), std::string(32, 'a'));
}

// A transfer the disk refuses once is repeated after reopening the file,
// and the record arrives whole.
TEST_F(DataFile, ATransferTheDiskRefusesOnceIsRepeated) {
    using pc::testing::FileFault;
    struct Case {
        const char* name;
        std::vector<FileFault> faults;
    };
    // The last case queues two faults, and both must be met before the record arrives.
    const Case cases[] = {
        {"read error", {FileFault::failed_read(EIO)}},
        {"short read", {FileFault::short_read(10)}},
        {"write error", {FileFault::failed_write(EIO)}},
        {"disk full", {FileFault::failed_write(ENOSPC)}},
        {"disk full after 5 bytes", {FileFault::short_write(5), FileFault::failed_write(ENOSPC)}},
    };
    share_installed = 1;
    // A transfer that succeeds on a later try must stay silent, so any report fails the test.
    data_error_hook = unexpected_error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes("mwork/two.dat", std::string(16, 'a') + std::string(16, 'b'));
        file_.open("C:\\TRIBBS\\MWORK\\TWO.DAT");
        const int hits_before = host_.files().faults_hit();
        // Injected after the open and only for this file, so the faults meet the transfer and not
        // the set-up.
        for (const FileFault& fault : c.faults)
            host_.files().inject(FileFault(fault).on("two.dat"));
        // The faults of one case are all reads or all writes, so the first one decides which
        // transfer to run.
        if (c.faults[0].op == pc::testing::FileOp::read) {
            file_.read_record(2);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(file_.record.bytes), 16),
                      std::string(16, 'b'));
        } else {
            for (uint8_t& b : file_.record.bytes) b = 'n';
            file_.write_record(2);
            // The repeated write must replace record 2 and leave record 1 as it was.
            EXPECT_EQ(read_bytes("mwork/two.dat"), std::string(16, 'a') + std::string(16, 'n'));
        }
        // Without this count a case would also pass if its fault had never been met.
        EXPECT_EQ(host_.files().faults_hit(), hits_before + static_cast<int>(c.faults.size()));
        EXPECT_EQ(host_.now_ms(), 0u);  // no lock was waited for
        file_.close();
    }
}

TEST_F(DataFileDeath, ADiskThatStaysFullEndsTheRunAfterTheBoundedTries) {
    using pc::testing::FileFault;
    write_bytes("mwork/two.dat", std::string(32, 'a'));
    file_.open("C:\\TRIBBS\\MWORK\\TWO.DAT");
    // The message names the file and what the host said.
    const struct {
        FileFault fault;
        const char* message;
    } cases[] = {
        {FileFault::failed_write(ENOSPC),
         "^Disk full: no space left on device: C:\\\\TRIBBS\\\\MWORK\\\\TWO\\.DAT$"},
        {FileFault::failed_write(EFBIG), "^File too large: C:\\\\TRIBBS\\\\MWORK\\\\TWO\\.DAT$"},
        {FileFault::failed_read(EIO),
         "^File error: input/output error: C:\\\\TRIBBS\\\\MWORK\\\\TWO\\.DAT$"},
        {FileFault::short_read(10),
         "^Possibly Corrupted Data File: C:\\\\TRIBBS\\\\MWORK\\\\TWO\\.DAT$"},
    };
    for (const auto& c : cases) {
        // A fault marked always stays in force, so the one from the previous case is removed
        // first.
        host_.files().clear();
        host_.files().inject(FileFault(c.fault).always());
        EXPECT_EXIT(
            c.fault.op == pc::testing::FileOp::write ? file_.write_record(1) : file_.read_record(1),
            ::testing::ExitedWithCode(1), c.message);
    }
    // Each try is one transfer: the first and one after each reopening.
    host_.files().clear();
    host_.files().inject(FileFault::failed_write(ENOSPC).always());
    data_error_hook = ignore_error;
    file_.write_record(1);
    EXPECT_EQ(host_.files().faults_hit(), kRecordTransferTries);
    // The refused write was aimed at an existing record, whose old bytes must survive all the
    // tries.
    EXPECT_EQ(read_bytes("mwork/two.dat"), std::string(32, 'a'));
}

// The pattern is anchored at both ends, so a prefix or suffix added to the message would fail it.
TEST_F(DataFileDeath, DataErrorPrintsExactlyTheMessageAndExitsWithOne) {
    EXPECT_EXIT(data_error("Unable to open: %s", "X"), ::testing::ExitedWithCode(1),
                "^Unable to open: X$");
}

class OpenBbsFiles : public BbsTree {};

TEST_F(OpenBbsFiles, LoadsTheSystemRecordCountsAndOpensTheUserFiles) {
    make_board(5);
    for (int area = 1; area <= 3; ++area) put_record("mwork/farea.dat", area, FAREADATA{});
    write_bytes("mwork/farea.dat", read_bytes("mwork/farea.dat") + "xx");  // a partial record
    open_bbs_files();
    EXPECT_EQ(share_installed, 1);
    EXPECT_STREQ(sysdat1_dat.record.sysop, "Joe Sysop");
    // The system file is closed again after loading, yet its record stays readable in memory.
    EXPECT_EQ(sysdat1_dat.is_open, 0);
    EXPECT_EQ(conference_count, 5);
    // The two stray bytes at the end of the file do not make a fourth area.
    EXPECT_EQ(file_area_count, 3);
    EXPECT_EQ(mconf_dat.is_open, 0);
    EXPECT_EQ(farea_dat.is_open, 0);
    for (const auto* open : {&users_dat.is_open, &users_spm.is_open, &users_spf.is_open,
                             &users_idx.is_open, &alias_idx.is_open}) {
        EXPECT_EQ(*open, 1);
    }
    EXPECT_STREQ(alias_idx.file_name, "C:\\TRIBBS\\MWORK\\ALIAS.IDX");
    // The user files were found in the lower-case tree, not created anew.
    EXPECT_FALSE(host_exists("mwork/USERS.DAT"));
    close_bbs_files();
    EXPECT_EQ(users_dat.is_open, 0);
}

TEST_F(OpenBbsFiles, WithoutShareEverythingStillOpens) {
    machine_config_.share_installed = false;
    // SetUp has already booted the machine, so the changed setting needs a second boot.
    pc::boot(host_, machine_config_);
    make_board(1);
    open_bbs_files();
    EXPECT_EQ(share_installed, 0);
    EXPECT_EQ(conference_count, 1);
}

TEST_F(OpenBbsFiles, AMissingSystemFileIsCreatedEmptyAndEndsTheRun) {
    make_board(1);
    std::filesystem::remove(host_path("sysdat1.dat"));
    // The missing file is created empty by open, and the check for one whole record then finds
    // none.
    EXPECT_EXIT(open_bbs_files(), ::testing::ExitedWithCode(1),
                "^Possibly Corrupted Data File: C:\\\\TRIBBS\\\\SYSDAT1\\.DAT$");
    // The child process made this file on the real host tree, so the test can still see it, under
    // its upper-case name.
    EXPECT_EQ(host_size("SYSDAT1.DAT"), 0u);
}

TEST_F(OpenBbsFiles, AMissingMworkFolderEndsTheRun) {
    make_board(1);
    std::filesystem::remove_all(host_path("mwork"));
    // MCONF.DAT is the first file opened inside mwork, after the system record has loaded from the
    // folder above, so it is the one named.
    EXPECT_EXIT(open_bbs_files(), ::testing::ExitedWithCode(1),
                "^Unable to open: C:\\\\TRIBBS\\\\MWORK\\\\MCONF\\.DAT$");
}

}  // namespace
