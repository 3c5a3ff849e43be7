// One fixed-record TriBBS file: its stream, its path and one record buffer.
// Records are numbered from 1; record n starts at byte (n - 1) * sizeof(T).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbsdata/data_error.h"
#include "bbsdata/shared_access.h"
#include "pc/dos_files.h"

// How DATAFILE::open opens a file. The door reads and writes: "r+b", else a
// missing file created with "w+b", each open retried for a minute. A tool
// that only looks reads: "rb", nothing created, one attempt, so a read-only
// tree serves and a tree it cannot read is reported at once.
enum class DataFileAccess : uint8_t { read_write, read_only };
extern DataFileAccess data_file_access;

// Clears bits first ... size_bytes * 8 - 1 of a flag set.
void clear_bits_from(uint8_t* set, int first, int size_bytes);

// A read or write of one record that fails is repeated after reopening the
// file this many times in all before the file is given up as corrupted. A
// lock that another node held for the whole minute of a try is not tried
// again: reopening cannot free it.
inline constexpr int kRecordTransferTries = 3;

// The host's reason for the last record transfer that failed, 0 when it
// gave none (a short read, a record beyond the end).
extern int last_transfer_error;

// The fatal report of a failed record transfer of `file_name`: "Data file
// busy: %s is locked by another node." when another node held the lock,
// else as describe_transfer_failure (shared_access.h) says it.
void report_transfer_failure(const char* file_name);
// Its text, for a caller that reports it and goes on.
void transfer_failure_text(char* out, size_t size, const char* file_name);
// The same told on the console with what the caller then left undone
// ("...; the message was not counted for its sender."), and the run goes on.
void report_transfer_skipped(const char* file_name, const char* consequence);

namespace datafile_detail {

enum class Transfer { read, write };

// The state of one open file, shared by every DATAFILE<T>.
struct FileState {
    int16_t& is_open;
    pc::DosFile*& stream;
    char* file_name;  // kPathSize bytes
};

int open(FileState file, const char* path);
int close(FileState file);
int32_t record_count(FileState file, uint16_t record_size);
void check_size(FileState file, uint16_t record_size, int32_t minimum);
// True when `count` records from record n on were transferred, in one
// transfer under one lock; false, unreported, with transfer_lock_refused and
// last_transfer_error saying why.
bool try_transfer(FileState file, Transfer direction, void* records, uint16_t record_size,
                  uint16_t count, int32_t n);
// As try_transfer, a failure reported.
void transfer(FileState file, Transfer direction, void* records, uint16_t record_size,
              uint16_t count, int32_t n);

}  // namespace datafile_detail

template <typename T>
class DATAFILE {
    static_assert(sizeof(T) <= 0xFFFF, "a record is transferred in one 16-bit sized item");

  public:
    DATAFILE() = default;
    DATAFILE(const DATAFILE&) = delete;
    DATAFILE& operator=(const DATAFILE&) = delete;
    ~DATAFILE() { close(); }

    // Opens `path` ("r+b", else created with "w+b"); ends the run with
    // "Unable to open: %s" when neither works.
    int open(const char* path) { return datafile_detail::open(state(), path); }
    // Ends the run with "Possibly Corrupted Data File: %s" when the file holds
    // fewer whole records than `minimum`.
    void check_size(int32_t minimum) { datafile_detail::check_size(state(), kSize, minimum); }
    [[nodiscard]] int32_t record_count() { return datafile_detail::record_count(state(), kSize); }
    // Record n into `record`, or `record` into the file as record n. A record
    // that cannot be transferred after kRecordTransferTries ends the run with
    // "Possibly Corrupted Data File: %s"; one whose lock another node holds
    // for the minute of a try, with "Data file busy: %s is locked by another
    // node.".
    void read_record(int32_t n) { transfer(datafile_detail::Transfer::read, n); }
    void write_record(int32_t n) { transfer(datafile_detail::Transfer::write, n); }
    // As read_record and write_record, but a failure returns false
    // unreported, so the caller can put things right first or go on
    // without the record (report_transfer_failure then says why).
    [[nodiscard]] bool try_read_record(int32_t n) {
        return datafile_detail::try_transfer(state(), datafile_detail::Transfer::read, &record,
                                             kSize, 1, n);
    }
    [[nodiscard]] bool try_write_record(int32_t n) {
        return datafile_detail::try_transfer(state(), datafile_detail::Transfer::write, &record,
                                             kSize, 1, n);
    }
    // Records first ... first + count - 1 into `records` (not `record`), read
    // as read_record reads one, the bytes of all of them locked meanwhile.
    // Every one of them must lie inside the file.
    void read_records(int32_t first, T* records, uint16_t count) {
        datafile_detail::transfer(state(), datafile_detail::Transfer::read, records, kSize, count,
                                  first);
    }
    // As read_records, false and unreported when they cannot be read.
    [[nodiscard]] bool try_read_records(int32_t first, T* records, uint16_t count) {
        return datafile_detail::try_transfer(state(), datafile_detail::Transfer::read, records,
                                             kSize, count, first);
    }
    int close() { return datafile_detail::close(state()); }

    int16_t is_open = 0;
    pc::DosFile* stream = nullptr;
    char file_name[kPathSize] = {};
    T record{};

  private:
    static constexpr uint16_t kSize = static_cast<uint16_t>(sizeof(T));
    datafile_detail::FileState state() { return {is_open, stream, file_name}; }
    void transfer(datafile_detail::Transfer direction, int32_t n) {
        datafile_detail::transfer(state(), direction, &record, kSize, 1, n);
    }
};
