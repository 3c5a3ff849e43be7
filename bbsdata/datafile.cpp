#include "bbsdata/datafile.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/console_io.h"
#include "pc/text.h"

DataErrorHook data_error_hook = data_error;
DataFileAccess data_file_access = DataFileAccess::read_write;

namespace {

constexpr size_t kMessageSize = 1024;

}  // namespace

void data_error(const char* format, ...) {
    // The message buffer comes from the heap; without one, from a static
    // buffer, so the message is never lost.
    static char fallback[kMessageSize];
    char* taken = static_cast<char*>(std::malloc(kMessageSize));
    char* message = taken != nullptr ? taken : fallback;
    va_list args;
    va_start(args, format);
    pc::vformat_text(message, kMessageSize, format, args);
    va_end(args);
    pc::con_write(message);
    std::free(taken);
    std::exit(1);
}

void clear_bits_from(uint8_t* set, int first, int size_bytes) {
    for (int bit = first < 0 ? 0 : first; bit < size_bytes * 8; ++bit) {
        set[bit / 8] = static_cast<uint8_t>(set[bit / 8] & ~(1u << (bit % 8)));
    }
}

namespace datafile_detail {

int open(FileState file, const char* path) {
    close(file);
    if (std::strlen(path) >= kPathSize) {
        // Shown whole, never shortened into a path that names another file.
        char shown[kMessageSize];
        pc::copy_text(shown, path);
        pc::upper_case(shown);
        file.file_name[0] = '\0';
        data_error_hook("Unable to open: %s", shown);
        return 0;
    }
    char name[kPathSize];  // `path` may be `file_name` itself (a reopen)
    pc::copy_text(name, path);
    pc::upper_case(name);
    std::memcpy(file.file_name, name, sizeof name);
    if (data_file_access == DataFileAccess::read_only) {
        file.stream = shared_fopen(file.file_name, "rb", pc::kShareDenyNone, 1);
    } else {
        file.stream = shared_fopen(file.file_name, "r+b", pc::kShareDenyNone);
        if (file.stream == nullptr)
            file.stream = shared_fopen(file.file_name, "w+b", pc::kShareDenyNone);
    }
    if (file.stream == nullptr) {
        data_error_hook("Unable to open: %s", file.file_name);
        return 0;
    }
    file.is_open = 1;
    return 1;
}

int close(FileState file) {
    if (file.is_open == 0) return 0;
    const int result = pc::dos_fclose(file.stream);
    file.stream = nullptr;
    file.is_open = 0;
    return result;
}

int32_t record_count(FileState file, uint16_t record_size) {
    if (file.is_open == 0) return 0;
    const int32_t length = file_length(file.stream);
    return length > 0 ? length / record_size : 0;
}

void check_size(FileState file, uint16_t record_size, int32_t minimum) {
    if (file.is_open == 0) return;
    if (record_count(file, record_size) < minimum) {
        data_error_hook("Possibly Corrupted Data File: %s", file.file_name);
    }
}

namespace {

bool transfer_once(FileState file, Transfer direction, void* records, uint16_t record_size,
                   uint16_t count, int32_t n) {
    if (file.is_open == 0 || n < 1) return false;
    const int64_t offset = int64_t{n - 1} * record_size;
    if (offset > INT32_MAX) return false;
    if (pc::dos_fseek(file.stream, static_cast<int32_t>(offset), SEEK_SET) != 0) return false;
    const uint16_t items = direction == Transfer::read
                               ? locked_fread(records, record_size, count, file.stream)
                               : locked_fwrite(records, record_size, count, file.stream);
    return items == count;
}

}  // namespace

void transfer(FileState file, Transfer direction, void* records, uint16_t record_size,
              uint16_t count, int32_t n) {
    for (int attempt = 1; attempt <= kRecordTransferTries; ++attempt) {
        transfer_lock_refused = false;
        if (transfer_once(file, direction, records, record_size, count, n)) return;
        // Reopening frees no lock that another node holds; its minute was the wait.
        if (transfer_lock_refused) {
            data_error_hook("Data file busy: %s is locked by another node.", file.file_name);
            return;
        }
        if (attempt == kRecordTransferTries || file.file_name[0] == '\0') break;
        // A stream in a bad state, or a file another node replaced: start afresh.
        if (open(file, file.file_name) == 0) return;
    }
    data_error_hook("Possibly Corrupted Data File: %s", file.file_name);
}

}  // namespace datafile_detail
