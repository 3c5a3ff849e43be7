/*
 * Runs the terminal lookups, the COM line match and the terminal lock against a real
 * pseudo-terminal. The fixture opens a new pty for each test and takes the slave's device number
 * straight from stat, so the expected value does not come from the functions under test. What
 * depends on the process, the controlling terminal and the lock, is tried in forked children,
 * which report by exit status to the parent waiting in waitpid.
 */
#include "pc/posix/terminal_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pc/posix/serial_lines.h"

namespace pc {
namespace {

// A pty whose slave the test opens as the door would.
class Pty : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        // The slave cannot be opened before this unlock. O_NOCTTY below keeps the pty from
        // becoming the test process's own controlling terminal.
        ASSERT_EQ(unlockpt(master_), 0);
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        struct stat status {};
        ASSERT_EQ(stat(path_.c_str(), &status), 0);
        device_ = status.st_rdev;
    }
    void TearDown() override {
        close(slave_);
        close(master_);
    }
    // TearDown also runs when SetUp fails partway; closing -1 then merely returns an error.
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    dev_t device_ = 0;
};

TEST_F(Pty, IsOneDeviceByPathAndByDescriptorAndHasItsPath) {
    EXPECT_EQ(device_at(path_), device_);
    EXPECT_EQ(terminal_device_of(slave_), device_);
    EXPECT_EQ(terminal_path(device_), path_);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (const int none : {pair[0], null, -1}) {
        EXPECT_EQ(terminal_device_of(none), std::nullopt) << none;
    }
    for (const char* none : {"/", "/nonexistent"}) EXPECT_EQ(device_at(none), std::nullopt) << none;
    // /dev/null is a character device, so device_at gives its number, not nothing.
    EXPECT_NE(device_at("/dev/null"), device_);
    for (const int fd : {pair[0], pair[1], null}) close(fd);
}

// The controlling terminal, by /dev/tty and by descriptors opened from it, is
// the pty it is (in a child that makes the pty its controlling terminal).
TEST_F(Pty, DevTtyIsTheControllingTerminal) {
    const pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the next open, made without O_NOCTTY, can
        // acquire the pty.
        setsid();
        const int controlling = open(path_.c_str(), O_RDWR);  // becomes the controlling terminal
        const int tty = open("/dev/tty", O_RDWR);
        const bool same = controlling >= 0 && tty >= 0 && device_at("/dev/tty") == device_ &&
                          terminal_device_of(tty) == device_;
        _exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A COM line that is the terminal, under any name, is found; others are not.
TEST_F(Pty, TheLineOnATerminalIsFoundByDevice) {
    // The duplicate is numbered 50 or higher, so the fd: case reaches the terminal by a descriptor
    // other than slave_.
    const int high = fcntl(slave_, F_DUPFD_CLOEXEC, 50);
    ASSERT_GE(high, 0);
    const struct {
        std::string setting;
        bool on_terminal;
    } cases[] = {
        {path_, true},
        {"telnet:" + path_, true},
        {"fd:" + std::to_string(high), true},
        {"/dev/null", false},
        {"", false},
    };
    for (const auto& c : cases) {
        HostSettings settings;
        // Only index 1 can match, which the expected text names as DOORWARD_COM2.
        for (auto& line : settings.com_lines) line = "/nonexistent";
        settings.com_lines[1] = c.setting;
        EXPECT_EQ(serial_line_on_terminal(settings, device_),
                  c.on_terminal ? "DOORWARD_COM2=" + c.setting : "")
            << c.setting;
    }
    close(high);
}

// The lock is one process's at a time; its holder's end frees it.
TEST_F(Pty, OneProcessAtATimeHoldsTheLock) {
    int ready[2], done[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    // The parent never takes the lock itself: children would inherit its lock_fd, and
    // lock_terminal would answer taken without trying flock.
    const pid_t holder = fork();
    if (holder == 0) {
        const char taken = lock_terminal(device_) == TerminalLock::taken ? 't' : 'n';
        (void)!write(ready[1], &taken, 1);
        char byte = 0;
        (void)!read(done[0], &byte, 1);  // holds it until told
        _exit(0);
    }
    char taken = 0;
    // Blocks until the holder has tried the lock, so the second process cannot get there first.
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 't');
    // A second process meanwhile: held elsewhere.
    const pid_t second = fork();
    if (second == 0) _exit(lock_terminal(device_) == TerminalLock::held_elsewhere ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was not held";
    ASSERT_EQ(write(done[1], "x", 1), 1);
    // The holder must be reaped before the third process starts, as its exit is what closes the
    // descriptor and releases the lock.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    const pid_t third = fork();
    if (third == 0) _exit(lock_terminal(device_) == TerminalLock::taken ? 0 : 1);
    ASSERT_EQ(waitpid(third, &status, 0), third);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock outlived its holder";
    for (const int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
}  // namespace pc
