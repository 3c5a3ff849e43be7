#include "tools/tree_undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reads `length` bytes at `offset`, fewer at the end of the file.
bool read_at(int fd, int64_t offset, size_t length, std::string& bytes) {
    bytes.assign(length, '\0');
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, bytes.data() + done, length - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return true;
}

bool write_at(int fd, int64_t offset, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void say_failed(const std::string& shown) {
    std::fprintf(stderr, "doorward-data: could not put back %s: %s\n", shown.c_str(),
                 std::strerror(errno));
}

}  // namespace

void TreeUndo::before_write(const std::string& path, const std::string& shown, int64_t offset,
                            size_t length) {
    Step step{path, shown, false, 0, offset, {}};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info {};
        if (fstat(fd, &info) == 0) step.old_length = info.st_size;
        const int64_t end =
            std::min<int64_t>(offset + static_cast<int64_t>(length), step.old_length);
        if (end > offset)
            (void)read_at(fd, offset, static_cast<size_t>(end - offset), step.old_bytes);
        close(fd);
    }
    steps_.push_back(std::move(step));
}

void TreeUndo::created(const std::string& path, const std::string& shown) {
    steps_.push_back(Step{path, shown, true, 0, 0, {}});
}

// Only what differs is written back, so a write that never reached the file
// (one stopped by a file-size limit) needs nothing that could fail the same way.
bool TreeUndo::undo_step(const Step& step) {
    if (step.created) {
        if (std::remove(step.path.c_str()) == 0 || errno == ENOENT) return true;
        say_failed(step.shown);
        return false;
    }
    const int fd = open(step.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        say_failed(step.shown);
        return false;
    }
    std::string now;
    bool ok = read_at(fd, step.offset, step.old_bytes.size(), now);
    if (ok && now != step.old_bytes) ok = write_at(fd, step.offset, step.old_bytes);
    struct stat info {};
    if (ok && fstat(fd, &info) == 0 && info.st_size != step.old_length) {
        ok = ftruncate(fd, static_cast<off_t>(step.old_length)) == 0;
    }
    if (!ok) say_failed(step.shown);
    close(fd);
    return ok;
}

bool TreeUndo::undo() {
    bool all = true;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) all = undo_step(*step) && all;
    steps_.clear();
    return all;
}
