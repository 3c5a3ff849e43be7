// Shared access to the TriBBS files, which every node of the BBS opens at
// once: opening in a DOS sharing mode with retries, and a byte-range lock
// around each single transfer. Without SHARE every lock step is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/dos_files.h"
#include "pc/machine.h"

inline constexpr int kPathSize = 81;  // 80 characters and the terminator

// Every open and every lock: this many attempts, this long a wait after a
// failed one.
inline constexpr int kShareAttempts = 60;
inline constexpr uint32_t kShareRetryWait_ms = 1000;

// 1 when SHARE is loaded; set by detect_share, 0 before it.
extern uint16_t share_installed;
// The BBS directory ("NODE1="), root of every data-file path.
extern char bbs_dir[kPathSize];

void detect_share();

// `directory`, a backslash unless it already ends in one, and `name` into
// `destination` (kPathSize bytes). Null, with `destination` empty, when the
// path does not fit: such a path cannot be opened, never a shortened one.
[[nodiscard]] char* make_path(char* destination, const char* directory, const char* name);

// Opens with the DOS sharing mode, retrying only a sharing violation (another
// node's open); any other failure returns null at once, the host's reason in
// pc::dos_last_host_error(). Null after the last attempt. Its waits, and
// those of the locks, hear the program's stay check (pc::check_stay) at
// every tick, and end with the hang-up grace (pc::hangup_grace_left_ms):
// a held update gives up its waits within seconds of the BBS's hang-up.
[[nodiscard]] pc::DosFile* shared_fopen(const char* path, const char* mode, int sharing,
                                        int attempts = kShareAttempts);

// True when `file` is one that shared_fopen opened in this run (a data file,
// the configuration; the first 64 of them), whatever path named it: a file
// the program must not write as anything else, such as its log.
[[nodiscard]] bool opened_by_shared_fopen(const pc::FileIdentity& file);
// Forgets them (the data layer's reset).
void forget_shared_opens();

// The fatal report of an open of `path` that shared_fopen gave up:
// "Unable to open: %s" with the path, the host's reason before it unless
// the file or its folder is simply not there ("Unable to open: permission
// denied: C:\TRIBBS\MWORK\USERS.DAT").
void report_open_failure(const char* path);
// True when the last failed open found nothing at the path, so creating
// the file is the one thing left to try.
[[nodiscard]] bool open_found_nothing();

// What a failed transfer of `path` is, as the console says it, into `out`:
// "Disk full: no space left on device: <path>" (also for a quota), "File
// too large: <path>" past the host's file-size limit, "File error: <reason>:
// <path>" for another host reason, and "Possibly Corrupted Data File:
// <path>" without one (a short read).
void describe_transfer_failure(char* out, size_t size, const char* path, int host_error);

// Transfers count items of size bytes at the stream's position, the bytes
// locked meanwhile. 0 when the lock was not granted. A write is on the file
// before the lock is released, and a read comes from the file, not from what
// the stream had buffered.
uint16_t locked_fread(void* buffer, uint16_t size, uint16_t count, pc::DosFile* stream);
uint16_t locked_fwrite(const void* buffer, uint16_t size, uint16_t count, pc::DosFile* stream);
// Set by each of the two: true when it moved nothing because another node
// held the bytes for the whole wait.
extern bool transfer_lock_refused;

// One line under a lock over the whole file, as pc::dos_fgetline reads it: a
// line longer than capacity - 1 characters is cut, never split into two.
// Null at end of file or when the lock was not granted.
char* locked_fgets(char* buffer, int capacity, pc::DosFile* stream);

// The file's length; the stream stays where it was.
[[nodiscard]] int32_t file_length(pc::DosFile* stream);

// How a lock another node holds is waited for: tried again after 1 ms, then
// after twice the wait before, up to max_wait_ms between tries, until
// budget_ms have passed since the first try or the hang-up grace is spent
// (when the last try is made). A node is thus woken within moments of the
// lock coming free, and still gives up after its minute.
struct LockWait {
    uint32_t max_wait_ms = 0;
    uint32_t budget_ms = 0;
};
inline constexpr uint32_t kFirstLockWait_ms = 1;
// A transfer's lock: at most a second between tries, for the time of the
// open's attempts.
inline constexpr LockWait kTransferLockWait{kShareRetryWait_ms,
                                            (kShareAttempts - 1) * kShareRetryWait_ms};

// The byte-range lock of one transfer; false when it was not granted. No-ops
// without SHARE or for length 0.
[[nodiscard]] bool lock_range(pc::DosFile* stream, uint32_t offset, uint32_t length,
                              LockWait wait = kTransferLockWait);
void unlock_range(pc::DosFile* stream, uint32_t offset, uint32_t length);

// The byte of a file that every instance locks around an update made of
// several transfers (a whole post, a counter's read-change-write), so such
// updates from several nodes follow each other instead of interleaving. No
// record transfer reaches it.
inline constexpr uint32_t kUpdateLockOffset = 0xFFFFFFF0;
// An update holds it for a fraction of a millisecond, and a node posting back
// to back takes it again at once, so a waiting node tries every 2 ms (one
// that tried once a second would lose every time), for the same minute.
inline constexpr LockWait kUpdateLockWait{2, 59'990};

// Holds the update lock of the file at `path` for as long as it lives, on a
// stream of its own (a transfer that reopens the file's own stream cannot
// drop it). The file is created when missing, never truncated; one that
// cannot be opened ends the run with "Unable to open: %s". Locks of several
// files are taken in one order everywhere: the conference's post lock, then
// USERS.DAT, then SYSDAT1.DAT. One made while an outer one of the same path
// lives in this program takes the outer one's outcome at once (held or not)
// instead of waiting on it. Its wait hears the stay check as every wait
// does: a program that must have the update made whole even when the BBS
// hangs up meanwhile holds a pc::StayHold around it (the failure verdict
// does), and the wait then lasts at most the hang-up grace.
class UpdateLock {
  public:
    explicit UpdateLock(const char* path);
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    ~UpdateLock();
    // False when another instance held it for the whole minute (or the file
    // could not be opened): the update must not be made. report_busy says so
    // on the console (nothing for an unopenable file, already reported).
    [[nodiscard]] bool held() const { return held_; }
    // "Message base busy: <path> is locked; <consequence>."
    void report_busy(const char* consequence) const;

  private:
    char path_[kPathSize] = {};
    pc::DosFile* stream_ = nullptr;
    bool held_ = false;
    const UpdateLock* outer_ = nullptr;  // the live one of this path it follows
    UpdateLock* next_ = nullptr;         // the live outermost locks, a list
};
