/*
 * Moves fixed-size records between memory and disk for every DATAFILE<T>, working through
 * references to the owner's stream, open flag and path. A transfer seeks, then reads or writes
 * under a lock, and after a failure reopens the file by its stored path before the next try. The
 * globals transfer_lock_refused and last_transfer_error carry the reason to the report, so its
 * text must be made before another transfer resets them.
 */
#include "bbsdata/datafile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pc/console_io.h"
#include "pc/text.h"

DataFileAccess data_file_access = DataFileAccess::read_write;

namespace {

constexpr size_t kMessageSize = 1024;

}  // namespace

void clear_bits_from(uint8_t* set, int first, int size_bytes) {
    // A negative first starts at bit 0. With first 3 and one byte of 0xFF, bits 3 to 7 are cleared
    // and 0x07 is left.
    for (int bit = first < 0 ? 0 : first; bit < size_bytes * 8; ++bit) {
        set[bit / 8] = static_cast<uint8_t>(set[bit / 8] & ~(1u << (bit % 8)));
    }
}

int last_transfer_error = 0;

void transfer_failure_text(char* out, size_t size, const char* file_name) {
    if (transfer_lock_refused) {
        std::snprintf(out, size, "Data file busy: %s is locked by another node.", file_name);
    } else {
        describe_transfer_failure(out, size, file_name, last_transfer_error);
    }
}

void report_transfer_failure(const char* file_name) {
    char message[kMessageSize];
    transfer_failure_text(message, sizeof message, file_name);
    data_error_hook("%s", message);
}

void report_transfer_skipped(const char* file_name, const char* consequence) {
    char message[kMessageSize];
    transfer_failure_text(message, sizeof message, file_name);
    const size_t length = std::strlen(message);
    // The full stop goes so that the consequence can follow the semicolon.
    if (length > 0 && message[length - 1] == '.') message[length - 1] = '\0';
    pc::con_printf("%s; %s.\n", message, consequence);
}

namespace datafile_detail {

int open(FileState file, const char* path) {
    close(file);
    if (std::strlen(path) >= kPathSize) {
        // Shown whole, never shortened into a path that names another file.
        char shown[kMessageSize];
        pc::copy_text(shown, path);
        pc::upper_case(shown);
        // An empty name also keeps try_transfer from reopening, since it looks at the first
        // character.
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
        // Only a file that was not found is created: "w+b" truncates, so using it after another
        // kind of failure could empty an existing file.
        if (file.stream == nullptr && open_found_nothing())
            file.stream = shared_fopen(file.file_name, "w+b", pc::kShareDenyNone);
    }
    if (file.stream == nullptr) {
        report_open_failure(file.file_name);
        return 0;
    }
    file.is_open = 1;
    return 1;
}

int close(FileState file) {
    // Closing a closed file does nothing, so open and the destructor need no check of their own.
    if (file.is_open == 0) return 0;
    const int result = pc::dos_fclose(file.stream);
    file.stream = nullptr;
    file.is_open = 0;
    return result;
}

int32_t record_count(FileState file, uint16_t record_size) {
    if (file.is_open == 0) return 0;
    const int32_t length = file_length(file.stream);
    // The division drops a partial record at the end: 40 bytes of 16-byte records count as 2. A
    // negative length counts as 0.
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
    // Computed in 64 bits, because the offset must fit a signed 32-bit seek. With 4096-byte
    // records, record 524288 starts at 2147479552 and passes, while record 524289 would start at
    // 2147483648 and is refused.
    const int64_t offset = int64_t{n - 1} * record_size;
    if (offset > INT32_MAX) return false;
    if (pc::dos_fseek(file.stream, static_cast<int32_t>(offset), SEEK_SET) != 0) return false;
    if (direction == Transfer::read) {
        if (locked_fread(records, record_size, count, file.stream) == count) return true;
        last_transfer_error = pc::dos_ferrno(file.stream);
        return false;
    }
    const int32_t old_length = file_length(file.stream);
    if (locked_fwrite(records, record_size, count, file.stream) == count) return true;
    // Saved before the length check and the truncation below use the same stream.
    last_transfer_error = pc::dos_ferrno(file.stream);
    // A write the disk cut short leaves no part of a record past the old end.
    if (old_length >= 0 && file_length(file.stream) > old_length)
        (void)pc::dos_chsize(file.stream, old_length);
    return false;
}

// Set when a reopen between tries failed, which reported itself.
bool reopen_failed = false;

}  // namespace

bool try_transfer(FileState file, Transfer direction, void* records, uint16_t record_size,
                  uint16_t count, int32_t n) {
    last_transfer_error = 0;
    reopen_failed = false;
    for (int attempt = 1; attempt <= kRecordTransferTries; ++attempt) {
        // Cleared for each try, so the test below sees this try's refusal and no earlier one.
        transfer_lock_refused = false;
        if (transfer_once(file, direction, records, record_size, count, n)) return true;
        // Reopening frees no lock that another node holds; its minute was the wait.
        if (transfer_lock_refused) return false;
        // The last try is not followed by a reopen: three tries have two reopenings between them.
        if (attempt == kRecordTransferTries || file.file_name[0] == '\0') break;
        // A stream in a bad state, or a file another node replaced: start afresh.
        if (open(file, file.file_name) == 0) {
            reopen_failed = true;
            return false;
        }
    }
    return false;
}

void transfer(FileState file, Transfer direction, void* records, uint16_t record_size,
              uint16_t count, int32_t n) {
    if (!try_transfer(file, direction, records, record_size, count, n) && !reopen_failed)
        report_transfer_failure(file.file_name);
}

}  // namespace datafile_detail
