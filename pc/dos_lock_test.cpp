/*
 * Exercises byte-range locks and share modes on DOS files through INT 21h. Each test writes a host
 * file, opens it by its DOS path and sends requests through lock(), which raises the interrupt and
 * turns the carry flag into a bool. Conflicts are staged between two handles of one process, then
 * between this process and a second one run by OtherProcess.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pc/dos_files.h"
#include "pc/interrupts.h"
#include "pc/testing/dos_drive.h"
#include "pc/testing/other_process.h"

namespace {

using pc::testing::DriveC;
using pc::testing::OtherProcess;

// INT 21h function 5Ch on the test machine.
class DosLockTest : public DriveC {
  protected:
    // Subfunction 0 locks and 1 unlocks. `error` receives AX whatever the outcome, so it is an
    // error code only when the result is false.
    static bool lock(pc::DosFile* file, uint8_t subfunction, uint32_t offset, uint32_t length,
                     uint16_t* error = nullptr) {
        pc::Regs regs = pc::dos_lock_request(file, subfunction, offset, length);
        pc::intr(0x21, regs);
        if (error != nullptr) *error = regs.ax;
        return !regs.carry;
    }
};

TEST_F(DosLockTest, TwoHandlesExcludeEachOtherOnOverlappingRangesOnly) {
    write_host("users.dat", std::string(200, 'u'));
    pc::DosFile* a = pc::dos_fsopen("C:\\USERS.DAT", "r+b", pc::kShareDenyNone);
    pc::DosFile* b = pc::dos_fsopen("C:\\USERS.DAT", "r+b", pc::kShareDenyNone);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(lock(a, 0, 0x10000, 100));  // offset above 64K: CX carries the high word
    uint16_t error = 0;
    // The last byte of a's 100-byte range: one shared byte is enough to be refused, while offset
    // +100 below is already free.
    EXPECT_FALSE(lock(b, 0, 0x10000 + 99, 1, &error));
    EXPECT_EQ(error, 0x21);
    EXPECT_TRUE(lock(b, 0, 0x10000 + 100, 50));
    EXPECT_TRUE(lock(a, 1, 0x10000, 100));
    EXPECT_TRUE(lock(b, 0, 0x10000, 100));
    pc::dos_fclose(b);  // closing drops its locks
    // Spans both ranges b held, 100 and 50 bytes, so it succeeds only if the close released both.
    EXPECT_TRUE(lock(a, 0, 0x10000, 150));
    pc::dos_fclose(a);
}

TEST_F(DosLockTest, RefusesUnknownHandlesAndSubfunctions) {
    write_host("x.dat", "x");
    pc::DosFile* file = pc::dos_fsopen("C:\\X.DAT", "rb", pc::kShareDenyNone);
    ASSERT_NE(file, nullptr);
    uint16_t error = 0;
    EXPECT_FALSE(lock(file, 2, 0, 1, &error));
    EXPECT_EQ(error, 1);
    EXPECT_TRUE(lock(file, 0, 0, 0));  // an empty range locks nothing and succeeds
    // Read before the close, because the registers below need the number of a handle that is no
    // longer open.
    const int handle = pc::dos_fileno(file);
    pc::dos_fclose(file);
    pc::Regs regs;
    regs.ax = 0x5C00;
    regs.bx = static_cast<uint16_t>(handle);
    regs.di = 1;
    pc::intr(0x21, regs);
    EXPECT_TRUE(regs.carry);
    EXPECT_EQ(regs.ax, 6);
}

TEST_F(DosLockTest, AnotherProcessesLockAndSharingModeAreSeen) {
    write_host("bbs/mwork/users.dat", std::string(2048, 'u'));
    write_host("bbs/verify.cfg", "NODE1=C:\\BBS\r\n");
    {
        OtherProcess other([&] {
            pc::DosFile* file =
                pc::dos_fsopen("C:\\BBS\\MWORK\\USERS.DAT", "r+b", pc::kShareDenyNone);
            return file != nullptr && lock(file, 0, 1024, 1024);
        });
        ASSERT_TRUE(other.ready());
        pc::DosFile* mine = pc::dos_fsopen("C:\\BBS\\MWORK\\USERS.DAT", "r+b", pc::kShareDenyNone);
        ASSERT_NE(mine, nullptr);
        // Bytes 2000 to 2009 lie inside the other process's 1024 to 2047; the next request ends at
        // 1023, just short of it.
        EXPECT_FALSE(lock(mine, 0, 2000, 10));
        EXPECT_TRUE(lock(mine, 0, 0, 1024));
        other.finish();  // the process ends: its lock goes with it
        EXPECT_TRUE(lock(mine, 0, 2000, 10));
        pc::dos_fclose(mine);
    }
    {
        OtherProcess other([] {
            return pc::dos_fsopen("C:\\BBS\\VERIFY.CFG", "r", pc::kShareDenyWrite) != nullptr;
        });
        ASSERT_TRUE(other.ready());
        // "r+b" asks for write access, which the other process's open denies; the read-only open
        // below is compatible with it.
        EXPECT_EQ(pc::dos_fsopen("C:\\BBS\\VERIFY.CFG", "r+b", pc::kShareDenyNone), nullptr);
        EXPECT_EQ(pc::dos_last_error(), pc::DosError::sharing_violation);
        pc::DosFile* reader = pc::dos_fsopen("C:\\BBS\\VERIFY.CFG", "r", pc::kShareDenyNone);
        EXPECT_NE(reader, nullptr);
        if (reader != nullptr) pc::dos_fclose(reader);
    }
}

}  // namespace
