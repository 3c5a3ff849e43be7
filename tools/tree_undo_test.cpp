// The undo log of doorward-data on the test machine's files: what it puts
// back, and what it says when the disk will not let it.
#include "tools/tree_undo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/testing/dos_drive.h"
#include "pc/testing/fake_host.h"

namespace {

using pc::testing::FileFault;

class TreeUndoTest : public pc::testing::DriveC {
  protected:
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    TreeUndo undo_;
};

TEST_F(TreeUndoTest, PutsBackOverwrittenBytesAndLengthsAndRemovesWhatItMade) {
    write_host("USERS.DAT", "abcdef");
    // Keeps "cdef" and the old length of 6, as the file ends before the write would.
    ASSERT_TRUE(undo_.before_write(path("USERS.DAT"), "USERS.DAT", 2, 6));  // over the end
    write_host("USERS.DAT", "abXYZWVU");
    ASSERT_TRUE(undo_.before_write(path("USERS.DAT"), "USERS.DAT", 8, 4));  // an append
    write_host("USERS.DAT", "abXYZWVU1234");
    write_host("MWORK/NEW.DAT", "new");  // the folder made first, then the file in it
    undo_.created(path("MWORK"), "MWORK");
    undo_.created(path("MWORK/NEW.DAT"), "MWORK/NEW.DAT");

    // Backwards: the new file goes before its folder, the append is cut off at 8, "cdef" returns
    // at offset 2, and the cut to 6 drops the leftover "VU".
    EXPECT_TRUE(undo_.undo());
    EXPECT_EQ(read_host("USERS.DAT"), "abcdef");
    EXPECT_FALSE(std::filesystem::exists(path("MWORK")));
    EXPECT_TRUE(undo_.empty());
}

TEST_F(TreeUndoTest, AWriteThatNeverLandedNeedsNoWriteToUndo) {
    write_host("USERS.IDX", "slots");
    ASSERT_TRUE(undo_.before_write(path("USERS.IDX"), "USERS.IDX", 1, 3));
    // The noted write is never made, and from here on any write would fail.
    machine_.host().files().inject(FileFault::failed_write(EFBIG).always());
    EXPECT_TRUE(undo_.undo());
    // No fault was hit, so undo compared the bytes and did not try to write.
    EXPECT_EQ(machine_.host().files().faults_hit(), 0);
    EXPECT_EQ(read_host("USERS.IDX"), "slots");
}

TEST_F(TreeUndoTest, WhatCannotBeReadOrPutBackIsSaid) {
    write_host("USERS.SPM", "0123456789");
    // This fault is spent by the first read, so the same call can succeed further down.
    machine_.host().files().inject(FileFault::failed_read(EIO).on("USERS.SPM"));
    EXPECT_FALSE(undo_.before_write(path("USERS.SPM"), "USERS.SPM", 0, 4));
    EXPECT_FALSE(undo_.before_write(path("MISSING.DAT"), "MISSING.DAT", 0, 4));
    EXPECT_TRUE(undo_.empty());

    // The shown name differs from the path, which proves that the message uses the former.
    ASSERT_TRUE(undo_.before_write(path("USERS.SPM"), "tree/MWORK/USERS.SPM", 0, 4));
    // The bytes must really change, or undo would find nothing to write and succeed.
    write_host("USERS.SPM", "ABCD456789");
    machine_.host().files().inject(FileFault::failed_write(EIO).always());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(undo_.undo());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "doorward-data: could not put back tree/MWORK/USERS.SPM: Input/output error\n");
    // A failed undo empties the log too, so it cannot be tried again.
    EXPECT_TRUE(undo_.empty());
}

}  // namespace
