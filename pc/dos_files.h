// DOS files on host files: DOS paths mapped to host paths, buffered streams
// opened with a DOS sharing mode, and byte-range locks (INT 21h function 5Ch)
// that other processes (the BBS's other nodes) see. The host's files are
// reached through the machine's host (pc::Host::files(), pc/file_host.h);
// a stream keeps its position itself, so a seek costs no host call and a
// transfer one positioned call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/file_host.h"
#include "pc/interrupts.h"

namespace pc {

// DOS open-mode sharing bits.
inline constexpr int kShareCompat = 0x00;
inline constexpr int kShareDenyAll = 0x10;
inline constexpr int kShareDenyWrite = 0x20;
inline constexpr int kShareDenyRead = 0x30;
inline constexpr int kShareDenyNone = 0x40;

// DOS error codes the program distinguishes.
enum class DosError : uint16_t {
    none = 0,
    invalid_function = 1,
    file_not_found = 2,
    path_not_found = 3,
    too_many_open_files = 4,
    access_denied = 5,
    invalid_handle = 6,
    invalid_access = 0x0C,
    sharing_violation = 0x20,
    lock_violation = 0x21,
};

// A buffered stream on a DOS handle, as the C library's FILE.
struct DosFile;

// Opens `path` (a DOS path: drive letter, backslashes, any case) with an
// fopen mode ("r", "rb", "r+b", "w+b", ...). Text mode reads a line end of
// CR LF or LF alike as "\n". On failure returns null, sets errno (ENOENT when
// the file or a directory does not exist; EACCES for a sharing violation or
// access denied; EMFILE, ...) and the DOS error.
// `share` is a DOS sharing mode, held against every other open of the file,
// in this process or another: an open is refused (sharing violation) when
// another open denies the access it asks for, or has an access it denies.
// Compatibility mode (dos_fopen) is taken as deny-none.
// Nothing waits: what is not a regular file (a FIFO, a device, a folder) is
// refused at once with access denied.
[[nodiscard]] DosFile* dos_fsopen(const char* path, const char* mode, int share);
// How a file that an open creates is made.
enum class DosCreation {
    usual,
    secret,      // readable and writable by its owner only (mode 0600)
    secret_new,  // the same, and refused (EEXIST, access denied) when the file is there
};
[[nodiscard]] DosFile* dos_fsopen(const char* path, const char* mode, int share,
                                  DosCreation creation);
[[nodiscard]] DosFile* dos_fopen(const char* path, const char* mode);
int dos_fclose(DosFile* file);
[[nodiscard]] DosError dos_last_error();
// The host's reason for the last failed open (an errno, or kNotRegularFile
// of pc/file_host.h); 0 after a successful one and for a sharing violation,
// which is DOS's own refusal.
[[nodiscard]] int dos_last_host_error();
// The host's reason for the stream's last failed read or write, 0 if none.
[[nodiscard]] int dos_ferrno(const DosFile* file);
// A host reason as the console shows it, in lower case: "not a regular
// file", "permission denied", "no space left on device", ... The text
// lives until the next call.
[[nodiscard]] const char* dos_reason_text(int host_error);

size_t dos_fread(void* buffer, size_t size, size_t count, DosFile* file);
size_t dos_fwrite(const void* buffer, size_t size, size_t count, DosFile* file);
// One whole line, as fgets reads it but never in pieces: its first size - 1
// characters into `buffer`, with the newline when it fits; the rest of a
// longer line is read and dropped, so the next call starts on the next line.
// Null when nothing was left to read.
char* dos_fgetline(char* buffer, int size, DosFile* file);
int dos_fgetc(DosFile* file);
int dos_feof(const DosFile* file);
int dos_ferror(const DosFile* file);
int dos_fseek(DosFile* file, int32_t offset, int whence);
[[nodiscard]] int32_t dos_ftell(DosFile* file);
int dos_fflush(DosFile* file);
// The C library's chsize(): the file cut back (or grown) to `length` bytes;
// 0, or -1 with the host's reason kept as a failed write's.
int dos_chsize(DosFile* file, int32_t length);
// The DOS handle under the stream (for INT 21h function 5Ch).
[[nodiscard]] int dos_fileno(const DosFile* file);

// Appends `size` bytes to the file at `path` (a DOS path), created when
// missing, in one write at the file's end as it is then: records that other
// processes append to the same file at once never mix with these. The file
// is opened and closed again, so moving it away between two calls is safe.
// 0 when every byte went out; otherwise -errno (-ENOENT for a missing
// folder, -EACCES, -EISDIR, -ENOSPC or -EFBIG for a short write, ...).
[[nodiscard]] int dos_append(const char* path, const void* data, size_t size);

// The identity of the file at `path` (a DOS or host path), so that two
// paths can be told to name one file: 0, or -errno (-ENOENT for nothing).
[[nodiscard]] int dos_identity(const char* path, FileIdentity& out);
// rename(), as the host does it: the file at `to`, if any, is replaced in
// one step, so `to` names the old file or the new one at every instant. 0,
// or -errno.
[[nodiscard]] int dos_rename(const char* from, const char* to);
// remove(): 0, or -errno (-ENOENT when there is no such file).
[[nodiscard]] int dos_remove(const char* path);
// True when `file` is one of the regular files in `folder` (a DOS or host
// path), under any of its names there: false too when the folder cannot be read.
[[nodiscard]] bool dos_folder_holds(const char* folder, const FileIdentity& file);
// The identity of the folder that holds `path` (a DOS or host path), whether
// the file is there or not: 0, or -errno.
[[nodiscard]] int dos_folder_identity(const char* path, FileIdentity& out);
// True when `path` still names the file the stream has open: false once
// another has been renamed into its place (or it was removed).
[[nodiscard]] bool dos_same_file(const DosFile* file, const char* path);

// access(): mode 0 tests existence. 0 when it holds, -1 otherwise.
int dos_access(const char* path, int mode);

// INT 21h function 5Ch: AL = 00h locks, 01h unlocks the byte range CX:DX
// (offset) and SI:DI (length) of handle BX; CF and AX = DOS error on
// failure. Locks are open-file-description locks, so another process, and
// another open of the same file in this process, is refused an overlapping
// lock (AX = 21h) until it is unlocked or the file closed. The machine
// installs this service at boot, and forgets then what the last run learnt
// of the host's folders (pc/dos_path.h).
void install_dos_file_services();
// The service itself, for a test that wraps it to watch the requests.
void dos_lock_function(Regs& regs);

inline constexpr uint8_t kDosLockRange = 0x00;
inline constexpr uint8_t kDosUnlockRange = 0x01;
// The registers of a function 5Ch call on the stream's handle.
[[nodiscard]] inline Regs dos_lock_request(const DosFile* file, uint8_t subfunction,
                                           uint32_t offset, uint32_t length) {
    Regs regs;
    regs.ax = static_cast<uint16_t>(0x5C00 | subfunction);
    regs.bx = static_cast<uint16_t>(dos_fileno(file));
    regs.cx = static_cast<uint16_t>(offset >> 16);
    regs.dx = static_cast<uint16_t>(offset);
    regs.si = static_cast<uint16_t>(length >> 16);
    regs.di = static_cast<uint16_t>(length);
    return regs;
}

}  // namespace pc
