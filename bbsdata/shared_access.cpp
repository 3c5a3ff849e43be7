/*
 * Opens data files for several nodes at once and guards their bytes with DOS locks. detect_share
 * has to run first, because share_installed starts at 0 and lock_range then grants every request
 * without asking DOS. Streams come from shared_fopen, which also notes file identities for
 * opened_by_shared_fopen; locked_fread and locked_fwrite lock, transfer and unlock the range at
 * the stream's current position. UpdateLock builds on the same open and lock calls, and a list of
 * live locks lets a nested one on the same path follow the outer one.
 */
#include "bbsdata/shared_access.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "bbsdata/data_error.h"
#include "pc/console_io.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/text.h"

uint16_t share_installed = 0;
bool transfer_lock_refused = false;
char bbs_dir[kPathSize] = {};

namespace {

constexpr uint8_t kIntDos = 0x21;
constexpr uint8_t kIntMultiplex = 0x2F;

// INT 21h function 5Ch on the stream's handle; true when DOS agreed.
bool lock_call(pc::DosFile* stream, uint8_t subfunction, uint32_t offset, uint32_t length) {
    pc::Regs regs = pc::dos_lock_request(stream, subfunction, offset, length);
    pc::intr(kIntDos, regs);
    return !regs.carry;
}

// Only another node's open can come and go within the minute; whatever the
// host refuses (a missing file, permission, a folder or FIFO in its place,
// a read-only file system) stays as it is, and is told at once.
bool open_may_come_free() {
    return pc::dos_last_error() == pc::DosError::sharing_violation;
}

// The files shared_fopen has opened, each once: a run opens about twenty.
// Plain storage without a destructor, so that the log's exit handler can
// still ask after every static object is gone.
constexpr size_t kRememberedOpens = 64;
struct SharedOpens {
    pc::FileIdentity files[kRememberedOpens];
    size_t count = 0;
};
SharedOpens shared_opens;

// Runs only after a successful open. A full table, a file whose identity cannot be read and one
// already listed are passed over silently, so the open itself still succeeds.
void remember_shared_open(const char* path) {
    pc::FileIdentity file;
    if (shared_opens.count == kRememberedOpens) return;
    if (pc::dos_identity(path, file) != 0 || opened_by_shared_fopen(file)) return;
    shared_opens.files[shared_opens.count++] = file;
}

}  // namespace

bool opened_by_shared_fopen(const pc::FileIdentity& file) {
    const pc::FileIdentity* end = shared_opens.files + shared_opens.count;
    return std::find(static_cast<const pc::FileIdentity*>(shared_opens.files), end, file) != end;
}

void forget_shared_opens() {
    // Only the count is reset: lookups stop at it, so the old entries are out of reach and get
    // overwritten.
    shared_opens.count = 0;
}

void detect_share() {
    pc::Regs regs;
    // AH 10h with AL 00h is SHARE's installation check on the multiplex interrupt; AL comes back
    // as FFh when it is resident.
    regs.ax = 0x1000;
    pc::intr(kIntMultiplex, regs);
    share_installed = regs.al() == 0xFF ? 1 : 0;
}

char* make_path(char* destination, const char* directory, const char* name) {
    if (!pc::join_dos_path(destination, kPathSize, directory, name)) {
        destination[0] = '\0';
        return nullptr;
    }
    return destination;
}

pc::DosFile* shared_fopen(const char* path, const char* mode, int sharing, int attempts) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        pc::DosFile* stream = pc::dos_fsopen(path, mode, sharing);
        if (stream != nullptr) {
            remember_shared_open(path);
            return stream;
        }
        if (!open_may_come_free()) return nullptr;
        const uint32_t grace_ms = pc::hangup_grace_left_ms();
        // No wait follows the last attempt, so 60 attempts have at most 59 waits between them.
        if (attempt == attempts || grace_ms == 0) break;
        pc::delay_checking_stay(std::min(kShareRetryWait_ms, grace_ms));
    }
    return nullptr;
}

bool open_found_nothing() {
    const pc::DosError error = pc::dos_last_error();
    return error == pc::DosError::file_not_found || error == pc::DosError::path_not_found;
}

void report_open_failure(const char* path) {
    const int reason = pc::dos_last_host_error();
    // With no host error recorded there is no reason text to print, so the short form serves that
    // case too.
    if (open_found_nothing() || reason == 0) {
        data_error_hook("Unable to open: %s", path);
    } else {
        data_error_hook("Unable to open: %s: %s", pc::dos_reason_text(reason), path);
    }
}

void describe_transfer_failure(char* out, size_t size, const char* path, int host_error) {
    switch (host_error) {
        case 0:
            std::snprintf(out, size, "Possibly Corrupted Data File: %s", path);
            break;
        case EFBIG:  // past the host's file-size limit (ulimit -f)
            std::snprintf(out, size, "File too large: %s", path);
            break;
        case ENOSPC:
        case EDQUOT:
            std::snprintf(out, size, "Disk full: %s: %s", pc::dos_reason_text(host_error), path);
            break;
        default:
            std::snprintf(out, size, "File error: %s: %s", pc::dos_reason_text(host_error), path);
            break;
    }
}

