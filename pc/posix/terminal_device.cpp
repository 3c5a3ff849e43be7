#include "pc/posix/terminal_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace pc {
namespace {

constexpr unsigned kPtySlaveMajor = 136;  // /dev/pts/N is this major, minor N
// /dev/tty: whatever terminal controls the process that opens it.
const dev_t kControllingTerminal = makedev(5, 0);

bool names_device(const std::string& path, dev_t device) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device;
}

// The descriptor of the lock, kept open (and so locked) until the process ends.
int lock_fd = -1;

}  // namespace

std::optional<dev_t> terminal_device_of(int fd) {
    if (isatty(fd) != 1) return std::nullopt;
    // The device the terminal is, also when fd was opened as /dev/tty (whose
    // own device number names no terminal in particular).
    unsigned int device = 0;
    if (ioctl(fd, TIOCGDEV, &device) == 0) return static_cast<dev_t>(device);
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_rdev == kControllingTerminal) return std::nullopt;
    return status.st_rdev;
}

std::optional<dev_t> device_at(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return std::nullopt;
    if (status.st_rdev != kControllingTerminal) return status.st_rdev;
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::optional<dev_t> device = terminal_device_of(fd);
    close(fd);
    return device;
}

std::optional<dev_t> sysop_terminal_device() {
    if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {
        return terminal_device_of(STDIN_FILENO);
    }
    return device_at("/dev/tty");
}

std::string terminal_path(dev_t device) {
    if (major(device) == kPtySlaveMajor) {
        const std::string pts = "/dev/pts/" + std::to_string(minor(device));
        if (names_device(pts, device)) return pts;
    }
    DIR* dev = opendir("/dev");
    if (dev == nullptr) return "";
    std::string found;
    while (const dirent* entry = readdir(dev)) {
        const std::string path = std::string("/dev/") + entry->d_name;
        if (entry->d_type == DT_CHR && names_device(path, device)) {
            found = path;
            break;
        }
    }
    closedir(dev);
    return found;
}

TerminalLock lock_terminal(dev_t device) {
    if (lock_fd >= 0) return TerminalLock::taken;
    // A descriptor of its own: the lock is the open file's, and the terminal's
    // descriptors may be shared with other processes (a BBS's children).
    const std::string path = terminal_path(device);
    if (path.empty()) return TerminalLock::unavailable;
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return TerminalLock::unavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        return held ? TerminalLock::held_elsewhere : TerminalLock::unavailable;
    }
    lock_fd = fd;
    return TerminalLock::taken;
}

}  // namespace pc
