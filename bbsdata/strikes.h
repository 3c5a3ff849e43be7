// The strike file: Doorward's own record of the wrong answers a user gave,
// kept across calls and shared by every node that names the file. Record n
// belongs to user record n of USERS.DAT and starts at byte
// (n - 1) * sizeof(StrikeRecord); a user who never had a strike has no
// record, or one of zero bytes (a hole in the file).
//
// A record is written whole in one transfer under the byte-range lock of its
// bytes, which stays held from the read to the write, so two nodes striking
// one user follow each other. It carries a checksum: a record that a full
// disk or a crash cut short reads as no strikes, never as other strikes.
//
// Times are seconds since 1970-01-01 00:00 on the node's local clock (the
// nodes of one BBS share one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbsdata/le_types.h"
#include "pc/dos.h"
#include "pc/dos_files.h"

inline constexpr int kMaxStrikes = 99;
inline constexpr size_t kStrikeQuestionSize = 24;
inline constexpr size_t kStrikeTypedSize = 16;  // at most 15 characters kept

// What a strike was for.
enum class StrikeKind : uint8_t {
    wrong_answer = 1,
    carrier_lost = 2,      // the call ended with the question open
    hangup_signal = 3,     // the BBS ended the door with the question open
    time_expired = 4,      // the caller's time ran out at the question
    keyboard_timeout = 5,  // the caller left the question idle
};

struct StrikeEntry {
    le32 time;                           // 0: seconds since 1970 (local clock)
    le16 node;                           // 4: the node the call was on
    uint8_t kind = 0;                    // 6: StrikeKind
    uint8_t reserved = 0;                // 7: 0
    char question[kStrikeQuestionSize];  // 8: "the phone number"; NUL-padded
    char typed[kStrikeTypedSize];  // 32: the answer, NUL-terminated; empty unless wrong_answer
};
static_assert(sizeof(StrikeEntry) == 48 && alignof(StrikeEntry) == 1);
static_assert(offsetof(StrikeEntry, node) == 4 && offsetof(StrikeEntry, kind) == 6);
static_assert(offsetof(StrikeEntry, question) == 8 && offsetof(StrikeEntry, typed) == 32);

inline constexpr char kStrikeMagic[4] = {'D', 'W', 'S', 'K'};

struct StrikeRecord {
    char magic[4] = {};                  // 0: "DWSK"
    le32 user;                           // 4: the user record number it belongs to
    le32 checksum;                       // 8: CRC-32 of the record, this field as zero
    uint8_t count = 0;                   // 12: strikes in use, oldest first, 0 to 99
    uint8_t reserved[3] = {};            // 13: 0
    StrikeEntry strikes[kMaxStrikes]{};  // 16
};
static_assert(sizeof(StrikeRecord) == 4768 && alignof(StrikeRecord) == 1);
static_assert(offsetof(StrikeRecord, user) == 4 && offsetof(StrikeRecord, checksum) == 8);
static_assert(offsetof(StrikeRecord, count) == 12 && offsetof(StrikeRecord, strikes) == 16);

// --- the records themselves, without any file ---

// The local clock's date and time as seconds since 1970-01-01 00:00.
[[nodiscard]] uint32_t local_clock_seconds(const pc::DosDate& date, const pc::DosTime& time);
// Those seconds as "YYYY-MM-DD HH:MM:SS" (20 bytes with the terminator).
inline constexpr size_t kStrikeTimeTextSize = 20;
void strike_time_text(uint32_t seconds, char (&text)[kStrikeTimeTextSize]);

// One strike as the alert and the sysop's tool show it, into `out`:
// "2027-01-04 12:40:01 node 2, the phone number: '555-123-45'", or for a
// question left open "...: no answer: carrier lost"; the texts from the
// file shown safely (pc/shown_text.h).
void strike_text(const StrikeEntry& strike, char* out, size_t size);

// CRC-32 (IEEE 802.3) of the record with its checksum field taken as zero.
[[nodiscard]] uint32_t strike_checksum(const StrikeRecord& record);

enum class StrikeRecordState : uint8_t {
    absent,   // all zero, or beyond the end of the file: no strikes
    whole,    // magic, user, count and checksum agree
    damaged,  // anything else (a cut-short write): read as no strikes
};
// What `record`, read as record `user`, is.
[[nodiscard]] StrikeRecordState strike_record_state(const StrikeRecord& record, int32_t user);

// Whether `strike` is younger than `window_s` seconds at `now`, or ahead of
// it (another node's clock) by less than that.
[[nodiscard]] bool strike_in_window(const StrikeEntry& strike, uint32_t now, uint32_t window_s);
// The strikes of `record` in the window at `now` (strike_in_window).
[[nodiscard]] int strikes_within(const StrikeRecord& record, uint32_t now, uint32_t window_s);

// A strike to add.
struct NewStrike {
    uint32_t time = 0;
    uint16_t node = 0;
    StrikeKind kind = StrikeKind::wrong_answer;
    const char* question = "";
    const char* typed = "";  // cut to 15 characters
};
// Adds `strike` to the record of user `user` (absent or damaged: started
// afresh), dropping the strikes outside the window first and, with all 99
// places taken, the oldest; the record is sealed (magic, user, checksum).
void add_strike(StrikeRecord& record, int32_t user, const NewStrike& strike, uint32_t window_s);

// --- the file ---

enum class StrikeFileError : uint8_t {
    none,
    open_failed,     // the file could not be opened or created (its folder is missing, ...)
    lock_refused,    // another node held the record for the whole minute
    transfer_failed  // a read or write failed (the host's reason in host_error)
};
struct StrikeFileResult {
    StrikeFileError error = StrikeFileError::none;
    int host_error = 0;  // the host's errno, 0 when it gave none
    [[nodiscard]] bool ok() const { return error == StrikeFileError::none; }
};
// What went wrong with the strike file at `path`, as the console says it.
void describe_strike_failure(char* out, size_t size, const char* path, StrikeFileResult result);

// Opens the strike file at `path` (a DOS path) as the data files are opened:
// shared, deny-none, each open retried for a minute; created when missing
// unless `read_only`. Null on failure (dos_last_host_error says why).
[[nodiscard]] pc::DosFile* open_strike_file(const char* path, bool read_only);

// Record `user` of the open file into `record` (all zero when the file ends
// before it), read under the lock of its bytes.
[[nodiscard]] StrikeFileResult read_strike_record(pc::DosFile* file, int32_t user,
                                                  StrikeRecord& record);
// The number of record places the file holds (its length / record size).
[[nodiscard]] int32_t strike_record_places(pc::DosFile* file);

// The record of `user` read, changed by `change` (which sees it as read,
// zero when absent or damaged) and written back, all under the lock of its
// bytes, on the file at `path` (created when missing). A change that
// leaves it as it was writes nothing. `record` holds the result (what is on
// the file when the write failed: as read).
using StrikeChange = void (*)(StrikeRecord& record, int32_t user, void* context);
[[nodiscard]] StrikeFileResult update_strike_record(const char* path, int32_t user,
                                                    StrikeChange change, void* context,
                                                    StrikeRecord& record);
