#include "pc/posix/posix_file_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace pc {
namespace {

// Reads errno, so no other call may come between the failed one and this.
int64_t result_or_errno(int64_t result) {
    return result < 0 ? -errno : result;
}

// 0 when `size` more bytes fit in the file under the process's file-size
// limit (RLIMIT_FSIZE), -EFBIG when the kernel would cut the write there.
int room_under_size_limit(int handle, size_t size) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    struct stat info {};
    if (fstat(handle, &info) != 0) return -errno;
    const auto end = static_cast<uintmax_t>(info.st_size) + size;
    return end > static_cast<uintmax_t>(limit.rlim_cur) ? -EFBIG : 0;
}

}  // namespace

int PosixFileHost::open(const char* path, HostOpenMode mode) {
    // Opened without blocking, so a FIFO or a device is refused instead of
    // waited on, and without becoming the process's terminal.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (mode.create ? O_CREAT : 0) |
                (mode.create && mode.exclusive ? O_EXCL : 0) | (mode.append ? O_APPEND : 0);
    if (mode.read && mode.write) {
        flags |= O_RDWR;
    } else {
        flags |= mode.write ? O_WRONLY : O_RDONLY;
    }
    int fd = -1;
    do {
        fd = ::open(path, flags, mode.owner_only ? 0600 : 0666);
    } while (fd < 0 && errno == EINTR);
    // A FIFO nobody reads, or a device file with no device behind it.
    if (fd < 0) return errno == ENXIO ? -kNotRegularFile : -errno;
    struct stat info {};
    int refused = 0;
    if (fstat(fd, &info) != 0) {
        refused = errno;
    } else if (S_ISDIR(info.st_mode)) {
        refused = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        refused = kNotRegularFile;
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        refused = errno;  // a regular file's transfers wait for the disk as usual
    }
    if (refused == 0) return fd;
    ::close(fd);
    return -refused;
}

// May return fewer bytes than asked for, and 0 at or past the end of the file; only an interrupted
// call is repeated.
int64_t PosixFileHost::read_at(int handle, void* buffer, size_t size, int64_t offset) {
    ssize_t got = -1;
    do {
        got = pread(handle, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return result_or_errno(got);
}

int64_t PosixFileHost::write_at(int handle, const void* buffer, size_t size, int64_t offset) {
    ssize_t put = -1;
    do {
        // On Linux a descriptor opened with O_APPEND writes at the end here too, whatever the
        // offset.
        put = pwrite(handle, buffer, size, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return result_or_errno(put);
}

int64_t PosixFileHost::append(int handle, const void* buffer, size_t size) {
    // The kernel writes what fits under the limit and drops the rest: a
    // record cut there would be half a line in a log the nodes share.
    if (const int refused = room_under_size_limit(handle, size); refused != 0) return refused;
    ssize_t put = -1;
    do {
        put = ::write(handle, buffer, size);
    } while (put < 0 && errno == EINTR);
    return result_or_errno(put);
}

// Never waits: a range held through another open gives -EAGAIN at once. A length of 0 reaches to
// the end of the file, however far it grows.
int PosixFileHost::lock(int handle, HostLock request, int64_t offset, int64_t length) {
    // Locks of the open file description require l_pid to be 0, which the empty initializer
    // provides.
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    switch (request) {
        case HostLock::shared:
            lock.l_type = F_RDLCK;
            break;
        case HostLock::exclusive:
        case HostLock::probe:
            lock.l_type = F_WRLCK;
            break;
        case HostLock::unlock:
            lock.l_type = F_UNLCK;
            break;
    }
    if (request == HostLock::probe) {
        // Takes no lock. The kernel overwrites the request with a conflicting lock, or sets its
        // type to F_UNLCK when there is none. As the request is for a write lock, another open's
        // shared lock counts as a conflict too.
        if (fcntl(handle, F_OFD_GETLK, &lock) != 0) return -errno;
        return lock.l_type == F_UNLCK ? 0 : -EAGAIN;
    }
    if (fcntl(handle, F_OFD_SETLK, &lock) == 0) return 0;
    // Refused because another open holds the range: EAGAIN or EACCES, by system.
    return (errno == EACCES || errno == EAGAIN) ? -EAGAIN : -errno;
}

int64_t PosixFileHost::size(int handle) {
    struct stat info {};
    if (fstat(handle, &info) != 0) return -errno;
    return static_cast<int64_t>(info.st_size);
}

// A length beyond the present size extends the file with zeros.
int PosixFileHost::truncate(int handle, int64_t length) {
    return ftruncate(handle, static_cast<off_t>(length)) == 0 ? 0 : -errno;
}

int PosixFileHost::close(int handle) {
    return ::close(handle) == 0 ? 0 : -errno;
}

int PosixFileHost::open_identity(int handle, FileIdentity& out) {
    struct stat info {};
    if (fstat(handle, &info) != 0) return -errno;
    out = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return 0;
}

int PosixFileHost::rename(const char* from, const char* to) {
    return ::rename(from, to) == 0 ? 0 : -errno;
}

int PosixFileHost::remove(const char* path) {
    return ::unlink(path) == 0 ? 0 : -errno;
}

HostPathKind PosixFileHost::path_kind(const char* path) {
    struct stat info {};
    // Links are followed, and any failure counts as none, also a folder on the way that may not be
    // searched.
    if (stat(path, &info) != 0) return HostPathKind::none;
    if (S_ISREG(info.st_mode)) return HostPathKind::file;
    if (S_ISDIR(info.st_mode)) return HostPathKind::folder;
    return HostPathKind::other;
}

// Visits "." and ".." as well where the system lists them, in no set order. A name is good only
// during its visit, as the next read may overwrite it.
bool PosixFileHost::list_folder(const char* path,
                                const std::function<void(const char* name)>& visit) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) visit(entry->d_name);
    closedir(dir);
    return true;
}

int PosixFileHost::access(const char* path, bool read, bool write) {
    const int mode = F_OK | (read ? R_OK : 0) | (write ? W_OK : 0);
    return ::access(path, mode) == 0 ? 0 : -errno;
}

int PosixFileHost::identity(const char* path, FileIdentity& out) {
    struct stat info {};
    if (stat(path, &info) != 0) return -errno;
    out = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return 0;
}

int PosixFileHost::current_folder(char* path, size_t size) {
    return getcwd(path, size) != nullptr ? 0 : -errno;
}

// Moves the whole process, so relative paths in every thread resolve from the new folder.
int PosixFileHost::change_folder(const char* path) {
    return chdir(path) == 0 ? 0 : -errno;
}

PosixFileHost& posix_file_host() {
    // Never destroyed: the exit handlers and global file objects close their
    // files after static destructors may have run.
    static PosixFileHost* const host = new PosixFileHost;
    return *host;
}

}  // namespace pc
