/*
 * Passes file calls on to another FileHost and lets injected faults fail, shorten or kill some of
 * them. Faults are chosen by path, so open notes the path of each handle for the reads, writes and
 * appends that follow. take_fault makes the choice and sets the outcome, a negative errno or a
 * byte limit, which the calling method then carries out.
 */
#include "pc/testing/faulty_files.h"

#include <signal.h>

#include <algorithm>
#include <cctype>

namespace pc::testing {
namespace {

bool ends_with_ignoring_case(const std::string& path, const std::string& tail) {
    // Without this the comparison would start before the path's beginning. An empty tail matches
    // every path.
    if (tail.size() > path.size()) return false;
    return std::equal(tail.begin(), tail.end(),
                      path.end() - static_cast<std::ptrdiff_t>(tail.size()), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

}  // namespace

void FaultyFiles::inject(FileFault fault) {
    faults_.push_back(ActiveFault{std::move(fault)});
}

const std::string& FaultyFiles::path_of(int handle) const {
    static const std::string none;
    const auto path = paths_.find(handle);
    return path != paths_.end() ? path->second : none;
}

bool FaultyFiles::take_fault(FileOp op, const std::string& host_path, size_t size, int64_t& outcome,
                             bool& kills) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        const FileFault& fault = it->fault;
        if (fault.op != op || !ends_with_ignoring_case(host_path, fault.file)) continue;
        // A fault not yet due counts the call and leaves it to the faults behind it; once one
        // takes the call, those behind do not count it. With nth 2, the first call makes seen 1
        // and passes, and the second is taken.
        if (++it->seen < fault.nth) continue;
        outcome = fault.error != 0 ? -fault.error
                                   : static_cast<int64_t>(std::min(size, fault.short_bytes));
        kills = fault.kills;
        // Has to follow the reads of fault, which refers into the element erased here.
        if (!fault.sticky) faults_.erase(it);
        ++faults_hit_;
        return true;
    }
    return false;
}

int FaultyFiles::open(const char* path, HostOpenMode mode) {
    int64_t outcome = 0;
    bool kills = false;
    if (take_fault(FileOp::open, path, 0, outcome, kills) && outcome < 0)
        return static_cast<int>(outcome);
    const int handle = files_.open(path, mode);
    if (handle >= 0) paths_[handle] = path;
    return handle;
}

int64_t FaultyFiles::read_at(int handle, void* buffer, size_t size, int64_t offset) {
    int64_t outcome = 0;
    bool kills = false;
    if (!take_fault(FileOp::read, path_of(handle), size, outcome, kills))
        return files_.read_at(handle, buffer, size, offset);
    // A short read of 0 bytes returns 0, as at the end of a file, without reaching the real one.
    if (outcome <= 0) return outcome;
    return files_.read_at(handle, buffer, static_cast<size_t>(outcome), offset);
}

template <typename Transfer>
int64_t FaultyFiles::faulted_write(int handle, size_t size, Transfer transfer) {
    int64_t outcome = 0;
    bool kills = false;
    if (!take_fault(FileOp::write, path_of(handle), size, outcome, kills)) return transfer(size);
    const int64_t put = outcome > 0 ? transfer(static_cast<size_t>(outcome)) : outcome;
    if (kills) raise(SIGKILL);
    return put;
}

int64_t FaultyFiles::write_at(int handle, const void* buffer, size_t size, int64_t offset) {
    return faulted_write(
        handle, size, [&](size_t bytes) { return files_.write_at(handle, buffer, bytes, offset); });
}

int64_t FaultyFiles::append(int handle, const void* buffer, size_t size) {
    return faulted_write(handle, size,
                         [&](size_t bytes) { return files_.append(handle, buffer, bytes); });
}

int FaultyFiles::rename(const char* from, const char* to) {
    int64_t outcome = 0;
    bool kills = false;
    // Faults match the new name, not the old one.
    if (take_fault(FileOp::rename, to, 0, outcome, kills)) {
        if (kills) raise(SIGKILL);
        if (outcome < 0) return static_cast<int>(outcome);
    }
    return files_.rename(from, to);
}

int FaultyFiles::close(int handle) {
    // From here the handle has no path, so path_of gives an empty one for it.
    paths_.erase(handle);
    return files_.close(handle);
}

}  // namespace pc::testing
