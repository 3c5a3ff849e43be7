/*
 * Logs what is about to change in host files and plays the log backwards to restore them. The
 * caller announces each write through before_write and reports each new file or folder through
 * created; both append a step to steps_. Undoing hands the steps, newest first, to undo_step and
 * then empties the log. Failures travel as negative errno values until say_failed turns them into
 * a message.
 */
#include "tools/tree_undo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "pc/file_host.h"
#include "pc/machine.h"

namespace {

pc::FileHost& files() {
    return pc::host().files();
}

// A host file opened through the machine's file seam, closed when it goes.
class HostFile {
  public:
    HostFile(const std::string& path, bool write)
        : handle_(files().open(path.c_str(), pc::HostOpenMode{true, write, false})) {}
    // A copy would close the same handle a second time.
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    ~HostFile() {
        if (handle_ >= 0) files().close(handle_);
    }
    // The handle, or -errno when the open failed.
    [[nodiscard]] int handle() const { return handle_; }

  private:
    // A negative value is the errno of a failed open, and the destructor then has nothing to
    // close.
    int handle_;
};

// Up to `length` bytes at `offset`, fewer at the end of the file; -errno on
// a failed read, else 0.
int read_at(int handle, int64_t offset, size_t length, std::string& bytes) {
    bytes.assign(length, '\0');
    size_t done = 0;
    while (done < length) {
        const int64_t n = files().read_at(handle, bytes.data() + done, length - done,
                                          offset + static_cast<int64_t>(done));
        if (n < 0) return static_cast<int>(n);
        // The end of the file is no error here; the caller sees it from the shorter result.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return 0;
}

int write_at(int handle, int64_t offset, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int64_t n = files().write_at(handle, bytes.data() + done, bytes.size() - done,
                                           offset + static_cast<int64_t>(done));
        if (n < 0) return static_cast<int>(n);
        // A write that takes nothing would keep this loop going for ever, so it counts as an
        // input/output error.
        if (n == 0) return -EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The result is false every time, so that callers can write "succeeded || say_failed(...)".
bool say_failed(const std::string& shown, const std::string& reason) {
    std::fprintf(stderr, "doorward-data: could not put back %s: %s\n", shown.c_str(),
                 reason.c_str());
    return false;
}

}  // namespace

bool TreeUndo::before_write(const std::string& path, const std::string& shown, int64_t offset,
                            size_t length) {
    const HostFile file(path, false);
    if (file.handle() < 0) return false;
    Step step{path, shown, false, files().size(file.handle()), offset, {}};
    if (step.old_length < 0) return false;
    // Only bytes that exist can be overwritten. Six bytes at offset 2 of a 6-byte file give min(8,
    // 6) = 6, so 4 are kept; an append at the end keeps none, and its undo is only a cut to the
    // old length.
    const int64_t end = std::min<int64_t>(offset + static_cast<int64_t>(length), step.old_length);
    if (end > offset) {
        const auto wanted = static_cast<size_t>(end - offset);
        if (read_at(file.handle(), offset, wanted, step.old_bytes) != 0) return false;
        if (step.old_bytes.size() != wanted) return false;
    }
    // Added last, so that each earlier return leaves the log untouched.
    steps_.push_back(std::move(step));
    return true;
}

void TreeUndo::created(const std::string& path, const std::string& shown) {
    steps_.push_back(Step{path, shown, true, 0, 0, {}});
}

// Only what differs is written back, so a write that never reached the file
// (one stopped by a file-size limit) needs nothing that could fail the same way.
bool TreeUndo::undo_step(const Step& step) {
    if (step.created) {
        // A path that is already gone sets no error. A folder is removed only when empty, which
        // the reverse order provides for.
        std::error_code error;
        std::filesystem::remove(step.path, error);
        return !error || say_failed(step.shown, error.message());
    }
    const HostFile file(step.path, true);
    int result = file.handle() < 0 ? file.handle() : 0;
    std::string now;
    if (result == 0) result = read_at(file.handle(), step.offset, step.old_bytes.size(), now);
    if (result == 0 && now != step.old_bytes) {
        result = write_at(file.handle(), step.offset, step.old_bytes);
    }
    if (result == 0) {
        const int64_t size = files().size(file.handle());
        if (size < 0) result = static_cast<int>(size);
        if (size >= 0 && size != step.old_length) {
            result = files().truncate(file.handle(), step.old_length);
        }
    }
    return result == 0 || say_failed(step.shown, std::strerror(-result));
}

bool TreeUndo::undo() {
    bool all = true;
    // The call stands left of && so that the remaining steps are still undone after one has
    // failed. Going backwards lets the oldest bytes win where writes overlap.
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) all = undo_step(*step) && all;
    steps_.clear();
    return all;
}
