// The strike file: its records byte for byte, the window, and the file
// under locks, full disks and torn writes on the test machine.
#include "bbsdata/strikes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bbsdata/bbs_tree_fixture.h"
#include "bbsdata/shared_access.h"
#include "pc/testing/faulty_files.h"

namespace {

using pc::testing::FileFault;

// Times here are whole seconds, so kDay is 24 * 3600 = 86400, the window that most tests pass to
// add_strike.
constexpr uint32_t kHour = 3600;
constexpr uint32_t kDay = 24 * kHour;
constexpr uint32_t kNow = 1'800'000'000;  // 2027-01-15 08:00:00

// Sets neither the kind nor anything else not named here; those keep what NewStrike starts with,
// so a test that checks the kind byte sets it itself.
NewStrike strike_at(uint32_t time, const char* typed = "1", uint16_t node = 1) {
    NewStrike strike;
    strike.time = time;
    strike.node = node;
    strike.question = "the phone number";
    strike.typed = typed;
    return strike;
}

// The whole object in memory, checksum included, so comparing two results compares records in
// every byte, as they lie in the file.
std::string bytes_of(const StrikeRecord& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// --- the record ---

TEST(StrikeRecord, LaidOutByteForByte) {
    StrikeRecord record;
    // Every byte of the time, node and user number differs, so a swapped byte order shows up: node
    // 0x0203 must lie in the record as 03 02, lowest byte first.
    NewStrike strike = strike_at(0x11223344, "555-123-45", 0x0203);
    strike.kind = StrikeKind::wrong_answer;
    add_strike(record, 0x0A0B0C0D, strike, kDay);
    const std::string bytes = bytes_of(record);
    EXPECT_EQ(bytes.substr(0, 4), "DWSK");
    EXPECT_EQ(bytes.substr(4, 4), std::string("\x0D\x0C\x0B\x0A", 4));
    const uint32_t crc = strike_checksum(record);
    // The expected bytes are cut from the number by shifts, lowest first, so they do not depend on
    // how the test machine stores an integer.
    EXPECT_EQ(bytes.substr(8, 4),
              std::string({static_cast<char>(crc), static_cast<char>(crc >> 8),
                           static_cast<char>(crc >> 16), static_cast<char>(crc >> 24)}));
    EXPECT_EQ(bytes[12], 1) << "count";
    EXPECT_EQ(bytes.substr(13, 3), std::string(3, '\0'));
    EXPECT_EQ(bytes.substr(16, 4), std::string("\x44\x33\x22\x11", 4)) << "time";
    EXPECT_EQ(bytes.substr(20, 2), std::string("\x03\x02", 2)) << "node";
    EXPECT_EQ(bytes[22], 1) << "kind";
    // The text has 16 characters in a field of 24, leaving 8 zeros; the typed answer below has 10
    // in a field of 16, leaving 6. With time, node and kind in front, one strike takes 48 bytes,
    // from 16 to 63.
    EXPECT_EQ(bytes.substr(24, 24), std::string("the phone number") + std::string(8, '\0'));
    EXPECT_EQ(bytes.substr(48, 16), std::string("555-123-45") + std::string(6, '\0'));
    EXPECT_EQ(bytes.substr(64), std::string(sizeof record - 64, '\0')) << "the other places";
}

// The checksum is CRC-32 of the record with the field as zero: the value
// Python's zlib.crc32 gives for these 4768 bytes.
TEST(StrikeRecord, ChecksumIsCrc32OfTheRecordWithItsFieldZero) {
    StrikeRecord record;
    // The expected number depends on each input here: user 7, kNow, and the default answer and
    // node of strike_at. Changing one of those defaults means working out the number again.
    add_strike(record, 7, strike_at(kNow), kDay);
    EXPECT_EQ(strike_checksum(record), 0xFEBFD70Cu);
    EXPECT_EQ(uint32_t{record.checksum}, 0xFEBFD70Cu);
    record.checksum = 0x12345678;
    EXPECT_EQ(strike_checksum(record), 0xFEBFD70Cu) << "the field itself counts as zero";
}

// Any byte changed, a record cut short, another user's record: damaged,
// never other strikes.
TEST(StrikeRecord, AnyChangedByteOrTornWriteReadsAsDamaged) {
    StrikeRecord old_record;
    add_strike(old_record, 7, strike_at(kNow - 10, "old"), kDay);
    StrikeRecord record = old_record;
    add_strike(record, 7, strike_at(kNow, "new"), kDay);
    ASSERT_EQ(strike_record_state(record, 7), StrikeRecordState::whole);
    // The bytes are intact; only the user asked for differs from the one the record was made for.
    EXPECT_EQ(strike_record_state(record, 8), StrikeRecordState::damaged) << "another user's";
    EXPECT_EQ(strike_record_state(StrikeRecord{}, 7), StrikeRecordState::absent);
    // The offsets touch each part in turn: the four letters, user number, checksum, count, the
    // zeros after it, the first strike's time and question, the second strike, and the last byte
    // of a place not in use. One flipped bit in each must be noticed, even where no strike is
    // stored.
    for (const size_t offset : {size_t{0}, size_t{5}, size_t{9}, size_t{12}, size_t{14}, size_t{16},
                                size_t{40}, size_t{70}, sizeof record - 1}) {
        StrikeRecord changed = record;
        reinterpret_cast<uint8_t*>(&changed)[offset] ^= 0x01;
        EXPECT_EQ(strike_record_state(changed, 7), StrikeRecordState::damaged) << offset;
    }
    // A write cut at each sector: the new record's start over the old one's rest.
    const std::string fresh = bytes_of(record);
    const std::string stale = bytes_of(old_record);
    for (size_t cut = 512; cut < sizeof record; cut += 512) {
        StrikeRecord torn;
        const std::string mixed = fresh.substr(0, cut) + stale.substr(cut);
        std::memcpy(&torn, mixed.data(), sizeof torn);
        if (mixed == fresh) continue;
        EXPECT_EQ(strike_record_state(torn, 7), StrikeRecordState::damaged) << cut;
    }
    StrikeRecord too_many = record;
    too_many.count = kMaxStrikes + 1;
    // With the checksum made to match again, the count above kMaxStrikes is the only thing left
    // that can make this record damaged.
    too_many.checksum = strike_checksum(too_many);
    EXPECT_EQ(strike_record_state(too_many, 7), StrikeRecordState::damaged);
}

// --- the window ---

TEST(StrikeWindow, CountsTheStrikesYoungerThanTheWindow) {
    struct Case {
        uint32_t age_s;
        bool counts;
    };
    // The edge is exact: a strike 86399 seconds old counts and one 86400 seconds old does not.
    const Case cases[] = {
        {0, true}, {kDay - 1, true}, {kDay, false}, {kDay + 1, false}, {10 * kDay, false}};
    for (const Case& c : cases) {
        StrikeRecord record;
        // Adding to an empty record keeps the strike however old it is, because its age against
        // kNow is judged only by strikes_within on the next line.
        add_strike(record, 1, strike_at(kNow - c.age_s), kDay * 30);
        EXPECT_EQ(strikes_within(record, kNow, kDay), c.counts ? 1 : 0) << c.age_s;
    }
    // Another node's clock a minute ahead counts; one a window ahead or more
    // (a clock set wrong) would never leave the window, and does not count.
    for (const uint32_t ahead_s : {60u, kDay - 1, kDay, 400 * kDay}) {
        StrikeRecord ahead;
        add_strike(ahead, 1, strike_at(kNow + ahead_s), kDay);
        EXPECT_EQ(strikes_within(ahead, kNow, kDay), ahead_s < kDay ? 1 : 0) << ahead_s;
    }
}

TEST(StrikeWindow, AddingDropsTheStrikesOutsideItAndKeepsTheRestInOrder) {
    StrikeRecord record;
    // The 30-day window of the first three calls keeps "a" on the record. Only the last call, with
    // its one-day window, drops it, and "b" and "c" move down to places 0 and 1.
    add_strike(record, 3, strike_at(kNow - 3 * kDay, "a"), 30 * kDay);
    add_strike(record, 3, strike_at(kNow - 2 * kHour, "b"), 30 * kDay);
    add_strike(record, 3, strike_at(kNow - kHour, "c"), 30 * kDay);
    add_strike(record, 3, strike_at(kNow, "d", 2), kDay);
    ASSERT_EQ(record.count, 3);
    EXPECT_STREQ(record.strikes[0].typed, "b");
    EXPECT_STREQ(record.strikes[1].typed, "c");
    EXPECT_STREQ(record.strikes[2].typed, "d");
    EXPECT_EQ(uint16_t{record.strikes[2].node}, 2);
    // Three strikes end at byte 16 + 3 * 48 = 160, and everything from there to the end must be
    // zero. The checksum covers those bytes too.
    EXPECT_EQ(bytes_of(record).substr(16 + 3 * sizeof(StrikeEntry)),
              std::string(sizeof record - 16 - 3 * sizeof(StrikeEntry), '\0'))
        << "the places let go are zero";
    EXPECT_EQ(strike_record_state(record, 3), StrikeRecordState::whole);
}

TEST(StrikeWindow, AFullRecordDropsItsOldestAndLongAnswersAreCut) {
    StrikeRecord record;
    // Adds 101 strikes, typed "0" to "100", to a record of 99 places. All lie within 100 seconds,
    // so the window drops none of them; only the lack of room pushes out "0" and "1".
    for (int i = 0; i < kMaxStrikes + 2; ++i) {
        const std::string typed = std::to_string(i);
        add_strike(record, 1, strike_at(kNow + static_cast<uint32_t>(i), typed.c_str()), kDay);
    }
    ASSERT_EQ(record.count, kMaxStrikes);
    EXPECT_STREQ(record.strikes[0].typed, "2");
    EXPECT_STREQ(record.strikes[kMaxStrikes - 1].typed, "100");
    // This strike's time is earlier than those of the strikes just before it, yet it takes the
    // last place: strikes stay in the order they were added, not sorted by time. Of its 20
    // characters 15 are kept, leaving the 16th byte for the terminator.
    add_strike(record, 1, strike_at(kNow, "0123456789abcdefghij"), kDay);
    EXPECT_STREQ(record.strikes[kMaxStrikes - 1].typed, "0123456789abcde");
    StrikeRecord damaged = record;
    // The checksum is not brought up to date, so the record is damaged. Its 99 stored strikes are
    // given up, not carried over beside the new one.
    damaged.count = 0xFF;
    add_strike(damaged, 1, strike_at(kNow, "x"), kDay);
    EXPECT_EQ(damaged.count, 1) << "a damaged record starts afresh";
}

TEST(StrikeTime, LocalClockSecondsAndTheirText) {
    struct Case {
        pc::DosDate date;
        pc::DosTime time;
        uint32_t seconds;
        const char* text;
    };
    // The first row fixes second 0, with no time zone applied. The second is a leap day in a
    // century year, and the last follows 28 February directly, as 2100 has no leap day. Its
    // 4107587405 is above 2147483647, so the seconds must stay unsigned.
    const Case cases[] = {
        {{1970, 1, 1}, {0, 0, 0}, 0, "1970-01-01 00:00:00"},
        {{2000, 2, 29}, {23, 59, 59}, 951868799, "2000-02-29 23:59:59"},
        {{2027, 1, 15}, {8, 0, 0}, kNow, "2027-01-15 08:00:00"},
        {{2100, 3, 1}, {12, 30, 5}, 4107587405, "2100-03-01 12:30:05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_clock_seconds(c.date, c.time), c.seconds) << c.text;
        char text[kStrikeTimeTextSize];
        strike_time_text(c.seconds, text);
        EXPECT_STREQ(text, c.text);
    }
}

// --- the file ---

class StrikeFile : public bbs_testing::BbsTree {
  protected:
    static constexpr const char* kPath = "C:\\TRIBBS\\STRIKES.DAT";

    // Adds a strike for `user` typed `typed`; the count in the window after.
    StrikeFileResult strike(int32_t user, const char* typed, StrikeRecord& after) {
        // Each strike gets the time kNow, so none ever leaves the window and the count depends
        // only on the calls made. The lambda captures nothing and reaches this local through the
        // context pointer, so the pointer is good only until update_strike_record returns.
        NewStrike strike = strike_at(kNow, typed);
        return update_strike_record(
            kPath, user,
            [](StrikeRecord& record, int32_t n, void* context) {
                add_strike(record, n, *static_cast<NewStrike*>(context), kDay);
            },
            &strike, after);
    }
    // An empty record is what strike_record_state calls absent, so clearing a user and never
    // having had a strike look the same on the file.
    static void clear(StrikeRecord& record, int32_t, void*) { record = StrikeRecord{}; }
    StrikeRecord on_file(int32_t user) {
        StrikeRecord record;
        pc::DosFile* file = open_strike_file(kPath, true);
        // An ASSERT would return without a value, which this function cannot do, so a failed open
        // is noted and an empty record handed back.
        EXPECT_NE(file, nullptr);
        if (file == nullptr) return record;
        EXPECT_TRUE(read_strike_record(file, user, record).ok());
        pc::dos_fclose(file);
        return record;
    }
};

TEST_F(StrikeFile, CreatedWhenMissingOneRecordPlaceEachUser) {
    EXPECT_EQ(open_strike_file(kPath, true), nullptr) << "reading creates nothing";
    StrikeRecord after;
    // User n's record starts at (n - 1) * 4768, so a first strike for user 3 makes the file three
    // records long, with the places of users 1 and 2 still empty. The strike for user 1 then fills
    // its place without the file growing.
    ASSERT_TRUE(strike(3, "a", after).ok());
    EXPECT_EQ(host_size("STRIKES.DAT"), 3 * sizeof(StrikeRecord));
    ASSERT_TRUE(strike(1, "b", after).ok());
    ASSERT_TRUE(strike(3, "c", after).ok());
    EXPECT_EQ(after.count, 2);
    EXPECT_EQ(host_size("STRIKES.DAT"), 3 * sizeof(StrikeRecord));
    EXPECT_EQ(read_bytes("STRIKES.DAT").substr(2 * sizeof(StrikeRecord)), bytes_of(after));
    EXPECT_EQ(on_file(1).count, 1);
    EXPECT_EQ(strike_record_state(on_file(2), 2), StrikeRecordState::absent);
    // A place past the end is a successful read of an absent record, not an error; on_file checks
    // that the read succeeded.
    EXPECT_EQ(strike_record_state(on_file(9), 9), StrikeRecordState::absent) << "beyond the end";
    pc::DosFile* file = open_strike_file(kPath, true);
    EXPECT_EQ(strike_record_places(file), 3);
    pc::dos_fclose(file);
}

TEST_F(StrikeFile, ClearingWritesZerosAndClearingNothingWritesNothing) {
    StrikeRecord after;
    ASSERT_TRUE(strike(2, "a", after).ok());
    ASSERT_TRUE(update_strike_record(kPath, 2, clear, nullptr, after).ok());
    EXPECT_EQ(read_bytes("STRIKES.DAT"), std::string(2 * sizeof(StrikeRecord), '\0'));
    // Every write fails from here on, so the two clears can succeed only if they try none. User 2
    // is already empty and user 5 lies past the end; no fault hit proves that neither wrote.
    host_.files().inject(FileFault::failed_write(EIO).always().on("strikes.dat"));
    EXPECT_TRUE(update_strike_record(kPath, 2, clear, nullptr, after).ok()) << "nothing written";
    EXPECT_TRUE(update_strike_record(kPath, 5, clear, nullptr, after).ok());
    EXPECT_EQ(host_.files().faults_hit(), 0);
}

TEST_F(StrikeFile, AFolderThatIsNotThereIsAnOpenFailure) {
    StrikeRecord after;
    const StrikeFileResult result =
        update_strike_record("C:\\NOWHERE\\STRIKES.DAT", 1, clear, nullptr, after);
    EXPECT_EQ(result.error, StrikeFileError::open_failed);
    char text[200];
    // The host error is passed as 0 in place of the result's own, so the expected text holds only
    // the kind of failure and the path.
    describe_strike_failure(text, sizeof text, "C:\\NOWHERE\\STRIKES.DAT", {result.error, 0});
    EXPECT_STREQ(text, "Unable to open: C:\\NOWHERE\\STRIKES.DAT");
}

// A record another node holds for the whole minute: refused, nothing written.
TEST_F(StrikeFile, ARecordAnotherNodeHoldsIsWaitedForAMinuteThenRefused) {
    share_installed = 1;
    StrikeRecord after;
    ASSERT_TRUE(strike(2, "a", after).ok());
    const std::string before = read_bytes("STRIKES.DAT");
    pc::DosFile* other = shared_fopen(kPath, "r+b", pc::kShareDenyNone);
    // Offset 4768, length 4768: exactly user 2's record, which is why user 1 can still be written
    // while this lock is held.
    ASSERT_TRUE(lock_range(other, sizeof(StrikeRecord), sizeof(StrikeRecord)));
    const uint64_t started = host_.now_ms();
    EXPECT_EQ(strike(2, "b", after).error, StrikeFileError::lock_refused);
    EXPECT_EQ(host_.now_ms() - started, uint64_t{kTransferLockWait.budget_ms});
    EXPECT_EQ(read_bytes("STRIKES.DAT"), before);
    EXPECT_TRUE(strike(1, "c", after).ok()) << "another user's record is free";
    // Closing the handle gives up its lock. The count of 2 that follows is "a" and "d", as the
    // refused "b" left nothing behind.
    pc::dos_fclose(other);
    EXPECT_TRUE(strike(2, "d", after).ok());
    EXPECT_EQ(after.count, 2);
}

// A disk that fills inside the write: refused, the file as long as before;
// a write cut short inside the file leaves a record that reads as no strikes.
TEST_F(StrikeFile, AFullDiskLeavesTheRecordAsItWasOrReadsAsAbsent) {
    StrikeRecord after;
    ASSERT_TRUE(strike(1, "a", after).ok());
    const std::string before = read_bytes("STRIKES.DAT");
    // The faults are used up in this order, one write each: the first write stops after 100 bytes,
    // and the attempt to go on finds the disk full. User 2's record would have made the file
    // longer, so cutting it back undoes the part written.
    host_.files().inject(FileFault::short_write(100).on("strikes.dat"));
    host_.files().inject(FileFault::failed_write(ENOSPC).on("strikes.dat"));
    const StrikeFileResult full = strike(2, "b", after);
    EXPECT_EQ(full.error, StrikeFileError::transfer_failed);
    EXPECT_EQ(full.host_error, ENOSPC);
    EXPECT_EQ(read_bytes("STRIKES.DAT"), before) << "cut back to its old length";
    EXPECT_EQ(after.count, 0) << "what is on the file";

    // Cut inside the checksum: its new first bytes over the old record.
    ASSERT_TRUE(strike(2, "c", after).ok());
    // User 1's record lies inside the file, so its length cannot undo this one. Ten bytes reach
    // the disk: the letters and user number, unchanged, and two of the four checksum bytes, which
    // no longer fit the old strikes after them.
    host_.files().inject(FileFault::short_write(10).on("strikes.dat"));
    host_.files().inject(FileFault::failed_write(ENOSPC).on("strikes.dat"));
    EXPECT_FALSE(strike(1, "d", after).ok());
    EXPECT_EQ(strike_record_state(on_file(1), 1), StrikeRecordState::damaged);
    // Damaged is no strikes: the next strike starts the record afresh.
    ASSERT_TRUE(strike(1, "e", after).ok());
    // The count is 1 and not 2, because "a" was lost with the damaged record.
    EXPECT_EQ(after.count, 1);
    EXPECT_STREQ(on_file(1).strikes[0].typed, "e");
    char text[200];
    describe_strike_failure(text, sizeof text, kPath, full);
    EXPECT_STREQ(text, "Disk full: no space left on device: C:\\TRIBBS\\STRIKES.DAT");
}

TEST_F(StrikeFile, AReadTheDiskRefusesIsATransferFailure) {
    StrikeRecord after;
    ASSERT_TRUE(strike(1, "a", after).ok());
    // The fault strikes once, so on_file can read the record afterwards. A failed read must not
    // pass for an empty record: writing "b" over it would lose "a", and the count alone would
    // still be 1.
    host_.files().inject(FileFault::failed_read(EIO).on("strikes.dat"));
    const StrikeFileResult result = strike(1, "b", after);
    EXPECT_EQ(result.error, StrikeFileError::transfer_failed);
    EXPECT_EQ(result.host_error, EIO);
    EXPECT_EQ(on_file(1).count, 1) << "nothing written";
}

}  // namespace
