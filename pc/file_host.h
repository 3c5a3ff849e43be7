// The host's files as the DOS file functions reach them: the one seam
// between DOS files (pc/dos_files.h) and the host's file system. The host
// machine uses the POSIX files (pc/posix/posix_file_host.h); the test machine
// wraps them in pc::testing::FaultyFiles, which can make a chosen call fail.
//
// Handles are what open() gave; every call that can fail returns a negative
// errno value (-ENOSPC, -EIO, -EAGAIN, ...) and nothing else changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pc {

struct HostOpenMode {
    bool read = false;
    bool write = false;
    bool create = false;  // created when missing, never truncated
    bool append = false;  // append() adds at the end of the file as it is then (O_APPEND)
    // A file created now may be read and written by its owner only (0600):
    // it holds secrets.
    bool owner_only = false;
    bool exclusive = false;  // with create: refused with -EEXIST when the file is there
};

enum class HostLock {
    shared,     // keeps other opens' exclusive locks out
    exclusive,  // keeps every other open's lock out; needs write access
    unlock,
    // 0 when an exclusive lock of the range could be had, -EAGAIN when
    // another open holds a lock in it; takes nothing.
    probe,
};

enum class HostPathKind { none, file, folder, other };

// What open() refuses with -kNotRegularFile: a FIFO, a device or a socket,
// which a data file or a drop file never is. Beyond every errno (the
// kernel's end at 4095), so no errno is mistaken for it.
inline constexpr int kNotRegularFile = 4096;

// Which file a path names, whatever the path: two paths (another spelling,
// a link) name the same file when their identities are equal.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class FileHost {
  public:
    virtual ~FileHost() = default;

    // The file at `path` (a host path); a folder is refused with -EISDIR and
    // anything else that is not a regular file with -kNotRegularFile (also a
    // FIFO without a reader that is opened for writing). Never waits: a FIFO
    // without a writer, a device without carrier, is refused at once.
    [[nodiscard]] virtual int open(const char* path, HostOpenMode mode) = 0;
    // Up to `size` bytes at `offset`: the count transferred (0 at the end of
    // the file), or -errno. A read that comes back short has met the end of
    // the file as it is now; a short write is followed by another for the rest.
    virtual int64_t read_at(int handle, void* buffer, size_t size, int64_t offset) = 0;
    virtual int64_t write_at(int handle, const void* buffer, size_t size, int64_t offset) = 0;
    // One write of `size` bytes at the end of a file opened with `append`: a
    // record that several processes append at once is never mixed with
    // another. The count written (short on a full disk), or -errno; a record
    // that the process's file-size limit (RLIMIT_FSIZE) would cut is refused
    // whole with -EFBIG, nothing written.
    virtual int64_t append(int handle, const void* buffer, size_t size) = 0;
    // Byte-range locks of the open (not of the process): another open of the
    // same file, here or in another process, is refused an overlapping one.
    // Never waits: -EAGAIN when refused.
    virtual int lock(int handle, HostLock request, int64_t offset, int64_t length) = 0;
    // The file's length in bytes, or -errno.
    [[nodiscard]] virtual int64_t size(int handle) = 0;
    virtual int truncate(int handle, int64_t length) = 0;
    // Closes the handle; its locks go with it.
    virtual int close(int handle) = 0;
    // The identity of the file the handle has open (which a path may no
    // longer name, once another was renamed into its place): 0, or -errno.
    [[nodiscard]] virtual int open_identity(int handle, FileIdentity& out) = 0;
    // Puts the file at `from` in the place of `to` in one step: `to` is
    // either the old file or the new one, never missing or partial. 0, or
    // -errno.
    virtual int rename(const char* from, const char* to) = 0;
    // Removes the file at `path`: 0, or -errno (-ENOENT when it is not there).
    virtual int remove(const char* path) = 0;

    // What is at `path`, following symbolic links.
    [[nodiscard]] virtual HostPathKind path_kind(const char* path) = 0;
    // Calls `visit` with the name of each entry of the folder; false when it
    // cannot be read.
    virtual bool list_folder(const char* path,
                             const std::function<void(const char* name)>& visit) = 0;
    // 0 when the file exists and allows what is asked, else -errno.
    [[nodiscard]] virtual int access(const char* path, bool read, bool write) = 0;
    // The identity of what is at `path`, following symbolic links: 0, or
    // -errno (-ENOENT when there is nothing).
    [[nodiscard]] virtual int identity(const char* path, FileIdentity& out) = 0;

    // The process's current folder, an absolute path, into `path` (size
    // bytes): 0, or -errno (-ERANGE when it does not fit).
    virtual int current_folder(char* path, size_t size) = 0;
    // Makes `path` the current folder: 0, or -errno.
    virtual int change_folder(const char* path) = 0;
};

}  // namespace pc
