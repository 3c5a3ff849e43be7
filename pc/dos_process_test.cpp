/*
 * Checks the directory, drive and EXEC calls of the DOS layer against the host's real folders. The
 * fixture builds a temporary drive C and moves the whole process into it, so each test compares
 * what DOS reports with the host's own current folder. A test first settles machine_config_ and
 * the current folder, then builds a TestMachine, and only then makes DOS calls. Shell runs are
 * scripted on the fake host, which records the runs for the tests to inspect.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/testing/dos_drive.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

std::string host_cwd() {
    return fs::current_path().string();
}

// Drives count from 1 here, with 0 for the current one, so 3 is C; dos_getdisk() and dos_setdisk()
// count from 0, where 3 is D. The buffer starts as "unchanged" so that a call reporting success
// without writing an answer still fails the comparison.
std::string curdir(int drive) {
    char directory[64] = "unchanged";
    if (dos_getcurdir(drive, directory) != 0) return "error";
    return directory;
}

// Drive C on a temporary folder, the host in its Doors/Verify folder.
class DosDirectories : public testing::DriveC {
  protected:
    void SetUp() override {
        DriveC::SetUp();
        fs::create_directories(fs::path(root_) / "Doors" / "Verify");
        fs::create_directories(fs::path(root_) / "Files");
        start_ = host_cwd();
        fs::current_path(fs::path(root_) / "Doors" / "Verify");
    }
    void TearDown() override {
        // The process must leave drive C's folder before the base class tears the drive down,
        // since the current folder is shared by every test in the process.
        fs::current_path(start_);
        DriveC::TearDown();
    }
    std::string in_root(const std::string& relative = "") {
        // Joining an empty path would add a trailing separator, which host_cwd() does not report,
        // so the root is returned as it is.
        return relative.empty() ? root_ : (fs::path(root_) / relative).string();
    }
    std::string start_;
};

TEST_F(DosDirectories, CurrentDirectoryIsTheHostsAndChangesWithIt) {
    testing::TestMachine m(machine_config_);
    EXPECT_EQ(dos_getdisk(), 2);  // C
    EXPECT_EQ(curdir(0), "Doors\\Verify");
    EXPECT_EQ(curdir(3), "Doors\\Verify");  // C given by number

    // Each row starts where the previous one ended, so the order matters: ".." gives Doors only
    // because the row before it entered Doors/Verify. A refused row repeats the earlier directory
    // to show that nothing moved.
    const struct {
        const char* path;
        int result;
        const char* host;  // relative to drive C's folder
        const char* dos;
    } steps[] = {
        {"\\", 0, "", ""},
        {"doors\\VERIFY", 0, "Doors/Verify", "Doors\\Verify"},  // relative, any case
        {"..", 0, "Doors", "Doors"},
        {"C:\\FILES\\", 0, "Files", "Files"},
        {"\\NOWHERE", -1, "Files", "Files"},
        {"..\\..\\..\\..", 0, "", ""},  // never above the drive's folder
        {"C:\\Doors/Verify", 0, "Doors/Verify", "Doors\\Verify"},
        {"", -1, "Doors/Verify", "Doors\\Verify"},
        {"1:\\FILES", -1, "Doors/Verify", "Doors\\Verify"},  // no such drive letter
    };
    for (const auto& step : steps) {
        EXPECT_EQ(dos_chdir(step.path), step.result) << step.path;
        EXPECT_EQ(host_cwd(), in_root(step.host)) << step.path;
        EXPECT_EQ(curdir(0), step.dos) << step.path;
    }
}

TEST_F(DosDirectories, OtherDrivesKeepTheirOwnDirectory) {
    // mkdtemp() writes the final name over the X's, so this must be a writable array.
    char other[] = "/tmp/doorward-drive-d-XXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    fs::create_directories(fs::path(other) / "Work");
    machine_config_.host.set_drive('D', other);
    machine_config_.host.set_drive('E', "/nonexistent-doorward-drive");
    testing::TestMachine m(machine_config_);

    EXPECT_EQ(curdir(4), "");  // D at its root
    EXPECT_EQ(dos_chdir("D:\\WORK"), 0);
    EXPECT_EQ(host_cwd(), in_root("Doors/Verify")) << "the current drive's directory stays";
    EXPECT_EQ(curdir(4), "Work");
    EXPECT_EQ(dos_chdir("D:\\MISSING"), -1);
    EXPECT_EQ(curdir(4), "Work");

    // The result is the drive count, 26, even when the switch is refused, so only dos_getdisk()
    // tells whether it took place.
    EXPECT_EQ(dos_setdisk(3), 26);
    EXPECT_EQ(dos_getdisk(), 3);
    EXPECT_EQ(host_cwd(), (fs::path(other) / "Work").string());
    EXPECT_EQ(curdir(3), "Doors\\Verify") << "C remembers its directory";
    EXPECT_EQ(dos_setdisk(4), 26) << "E's folder does not exist";
    EXPECT_EQ(dos_getdisk(), 3);
    // Zero-based, Z is 25, so 26 is the first number past the last drive; for curdir() below that
    // number is 27.
    EXPECT_EQ(dos_setdisk(26), 26);
    EXPECT_EQ(dos_getdisk(), 3);
    EXPECT_EQ(curdir(27), "error");

    EXPECT_EQ(dos_setdisk(2), 26);
    EXPECT_EQ(host_cwd(), in_root("Doors/Verify"));
    fs::current_path(start_);
    fs::remove_all(other);
}

// The door's round trip around the shell: remember drive and directory,
// move, and come back with 0Eh and 3Bh, also from outside drive C.
TEST_F(DosDirectories, DriveAndDirectoryComeBackAfterAMove) {
    char outside[] = "/tmp/doorward-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    for (const std::string& start : {in_root("Doors/Verify"), std::string(outside)}) {
        fs::current_path(start);
        // Built inside the loop, after the move, so that each machine starts from the folder under
        // test.
        testing::TestMachine m(machine_config_);
        const int drive = dos_getdisk();
        const std::string directory = curdir(0);
        ASSERT_NE(directory, "error") << start;
        ASSERT_EQ(dos_chdir("C:\\FILES"), 0);
        ASSERT_EQ(dos_setdisk(2), 26);
        // The drive comes back first because the path below has no drive letter and so applies to
        // the current drive. curdir() leaves out the leading backslash, which is added again
        // there.
        dos_setdisk(drive);
        EXPECT_EQ(dos_chdir(("\\" + directory).c_str()), 0) << start;
        EXPECT_EQ(host_cwd(), start);
        if (start == outside) {
            EXPECT_EQ(drive, 3) << "an unset drive, D, holds it";
        }
    }
    fs::current_path(start_);
    fs::remove_all(outside);
}

// EXEC with a register block the test builds itself.
Regs exec_call(const char* program, const char* tail, uint8_t subfunction = 0x00) {
    // One segment holds everything: the program name at 0, the parameter block at 0x100 and the
    // command tail at 0x200. A name must therefore stay below 256 bytes with its NUL, which the
    // loop's <= copies too.
    constexpr uint16_t kSegment = 0x3000;
    for (size_t i = 0; i <= std::strlen(program); ++i) {
        pokeb(kSegment, static_cast<uint16_t>(i), static_cast<uint8_t>(program[i]));
    }
    const auto length = static_cast<uint8_t>(std::strlen(tail));
    pokeb(kSegment, 0x200, length);
    for (uint8_t i = 0; i < length; ++i) {
        pokeb(kSegment, static_cast<uint16_t>(0x201 + i), static_cast<uint8_t>(tail[i]));
    }
    // The carriage return ends the tail but is not counted: "/C DEL *.*" stores 10 at 0x200, its
    // text at 0x201 to 0x20A and the return at 0x20B.
    pokeb(kSegment, static_cast<uint16_t>(0x201 + length), '\r');
    // A zero environment segment means the caller's own; the tail's far pointer follows, offset
    // first.
    pokew(kSegment, 0x100, 0);
    pokew(kSegment, 0x102, 0x200);
    pokew(kSegment, 0x104, kSegment);
    Regs r;
    r.ax = static_cast<uint16_t>(0x4B00 | subfunction);
    r.ds = kSegment;
    r.dx = 0;
    r.es = kSegment;
    r.bx = 0x100;
    intr(kIntDos, r);
    return r;
}

TEST_F(DosDirectories, ExecRunsTheHostShellForCommandComOnly) {
    const struct {
        const char* name;
        const char* program;
        const char* tail;
        uint8_t subfunction;
        bool runs;
        uint16_t error;
    } cases[] = {
        {"COMMAND.COM", "COMMAND.COM", "", 0, true, 0},
        {"with a path, any case", "c:\\dos\\command.com", "  ", 0, true, 0},
        {"another program", "EVIL.EXE", "", 0, false, 0x02},
        {"a name that only ends like it", "XCOMMAND.COM", "", 0, false, 0x02},
        {"a command for the shell", "COMMAND.COM", "/C DEL *.*", 0, false, 0x01},
        {"load without running", "COMMAND.COM", "", 0x01, false, 0x01},
    };
    for (const auto& c : cases) {
        testing::TestMachine m(machine_config_);
        // Scripted for the refused cases too, so the run count alone shows whether EXEC reached
        // the shell.
        m.host().script_shell(0);
        const Regs r = exec_call(c.program, c.tail, c.subfunction);
        EXPECT_EQ(r.carry, !c.runs) << c.name;
        if (!c.runs) {
            EXPECT_EQ(r.ax, c.error) << c.name;
        }
        EXPECT_EQ(m.host().shell_runs().size(), c.runs ? 1u : 0u) << c.name;
    }
}

TEST_F(DosDirectories, ExecWaitsForTheShellInTheCurrentDirectory) {
    testing::TestMachine m(machine_config_);
    testing::SerialTestPorts ports(1, LineService::fossil);
    ASSERT_EQ(dos_chdir("\\FILES"), 0);
    Regs send;
    send.set_ah(0x01);
    send.set_al('!');
    intr(kIntSerial, send);  // into the FOSSIL's transmit buffer
    int frames_at_start = -1;
    std::string caller_had;
    // Sampled as the shell starts, because after dos_exec() returns the order could no longer be
    // told. The starting values, -1 and an empty string, fail the checks if the callback never
    // runs.
    m.host().script_shell(3, [&] {
        frames_at_start = m.host().frames_presented();
        caller_had = ports.line().transmitted();
    });
    uint16_t error = 0xFFFF;
    EXPECT_EQ(dos_exec("COMMAND.COM", &error), 3) << "the shell's exit code, through 4Dh";
    EXPECT_EQ(error, 0);
    ASSERT_EQ(m.host().shell_runs().size(), 1u);
    EXPECT_EQ(m.host().shell_runs()[0], in_root("Files"));
    EXPECT_GT(frames_at_start, 0) << "the screen is shown before the terminal is handed over";
    EXPECT_EQ(caller_had, "!") << "what the door sent is out before the shell runs";
}

TEST_F(DosDirectories, AShellThatCannotStartReportsTheDosError) {
    const struct {
        int errno_value;
        uint16_t dos_error;
    } cases[] = {{ENOENT, 0x02}, {EACCES, 0x05}, {EAGAIN, 0x08}, {ENOTTY, 0x1F}};
    for (const auto& c : cases) {
        testing::TestMachine m(machine_config_);
        // A negative script value stands for a shell that could not start, carrying the errno.
        m.host().script_shell(-c.errno_value);
        uint16_t error = 0;
        EXPECT_EQ(dos_exec("COMMAND.COM", &error), -1) << c.errno_value;
        EXPECT_EQ(error, c.dos_error) << c.errno_value;
    }
}

}  // namespace
}  // namespace pc