bool lock_range(pc::DosFile* stream, uint32_t offset, uint32_t length, LockWait wait) {
    if (share_installed == 0 || length == 0) return true;
    const uint32_t start_ms = pc::millis();
    uint32_t pause_ms = kFirstLockWait_ms;
    // With the default wait the pauses run 1, 2, 4 and so on to 512 ms, then 1000 ms each; with
    // kUpdateLockWait they run 1, 2, 2. The last pause is cut to what is left of the budget or the
    // grace, so one more try falls at its end.
    while (!lock_call(stream, pc::kDosLockRange, offset, length)) {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
        // 0x10 gives 32.
        const uint32_t waited_ms = pc::millis() - start_ms;
        const uint32_t grace_ms = pc::hangup_grace_left_ms();
        // Tested after a failed try, so even a zero budget gets one try, and budget_ms - waited_ms
        // below cannot go under zero.
        if (waited_ms >= wait.budget_ms || grace_ms == 0) return false;
        pc::delay_checking_stay(
            std::min({pause_ms, wait.max_wait_ms, wait.budget_ms - waited_ms, grace_ms}));
        pause_ms = std::min(pause_ms * 2, wait.max_wait_ms);
    }
    return true;
}

void unlock_range(pc::DosFile* stream, uint32_t offset, uint32_t length) {
    if (share_installed == 0 || length == 0) return;
    (void)lock_call(stream, pc::kDosUnlockRange, offset, length);
}

uint16_t locked_fread(void* buffer, uint16_t size, uint16_t count, pc::DosFile* stream) {
    const int32_t position = pc::dos_ftell(stream);
    // Widened before multiplying: 65535 * 65535 would overflow an int but fits in 32 unsigned
    // bits.
    const uint32_t length = uint32_t{size} * count;
    if (position < 0) return 0;
    // Lets a caller tell a refused lock from a short read, as both can return 0. The position was
    // taken before the transfer moves it, so the unlock names the same range as the lock.
    transfer_lock_refused = !lock_range(stream, static_cast<uint32_t>(position), length);
    if (transfer_lock_refused) return 0;
    // Whatever the stream read ahead earlier may have changed since.
    pc::dos_fflush(stream);
    const size_t items = pc::dos_fread(buffer, size, count, stream);
    unlock_range(stream, static_cast<uint32_t>(position), length);
    return static_cast<uint16_t>(items);
}

uint16_t locked_fwrite(const void* buffer, uint16_t size, uint16_t count, pc::DosFile* stream) {
    const int32_t position = pc::dos_ftell(stream);
    const uint32_t length = uint32_t{size} * count;
    if (position < 0) return 0;
    transfer_lock_refused = !lock_range(stream, static_cast<uint32_t>(position), length);
    if (transfer_lock_refused) return 0;
    size_t items = pc::dos_fwrite(buffer, size, count, stream);
    // On the file while the bytes are still locked; a failed flush is a failed write.
    if (pc::dos_fflush(stream) != 0) items = 0;
    unlock_range(stream, static_cast<uint32_t>(position), length);
    return static_cast<uint16_t>(items);
}

char* locked_fgets(char* buffer, int capacity, pc::DosFile* stream) {
    const int32_t length = file_length(stream);
    // An empty file, or a length that could not be told, gives 0, and lock_range then succeeds
    // without locking anything.
    const uint32_t lock_length = length > 0 ? static_cast<uint32_t>(length) : 0;
    if (!lock_range(stream, 0, lock_length)) return nullptr;
    char* line = pc::dos_fgetline(buffer, capacity, stream);
    unlock_range(stream, 0, lock_length);
    return line;
}

int32_t file_length(pc::DosFile* stream) {
    const int32_t position = pc::dos_ftell(stream);
    pc::dos_fseek(stream, 0, SEEK_END);
    const int32_t length = pc::dos_ftell(stream);
    pc::dos_fseek(stream, position, SEEK_SET);
    return length;
}

namespace {

// The outermost update locks alive in this program, newest first.
UpdateLock* live_update_locks = nullptr;

}  // namespace

UpdateLock::UpdateLock(const char* path) {
    pc::copy_text(path_, path);
    for (const UpdateLock* lock = live_update_locks; lock != nullptr; lock = lock->next_) {
        // Paths are compared as text, so nesting is recognised only when both locks spell the path
        // alike. The nested lock opens no stream and stays off the list.
        if (std::strcmp(lock->path_, path_) == 0) {
            outer_ = lock;
            held_ = lock->held_;
            return;
        }
    }
    // Deny-none lets the other nodes open the file too; they compete for the one byte, not for the
    // open.
    stream_ = shared_fopen(path_, "a+b", pc::kShareDenyNone);
    if (stream_ == nullptr) {
        report_open_failure(path_);
        return;
    }
    held_ = lock_range(stream_, kUpdateLockOffset, 1, kUpdateLockWait);
    // Listed even when the lock was refused, so a nested one takes over that refusal instead of
    // waiting out the budget again. A failed open is not listed.
    next_ = live_update_locks;
    live_update_locks = this;
}

UpdateLock::~UpdateLock() {
    // A nested lock owns nothing to release. The outer one must outlive it, since outer_ points
    // straight at that object.
    if (outer_ != nullptr) return;
    // Walking the links rather than the nodes removes the head like any other entry, so locks of
    // different paths may end in any order.
    for (UpdateLock** link = &live_update_locks; *link != nullptr; link = &(*link)->next_) {
        if (*link == this) {
            *link = next_;
            break;
        }
    }
    // The byte is released while the stream is still open, as the unlock needs its handle.
    if (held_) unlock_range(stream_, kUpdateLockOffset, 1);
    if (stream_ != nullptr) pc::dos_fclose(stream_);
}

void UpdateLock::report_busy(const char* consequence) const {
    // A nested lock has no stream, so without this step the next test would take it for an
    // unopenable file and print nothing.
    if (outer_ != nullptr) return outer_->report_busy(consequence);
    if (stream_ == nullptr) return;  // not busy: unopenable, and reported so
    pc::con_printf("Message base busy: %s is locked; %s.\n", path_, consequence);
}
