/*
 * Keeps each user's strikes in a fixed-size record at a place worked out from the user number, and
 * turns records and failures into text. An update opens the file, locks the record's bytes, reads
 * them, judges them by magic, user, count and checksum, hands the result to a callback, and writes
 * back only what differs. A record that fails that judgement is treated as empty, so callers never
 * work on half-written strikes. The checksum covers the whole record, which is why unused places
 * are zeroed and sealing comes last.
 */
#include "bbsdata/strikes.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bbsdata/shared_access.h"
#include "pc/machine.h"
#include "pc/shown_text.h"
#include "pc/text.h"

namespace {

constexpr uint32_t kRecordSize = sizeof(StrikeRecord);
constexpr int64_t kSecondsPerDay = 86400;

struct CivilDate {
    int year, month, day;
};

// The inverse of pc::days_since_1970.
CivilDate civil_from_days(int64_t days) {
    // Moves day 0 from 1970-01-01 to 0000-03-01. With years that start in March the leap day falls
    // at the very end, so month lengths need no leap-year case.
    days += 719468;
    // 146097 days make 400 years. The adjustment rounds down for negative days, where plain
    // division would round towards zero.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March = 0, and 153 is the length of five months from there. For day 0 of
    // 1970, day_of_year is 306, which gives index 10 and day 1. Index 10 is January, so the year
    // goes from 1969 to 1970.
    const int64_t month_index = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    const int year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

// Looks at the raw bytes, which is sound because the record has alignment 1 and its fields fill it
// without padding.
bool all_zero(const StrikeRecord& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The checksum comes last because it covers the magic and the user. Any change to the record after
// this makes it read as damaged.
void seal(StrikeRecord& record, int32_t user) {
    std::memcpy(record.magic, kStrikeMagic, sizeof record.magic);
    record.user = static_cast<uint32_t>(user);
    record.checksum = strike_checksum(record);
}

// The record's place in the file, or false for a user it cannot hold.
bool record_offset(int32_t user, int32_t& offset) {
    if (user < 1) return false;
    // Worked out in 64 bits so that a large user number cannot overflow. User 1 starts at 0, user
    // 2 at 4768.
    const int64_t start = int64_t{user - 1} * kRecordSize;
    // The end of the record has to fit a signed 32-bit offset too, which makes 450395 the highest
    // user with a place.
    if (start + kRecordSize > INT32_MAX) return false;
    offset = static_cast<int32_t>(start);
    return true;
}

StrikeFileResult failed(StrikeFileError error, int host_error) {
    return {error, host_error};
}

// Reads the record at `offset` while its bytes are locked by the caller;
// what lies beyond the end of the file reads as zero.
bool read_locked(pc::DosFile* file, int32_t offset, StrikeRecord& record) {
    // Cleared first, so that bytes a short read does not deliver stay zero. Reaching the end of
    // the file is not an error here; only the stream's error flag is.
    record = StrikeRecord{};
    if (pc::dos_fseek(file, offset, SEEK_SET) != 0) return false;
    pc::dos_fflush(file);  // nothing read ahead before the lock counts
    (void)pc::dos_fread(&record, 1, sizeof record, file);
    return pc::dos_ferror(file) == 0;
}

const char* no_answer_text(uint8_t kind) {
    // Null tells strike_text to show the typed answer instead. The kind comes from the file and
    // may be a value outside the enum, which falls through to the plain "no answer".
    switch (static_cast<StrikeKind>(kind)) {
        case StrikeKind::wrong_answer:
            return nullptr;
        case StrikeKind::carrier_lost:
            return "no answer: carrier lost";
        case StrikeKind::hangup_signal:
            return "no answer: hang-up signal from the BBS";
        case StrikeKind::time_expired:
            return "no answer: time expired";
        case StrikeKind::keyboard_timeout:
            return "no answer: keyboard time-out";
    }
    return "no answer";
}

}  // namespace

void strike_text(const StrikeEntry& strike, char* out, size_t size) {
    char time[kStrikeTimeTextSize];
    strike_time_text(strike.time, time);
    const std::string question = pc::shown_field(strike.question);
    const char* no_answer = no_answer_text(strike.kind);
    const std::string answer =
        no_answer != nullptr ? no_answer : "'" + pc::shown_field(strike.typed) + "'";
    std::snprintf(out, size, "%s node %u, %s: %s", time,
                  static_cast<unsigned>(uint16_t{strike.node}), question.c_str(), answer.c_str());
}

// The cast keeps 32 bits, which unsigned seconds since 1970 fill early in 2106.
uint32_t local_clock_seconds(const pc::DosDate& date, const pc::DosTime& time) {
    return static_cast<uint32_t>(pc::seconds_since_1970(
        {date.year, date.month, date.day, date.weekday, time.hour, time.minute, time.second, 0}));
}

void strike_time_text(uint32_t seconds, char (&text)[kStrikeTimeTextSize]) {
    // 90061 seconds are one day and 3661 seconds, shown as 1970-01-02 01:01:01.
    const CivilDate date = civil_from_days(seconds / kSecondsPerDay);
    const uint32_t in_day = seconds % kSecondsPerDay;
    // Each part within its width, so the text always fits.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                  static_cast<unsigned>(date.year) % 10000, static_cast<unsigned>(date.month) % 100,
                  static_cast<unsigned>(date.day) % 100, static_cast<unsigned>(in_day / 3600) % 100,
                  static_cast<unsigned>(in_day / 60 % 60), static_cast<unsigned>(in_day % 60));
}

uint32_t strike_checksum(const StrikeRecord& record) {
    // Works on a copy with the field zeroed, so the result is the same whether or not the record
    // already holds a checksum.
    StrikeRecord copy = record;
    copy.checksum = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&copy);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < sizeof copy; ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

StrikeRecordState strike_record_state(const StrikeRecord& record, int32_t user) {
    // Tested first, since a zero record has no magic and would otherwise count as damaged.
    if (all_zero(record)) return StrikeRecordState::absent;
    const bool whole = std::memcmp(record.magic, kStrikeMagic, sizeof record.magic) == 0 &&
                       uint32_t{record.user} == static_cast<uint32_t>(user) &&
                       record.count <= kMaxStrikes &&
                       uint32_t{record.checksum} == strike_checksum(record);
    return whole ? StrikeRecordState::whole : StrikeRecordState::damaged;
}

bool strike_in_window(const StrikeEntry& strike, uint32_t now, uint32_t window_s) {
    // Negative for a strike ahead of this clock (another node's), which
    // counts unless it is further ahead than the window is long.
    const int64_t age = int64_t{now} - int64_t{uint32_t{strike.time}};
    // With now at 1000 and a window of 600, strikes from 401 to 1599 count, and 400 and 1600 do
    // not. A window of 0 holds nothing.
    return age < int64_t{window_s} && -age < int64_t{window_s};
}

int strikes_within(const StrikeRecord& record, uint32_t now, uint32_t window_s) {
    int count = 0;
    // The second bound keeps the loop inside the array for a record nobody has validated, whose
    // count byte may be as high as 255.
    for (int i = 0; i < record.count && i < kMaxStrikes; ++i) {
        if (strike_in_window(record.strikes[i], now, window_s)) ++count;
    }
    return count;
}

void add_strike(StrikeRecord& record, int32_t user, const NewStrike& strike, uint32_t window_s) {
    // From here on count is at most 99, so the loop below needs no other bound.
    if (strike_record_state(record, user) != StrikeRecordState::whole) record = StrikeRecord{};
    int kept = 0;
    for (int i = 0; i < record.count; ++i) {
        // Compacts in place and in order: kept never passes i, so no strike is overwritten before
        // it has been looked at. The new strike's time serves as the present.
        if (strike_in_window(record.strikes[i], strike.time, window_s))
            record.strikes[kept++] = record.strikes[i];
    }
    // With all 99 still in the window, the first place is given up and the rest move down one,
    // which leaves 98 and room for the new one at index 98.
    if (kept == kMaxStrikes) {
        std::memmove(&record.strikes[0], &record.strikes[1],
                     sizeof(StrikeEntry) * (kMaxStrikes - 1));
        --kept;
    }
    // Clears what compaction left behind, because the checksum and the comparison before a write
    // take in unused places too.
    for (int i = kept; i < kMaxStrikes; ++i) record.strikes[i] = StrikeEntry{};
    StrikeEntry& entry = record.strikes[kept];
    entry.time = strike.time;
    entry.node = strike.node;
    entry.kind = static_cast<uint8_t>(strike.kind);
    // Pads with zeros, but a question of 24 characters or more fills the field with no terminator,
    // so it must not be read as a C string.
    std::strncpy(entry.question, strike.question, sizeof entry.question);
    pc::copy_bounded(entry.typed, strike.typed, sizeof entry.typed);
    record.count = static_cast<uint8_t>(kept + 1);
    seal(record, user);
}

void describe_strike_failure(char* out, size_t size, const char* path, StrikeFileResult result) {
    switch (result.error) {
        case StrikeFileError::none:
            pc::copy_text(out, size, "");
            break;
        case StrikeFileError::open_failed:
            if (result.host_error == 0) {
                std::snprintf(out, size, "Unable to open: %s", path);
            } else {
                std::snprintf(out, size, "Unable to open: %s: %s",
                              pc::dos_reason_text(result.host_error), path);
            }
            break;
        case StrikeFileError::lock_refused:
            std::snprintf(out, size, "Data file busy: %s is locked by another node.", path);
            break;
        case StrikeFileError::transfer_failed:
            describe_transfer_failure(out, size, path, result.host_error);
            break;
    }
}

pc::DosFile* open_strike_file(const char* path, bool read_only) {
    if (read_only) return shared_fopen(path, "rb", pc::kShareDenyNone, 1);
    // Tries without creating first, because "w+b" empties a file that exists. Creating is allowed
    // only when the open found nothing, not when it was refused.
    pc::DosFile* file = shared_fopen(path, "r+b", pc::kShareDenyNone);
    if (file == nullptr && open_found_nothing())
        file = shared_fopen(path, "w+b", pc::kShareDenyNone);
    return file;
}

StrikeFileResult read_strike_record(pc::DosFile* file, int32_t user, StrikeRecord& record) {
    int32_t offset = 0;
    record = StrikeRecord{};
    // A user without a place in the file gets a zero record and no error, the same as a user
    // without strikes.
    if (!record_offset(user, offset)) return {};
    if (!lock_range(file, static_cast<uint32_t>(offset), kRecordSize))
        return failed(StrikeFileError::lock_refused, 0);
    const bool read = read_locked(file, offset, record);
    // Unlocks before the outcome is looked at, so a failed read gives the range back too.
    unlock_range(file, static_cast<uint32_t>(offset), kRecordSize);
    if (!read) return failed(StrikeFileError::transfer_failed, pc::dos_ferrno(file));
    return {};
}

int32_t strike_record_places(pc::DosFile* file) {
    const int32_t length = file_length(file);
    // A cut-short record at the end is not counted: 10000 bytes hold 2 places. A negative length
    // gives 0, and testing the sign first matters because the division is unsigned.
    return length > 0 ? static_cast<int32_t>(length / kRecordSize) : 0;
}

// `change` runs with the range locked and should be brief, as other nodes wait for it. It must
// leave a changed record sealed, as add_strike does: nothing here seals it, and an unsealed one
// reads as damaged next time.
StrikeFileResult update_strike_record(const char* path, int32_t user, StrikeChange change,
                                      void* context, StrikeRecord& record) {
    // Made whole once begun: a hang-up meanwhile does not end the run
    // between the read and the write.
    const pc::StayHold whole_update;
    record = StrikeRecord{};
    int32_t offset = 0;
    if (!record_offset(user, offset)) return {};
    pc::DosFile* file = open_strike_file(path, false);
    if (file == nullptr) return failed(StrikeFileError::open_failed, pc::dos_last_host_error());
    StrikeFileResult result;
    if (!lock_range(file, static_cast<uint32_t>(offset), kRecordSize)) {
        result = failed(StrikeFileError::lock_refused, 0);
    } else if (StrikeRecord on_file; !read_locked(file, offset, on_file)) {
        result = failed(StrikeFileError::transfer_failed, pc::dos_ferrno(file));
    } else {
        // on_file stays as it was read, both to tell whether anything changed and to restore
        // `record` if the write fails.
        record = strike_record_state(on_file, user) == StrikeRecordState::whole ? on_file
                                                                                : StrikeRecord{};
        change(record, user, context);
        // A damaged record differs from the blank one given to `change`, so it is overwritten even
        // when `change` does nothing.
        if (std::memcmp(&record, &on_file, sizeof record) != 0) {
            const int32_t old_length = file_length(file);
            // One write of the whole record: it is on the file whole or not at all,
            // but for a disk that fills up inside it, which the checksum catches.
            const bool written = pc::dos_fseek(file, offset, SEEK_SET) == 0 &&
                                 pc::dos_fwrite(&record, 1, sizeof record, file) == sizeof record &&
                                 pc::dos_fflush(file) == 0;
            if (!written) {
                result = failed(StrikeFileError::transfer_failed, pc::dos_ferrno(file));
                // A failed write past the old end may have lengthened the file, so it is cut back
                // to the length noted before the write.
                if (old_length >= 0 && file_length(file) > old_length)
                    (void)pc::dos_chsize(file, old_length);
                record = strike_record_state(on_file, user) == StrikeRecordState::whole
                             ? on_file
                             : StrikeRecord{};
            }
        }
        unlock_range(file, static_cast<uint32_t>(offset), kRecordSize);
    }
    pc::dos_fclose(file);
    return result;
}
