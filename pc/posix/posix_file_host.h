// The host's files on POSIX: positioned reads and writes, and byte-range
// locks of the open file description (F_OFD_SETLK), which other processes
// see, also over NFS and SMB.
#pragma once

#include "pc/file_host.h"

namespace pc {

class PosixFileHost final : public FileHost {
  public:
    int open(const char* path, HostOpenMode mode) override;
    int64_t read_at(int handle, void* buffer, size_t size, int64_t offset) override;
    int64_t write_at(int handle, const void* buffer, size_t size, int64_t offset) override;
    int64_t append(int handle, const void* buffer, size_t size) override;
    int lock(int handle, HostLock request, int64_t offset, int64_t length) override;
    int64_t size(int handle) override;
    int truncate(int handle, int64_t length) override;
    int close(int handle) override;
    int open_identity(int handle, FileIdentity& out) override;
    int rename(const char* from, const char* to) override;
    int remove(const char* path) override;
    HostPathKind path_kind(const char* path) override;
    bool list_folder(const char* path, const std::function<void(const char* name)>& visit) override;
    int access(const char* path, bool read, bool write) override;
    int identity(const char* path, FileIdentity& out) override;
    int current_folder(char* path, size_t size) override;
    int change_folder(const char* path) override;
};

// The process's one instance; it lives until the process ends, so files
// still open at exit close through it.
[[nodiscard]] PosixFileHost& posix_file_host();

}  // namespace pc
