// Shared access to the TriBBS files, which every node of the BBS opens at
// once: opening in a DOS sharing mode with retries, and a byte-range lock
// around each single transfer. Without SHARE every lock step is skipped.
#pragma once

#include <cstdint>

#include "pc/dos_files.h"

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

// Opens with the DOS sharing mode, retrying every failure but a missing file
// or folder (or a path no retry can make valid). Null after the last attempt.
[[nodiscard]] pc::DosFile* shared_fopen(const char* path, const char* mode, int sharing,
                                        int attempts = kShareAttempts);

// Transfers count items of size bytes at the stream's position, the bytes
// locked meanwhile. 0 when the lock was not granted. A write is on the file
// before the lock is released, and a read comes from the file, not from what
// the stream had buffered.
uint16_t locked_fread(void* buffer, uint16_t size, uint16_t count, pc::DosFile* stream);
uint16_t locked_fwrite(const void* buffer, uint16_t size, uint16_t count, pc::DosFile* stream);

// One line under a lock over the whole file; null at end of file or when the
// lock was not granted.
char* locked_fgets(char* buffer, int capacity, pc::DosFile* stream);

// The file's length; the stream stays where it was.
[[nodiscard]] int32_t file_length(pc::DosFile* stream);

// The byte-range lock of one transfer, with the attempts and waits above (or
// those given); false when it was not granted. No-ops without SHARE or for
// length 0.
[[nodiscard]] bool lock_range(pc::DosFile* stream, uint32_t offset, uint32_t length,
                              int attempts = kShareAttempts, uint32_t wait_ms = kShareRetryWait_ms);
void unlock_range(pc::DosFile* stream, uint32_t offset, uint32_t length);
