#include "tools/tree_undo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Up to `length` bytes at `offset`, fewer at the end of the file.
std::string read_at(std::fstream& file, int64_t offset, size_t length) {
    std::string bytes(length, '\0');
    file.clear();
    file.seekg(offset);
    file.read(bytes.data(), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

void say_failed(const std::string& shown, const std::string& reason) {
    std::fprintf(stderr, "doorward-data: could not put back %s: %s\n", shown.c_str(),
                 reason.c_str());
}

}  // namespace

bool TreeUndo::before_write(const std::string& path, const std::string& shown, int64_t offset,
                            size_t length) {
    Step step{path, shown, false, 0, offset, {}};
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) return false;
    step.old_length = static_cast<int64_t>(size);
    const int64_t end = std::min<int64_t>(offset + static_cast<int64_t>(length), step.old_length);
    if (end > offset) {
        std::fstream file(path, std::ios::in | std::ios::binary);
        step.old_bytes = read_at(file, offset, static_cast<size_t>(end - offset));
        if (step.old_bytes.size() != static_cast<size_t>(end - offset)) return false;
    }
    steps_.push_back(std::move(step));
    return true;
}

void TreeUndo::created(const std::string& path, const std::string& shown) {
    steps_.push_back(Step{path, shown, true, 0, 0, {}});
}

// Only what differs is written back, so a write that never reached the file
// (one stopped by a file-size limit) needs nothing that could fail the same way.
bool TreeUndo::undo_step(const Step& step) {
    std::error_code error;
    if (step.created) {
        fs::remove(step.path, error);
        if (error) say_failed(step.shown, error.message());
        return !error;
    }
    if (!step.old_bytes.empty()) {
        errno = 0;
        std::fstream file(step.path, std::ios::in | std::ios::out | std::ios::binary);
        if (file && read_at(file, step.offset, step.old_bytes.size()) != step.old_bytes) {
            file.clear();
            file.seekp(step.offset);
            file.write(step.old_bytes.data(), static_cast<std::streamsize>(step.old_bytes.size()));
            file.flush();
        }
        if (!file) {
            say_failed(step.shown, errno != 0 ? std::strerror(errno) : "write failed");
            return false;
        }
    }
    const uintmax_t size = fs::file_size(step.path, error);
    if (!error && size != static_cast<uintmax_t>(step.old_length)) {
        fs::resize_file(step.path, static_cast<uintmax_t>(step.old_length), error);
    }
    if (error) say_failed(step.shown, error.message());
    return !error;
}

bool TreeUndo::undo() {
    bool all = true;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) all = undo_step(*step) && all;
    steps_.clear();
    return all;
}
