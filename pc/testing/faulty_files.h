// The test machine's files: the host's real files (tests keep them in a
// temporary drive C), with faults injected on request, so a test reaches
// the error paths a full disk, a failing disk or a short read take.
//
// Every FakeHost has one; its files() returns it:
//
//   using pc::testing::FileFault;
//   pc::testing::TestMachine machine;
//   // The second write to M0001.TXT from now on fails: the disk is full.
//   machine.host().files().inject(FileFault::failed_write(ENOSPC).at_call(2).on("M0001.TXT"));
//   // Every read from now on comes back with at most 10 bytes.
//   machine.host().files().inject(FileFault::short_read(10).always());
//   ...
//   EXPECT_EQ(machine.host().files().faults_hit(), 1);
//
// A fault counts the calls of its kind on its files from when it was
// injected; the n-th fails (and, with always(), every later one). A failed
// call transfers nothing; a short one transfers at most the bytes given (a
// short write is followed by another for the rest, which the next fault may
// take: a short write, then ENOSPC, is a disk that filled up in the middle).
// clear() removes the faults that are left. A killing fault ends the whole
// process with SIGKILL at its call (after a write has moved the bytes it
// allows), as a node killed at that instant; tests run it in a child.
#pragma once

#include <cerrno>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pc/file_host.h"

namespace pc::testing {

enum class FileOp { read, write, open, rename };

struct FileFault {
    [[nodiscard]] static FileFault failed_write(int error) { return {FileOp::write, error, 0}; }
    [[nodiscard]] static FileFault failed_read(int error) { return {FileOp::read, error, 0}; }
    // An open refused as the host refuses a read-only tree (EACCES, EROFS).
    [[nodiscard]] static FileFault failed_open(int error) { return {FileOp::open, error, 0}; }
    [[nodiscard]] static FileFault short_write(size_t bytes) { return {FileOp::write, 0, bytes}; }
    [[nodiscard]] static FileFault short_read(size_t bytes) { return {FileOp::read, 0, bytes}; }
    // A rename (of a file whose path ends with on()'s tail) that fails.
    [[nodiscard]] static FileFault failed_rename(int error) { return {FileOp::rename, error, 0}; }
    // The process killed inside a write, once `bytes` of it are on the file.
    [[nodiscard]] static FileFault killed_in_write(size_t bytes) {
        FileFault fault{FileOp::write, 0, bytes};
        fault.kills = true;
        return fault;
    }
    // The process killed just before a rename.
    [[nodiscard]] static FileFault killed_at_rename() {
        FileFault fault{FileOp::rename, 0, 0};
        fault.kills = true;
        return fault;
    }
    // The n-th such call from now (the next one unless set).
    FileFault& at_call(int n) {
        nth = n;
        return *this;
    }
    // Only calls on host files whose path ends with `tail`, letters in any case.
    FileFault& on(std::string tail) {
        file = std::move(tail);
        return *this;
    }
    // That call and every later one (a disk that stays full).
    FileFault& always() {
        sticky = true;
        return *this;
    }

    FileOp op = FileOp::write;
    int error = EIO;         // errno the call fails with; 0: a short transfer instead
    size_t short_bytes = 0;  // what a short transfer moves at most
    int nth = 1;
    std::string file;  // empty: every file
    bool sticky = false;
    bool kills = false;

  private:
    FileFault(FileOp kind, int error_value, size_t bytes)
        : op(kind), error(error_value), short_bytes(bytes) {}
};

class FaultyFiles final : public FileHost {
  public:
    explicit FaultyFiles(FileHost& files) : files_(files) {}

    void inject(FileFault fault);
    void clear() { faults_.clear(); }
    // Calls failed or shortened by a fault so far.
    [[nodiscard]] int faults_hit() const { return faults_hit_; }
    // Folders listed so far.
    [[nodiscard]] int folders_listed() const { return folders_listed_; }

    int open(const char* path, HostOpenMode mode) override;
    int64_t read_at(int handle, void* buffer, size_t size, int64_t offset) override;
    int64_t write_at(int handle, const void* buffer, size_t size, int64_t offset) override;
    int64_t append(int handle, const void* buffer, size_t size) override;
    int lock(int handle, HostLock request, int64_t offset, int64_t length) override {
        return files_.lock(handle, request, offset, length);
    }
    int64_t size(int handle) override { return files_.size(handle); }
    int truncate(int handle, int64_t length) override { return files_.truncate(handle, length); }
    int close(int handle) override;
    int open_identity(int handle, FileIdentity& out) override {
        return files_.open_identity(handle, out);
    }
    int rename(const char* from, const char* to) override;
    int remove(const char* path) override { return files_.remove(path); }
    HostPathKind path_kind(const char* path) override { return files_.path_kind(path); }
    bool list_folder(const char* path,
                     const std::function<void(const char* name)>& visit) override {
        ++folders_listed_;
        return files_.list_folder(path, visit);
    }
    int access(const char* path, bool read, bool write) override {
        return files_.access(path, read, write);
    }
    int identity(const char* path, FileIdentity& out) override {
        return files_.identity(path, out);
    }
    int current_folder(char* path, size_t size) override {
        return files_.current_folder(path, size);
    }
    int change_folder(const char* path) override { return files_.change_folder(path); }

  private:
    struct ActiveFault {
        FileFault fault;
        int seen = 0;
    };
    // The fault that takes this call on the file at `host_path`, if any: the
    // size it may transfer, or -errno.
    [[nodiscard]] bool take_fault(FileOp op, const std::string& host_path, size_t size,
                                  int64_t& outcome, bool& kills);
    // A write through `transfer` with the fault that takes it, if any.
    template <typename Transfer>
    int64_t faulted_write(int handle, size_t size, Transfer transfer);
    [[nodiscard]] const std::string& path_of(int handle) const;

    FileHost& files_;
    std::vector<ActiveFault> faults_;
    std::map<int, std::string> paths_;  // host path of each open handle
    int faults_hit_ = 0;
    int folders_listed_ = 0;
};

}  // namespace pc::testing
