// DOS files on host files.
//
// Sharing modes. DOS refuses an open whose access another open denies, or
// which denies an access another open already has, also between two opens in
// one program. POSIX has nothing of the kind, so every open holds shared
// open-file-description locks on marker bytes in a range far beyond any data
// (kShareMarkBase, 2^62; DOS byte-range locks reach at most 2^33): one byte
// each for "open for reading", "open for writing", "denies reading" and
// "denies writing". An open first marks what it does and denies, then asks
// (F_OFD_GETLK) whether another open description holds a marker that
// conflicts with it; if so it lets go of everything and fails with a sharing
// violation. Marking before asking means two racing opens can never both
// succeed; at worst both fail once and their callers retry. Open-file-
// description locks are per open, not per process, and other nodes see them
// over NFS and SMB too; closing the stream drops them.
//
// Streams. The position lives in the stream, so a seek is no call to the
// host and a read or write at it is one positioned call. Writes go to the
// host at once (nothing is left to flush); character reads (text mode,
// dos_fgetline, dos_fgetc) come from a read-ahead buffer, which dos_fflush and
// every write drop, so a read after them comes from the file.
#include "pc/dos_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "pc/dos.h"
#include "pc/dos_path.h"
#include "pc/file_host.h"
#include "pc/machine.h"
#include "pc/text.h"

namespace pc {

struct DosFile {
    static constexpr size_t kReadAhead = 4096;

    int handle = -1;
    bool text = false;
    bool writable = false;
    bool appends = false;      // "a" modes: every write goes to the end of the file
    bool at_end = false;       // a read met the end of the file (feof)
    bool failed = false;       // a read or write failed (ferror)
    int host_error = 0;        // the host's errno of the last failure
    bool ctrl_z_seen = false;  // a text-mode read met Ctrl-Z, DOS's end of text
    int64_t position = 0;
    // File bytes [ahead_start, ahead_start + ahead_length) as last read.
    int64_t ahead_start = 0;
    size_t ahead_length = 0;
    unsigned char ahead[kReadAhead] = {};
};

namespace {

constexpr int64_t kShareMarkBase = int64_t{1} << 62;
enum class ShareMark : int64_t { reading = 0, writing = 1, denies_reading = 2, denies_writing = 3 };

DosError last_error = DosError::none;
int last_host_error = 0;

FileHost& files() {
    return host().files();
}

// Open streams by DOS handle, so function 5Ch refuses handles that are not ours.
std::unordered_map<int, DosFile*>& open_files() {
    static std::unordered_map<int, DosFile*> files;
    return files;
}

void fail(DosError error, int errno_value, int host_error = 0) {
    last_error = error;
    last_host_error = host_error;
    errno = errno_value;
}

struct OpenMode {
    HostOpenMode host;
    bool reads = false;
    bool writes = false;
    bool truncates = false;
    bool appends = false;
    bool text = true;
};

bool parse_mode(const char* mode, OpenMode& parsed) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    parsed.text = std::strchr(mode, 'b') == nullptr;
    switch (mode[0]) {
        case 'r':
            parsed.reads = true;
            parsed.writes = plus;
            parsed.host = {true, plus, false};
            return true;
        case 'w':
        case 'a':
            parsed.reads = plus;
            parsed.writes = true;
            parsed.truncates = mode[0] == 'w';
            parsed.appends = mode[0] == 'a';
            // Opened for reading too where the file allows it, so the stream can
            // hold its sharing markers (a shared lock needs read access).
            parsed.host = {true, true, true};
            return true;
        default:
            return false;
    }
}

struct ShareRules {
    bool denies_reading = false;
    bool denies_writing = false;
};

bool parse_share(int share, ShareRules& rules) {
    switch (share & 0x70) {
        case kShareCompat:
        case kShareDenyNone:
            return true;
        case kShareDenyAll:
            rules = {true, true};
            return true;
        case kShareDenyWrite:
            rules = {false, true};
            return true;
        case kShareDenyRead:
            rules = {true, false};
            return true;
        default:
            return false;
    }
}

int64_t mark_offset(ShareMark mark) {
    return kShareMarkBase + static_cast<int64_t>(mark);
}

bool hold_mark(int handle, ShareMark mark) {
    return files().lock(handle, HostLock::shared, mark_offset(mark), 1) == 0;
}

// True when another open description holds `mark`.
bool mark_held_elsewhere(int handle, ShareMark mark) {
    return files().lock(handle, HostLock::probe, mark_offset(mark), 1) == -EAGAIN;
}

// Marks the open's access and denials, then checks them against the others.
bool claim_sharing(int handle, bool reads, bool writes, bool read_marks_possible,
                   ShareRules rules) {
    if (read_marks_possible) {
        if (reads && !hold_mark(handle, ShareMark::reading)) return false;
        if (writes && !hold_mark(handle, ShareMark::writing)) return false;
        if (rules.denies_reading && !hold_mark(handle, ShareMark::denies_reading)) return false;
        if (rules.denies_writing && !hold_mark(handle, ShareMark::denies_writing)) return false;
    }
    if (reads && mark_held_elsewhere(handle, ShareMark::denies_reading)) return false;
    if (writes && mark_held_elsewhere(handle, ShareMark::denies_writing)) return false;
    if (rules.denies_reading && mark_held_elsewhere(handle, ShareMark::reading)) return false;
    if (rules.denies_writing && mark_held_elsewhere(handle, ShareMark::writing)) return false;
    return true;
}

// ENOENT is file-not-found when the folder exists, else path-not-found.
DosError not_found_error(const char* host_path) {
    const char* slash = std::strrchr(host_path, '/');
    if (slash == nullptr || slash == host_path) return DosError::file_not_found;
    char folder[PATH_MAX];
    const size_t length = static_cast<size_t>(slash - host_path);
    if (length >= sizeof folder) return DosError::path_not_found;
    std::memcpy(folder, host_path, length);
    folder[length] = '\0';
    return files().path_kind(folder) == HostPathKind::folder ? DosError::file_not_found
                                                             : DosError::path_not_found;
}

void report_open_error(int error, const char* host_path) {
    switch (error) {
        case ENOENT:
            fail(not_found_error(host_path), ENOENT, error);
            break;
        case ENOTDIR:
            fail(DosError::path_not_found, ENOENT, error);
            break;
        case EMFILE:
        case ENFILE:
            fail(DosError::too_many_open_files, EMFILE, error);
            break;
        default:
            fail(DosError::access_denied, EACCES, error);
            break;
    }
}

// The handle, or -errno.
int open_host_file(const char* host_path, const OpenMode& mode, bool& read_marks_possible) {
    read_marks_possible = true;
    int handle = files().open(host_path, mode.host);
    if (handle == -EACCES && mode.host.read && mode.host.write && !mode.reads) {
        // A file we may write but not read: no sharing markers of our own.
        handle = files().open(host_path, {false, true, mode.host.create});
        read_marks_possible = false;
    }
    return handle;
}

void close_handle(int handle) {
    (void)files().close(handle);
}

void record_failure(DosFile* file, int64_t error) {
    file->failed = true;
    file->host_error = static_cast<int>(-error);
}

// Reads at the position into the read-ahead buffer; false at the end of the
// file or on an error, which the stream then shows.
bool fill_ahead(DosFile* file) {
    file->ahead_length = 0;
    const int64_t got =
        files().read_at(file->handle, file->ahead, sizeof file->ahead, file->position);
    if (got == 0) file->at_end = true;
    if (got < 0) record_failure(file, got);
    if (got <= 0) return false;
    file->ahead_start = file->position;
    file->ahead_length = static_cast<size_t>(got);
    return true;
}

// The byte at the position (EOF at the end or on an error); it is taken
// only with `take`.
int byte_at_position(DosFile* file, bool take) {
    const int64_t index = file->position - file->ahead_start;
    if (index < 0 || index >= static_cast<int64_t>(file->ahead_length)) {
        if (!fill_ahead(file)) return EOF;
    }
    const int c = file->ahead[file->position - file->ahead_start];
    if (take) ++file->position;
    return c;
}

int text_getc(DosFile* file) {
    const int c = byte_at_position(file, false);
    if (c == 0x1A) {
        file->ctrl_z_seen = true;  // left unread
        return EOF;
    }
    if (c == EOF) return EOF;
    ++file->position;
    if (c != '\r') return c;
    if (byte_at_position(file, false) != '\n') return '\r';
    ++file->position;
    return '\n';
}

int next_char(DosFile* file) {
    if (file->ctrl_z_seen) return EOF;
    return file->text ? text_getc(file) : byte_at_position(file, true);
}

// Binary bytes at the position: what the read-ahead holds, the rest in one
// call straight into `bytes`. A short read is the end of the file.
size_t read_bytes(DosFile* file, unsigned char* bytes, size_t wanted) {
    size_t got = 0;
    const int64_t index = file->position - file->ahead_start;
    if (index >= 0 && index < static_cast<int64_t>(file->ahead_length)) {
        got = std::min(wanted, file->ahead_length - static_cast<size_t>(index));
        std::memcpy(bytes, file->ahead + index, got);
        file->position += static_cast<int64_t>(got);
    }
    if (got == wanted) return got;
    const int64_t read = files().read_at(file->handle, bytes + got, wanted - got, file->position);
    if (read < 0) {
        record_failure(file, read);
        return got;
    }
    file->position += read;
    got += static_cast<size_t>(read);
    if (got < wanted) file->at_end = true;
    return got;
}

// Writes all of `bytes` at the position, going on after a short write; the
// count written.
size_t write_bytes(DosFile* file, const unsigned char* bytes, size_t size) {
    size_t put = 0;
    while (put < size) {
        const int64_t wrote =
            files().write_at(file->handle, bytes + put, size - put, file->position);
        if (wrote <= 0) {
            record_failure(file, wrote < 0 ? wrote : -EIO);
            break;
        }
        file->position += wrote;
        put += static_cast<size_t>(wrote);
    }
    return put;
}

// Text mode: each "\n" goes out as CR LF; the count of `bytes` written whole.
size_t write_text(DosFile* file, const unsigned char* bytes, size_t size) {
    unsigned char chunk[1024];
    size_t done = 0;
    while (done < size) {
        size_t used = 0;
        size_t taken = 0;
        while (done + taken < size && used + 2 <= sizeof chunk) {
            const unsigned char c = bytes[done + taken++];
            if (c == '\n') chunk[used++] = '\r';
            chunk[used++] = c;
        }
        const size_t put = write_bytes(file, chunk, used);
        if (put < used) {
            // Whole source bytes only: a CR without its LF counts for nothing.
            size_t counted = 0;
            for (size_t out = 0; counted < taken; ++counted) {
                out += bytes[done + counted] == '\n' ? 2 : 1;
                if (out > put) break;
            }
            return done + counted;
        }
        done += taken;
    }
    return done;
}

}  // namespace

DosFile* dos_fsopen(const char* path, const char* mode, int share) {
    return dos_fsopen(path, mode, share, DosCreation::usual);
}

DosFile* dos_fsopen(const char* path, const char* mode, int share, DosCreation creation) {
    OpenMode open_mode;
    ShareRules rules;
    if (!parse_mode(mode, open_mode) || !parse_share(share, rules)) {
        fail(DosError::invalid_access, EINVAL);
        return nullptr;
    }
    open_mode.host.owner_only = creation != DosCreation::usual;
    open_mode.host.exclusive = creation == DosCreation::secret_new;
    if (path[0] == '\0') {
        fail(DosError::file_not_found, ENOENT);
        return nullptr;
    }
    // The name as written first (never created so: another case of it may
    // be there), and only when that is not found, looked up in any case.
    char host_path[PATH_MAX];
    bool read_marks_possible = true;
    int handle = -ENOENT;
    if (map_dos_path(path, host_path, sizeof host_path, NameLookup::as_written) ==
        PathMapping::ok) {
        OpenMode existing = open_mode;
        existing.host.create = false;
        handle = open_host_file(host_path, existing, read_marks_possible);
        if (handle >= 0 && open_mode.host.exclusive) {
            close_handle(handle);
            handle = -EEXIST;
        }
    }
    if (handle == -ENOENT || handle == -ENOTDIR) {
        switch (map_dos_path(path, host_path, sizeof host_path)) {
            case PathMapping::ok:
                break;
            case PathMapping::too_long:
                fail(DosError::path_not_found, ENAMETOOLONG);
                return nullptr;
            case PathMapping::bad_drive:
                fail(DosError::path_not_found, ENOENT);
                return nullptr;
        }
        handle = open_host_file(host_path, open_mode, read_marks_possible);
        if (handle >= 0 && open_mode.host.create) remember_host_file(host_path);
    }
    if (handle < 0) {
        report_open_error(-handle, host_path);
        return nullptr;
    }
    if (!claim_sharing(handle, open_mode.reads, open_mode.writes, read_marks_possible, rules)) {
        close_handle(handle);
        fail(DosError::sharing_violation, EACCES);
        return nullptr;
    }
    // Truncated only once the sharing check has let the open through.
    if (open_mode.truncates) {
        if (const int error = files().truncate(handle, 0); error != 0) {
            close_handle(handle);
            report_open_error(-error, host_path);
            return nullptr;
        }
    }
    auto* file = new DosFile;
    file->handle = handle;
    file->text = open_mode.text;
    file->writable = open_mode.writes;
    file->appends = open_mode.appends;
    open_files()[handle] = file;
    last_error = DosError::none;
    last_host_error = 0;
    return file;
}

DosFile* dos_fopen(const char* path, const char* mode) {
    return dos_fsopen(path, mode, kShareCompat);
}

int dos_fclose(DosFile* file) {
    if (file == nullptr) return EOF;
    open_files().erase(file->handle);
    const int result = files().close(file->handle);
    delete file;
    return result == 0 ? 0 : EOF;
}

DosError dos_last_error() {
    return last_error;
}

int dos_last_host_error() {
    return last_host_error;
}

int dos_ferrno(const DosFile* file) {
    return file->host_error;
}

const char* dos_reason_text(int host_error) {
    static char text[128];
    if (host_error == kNotRegularFile) return "not a regular file";
    copy_text(text, std::strerror(host_error));
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

size_t dos_fread(void* buffer, size_t size, size_t count, DosFile* file) {
    if (size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) count = SIZE_MAX / size;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const size_t wanted = size * count;
    if (!file->text) return read_bytes(file, bytes, wanted) / size;
    size_t got = 0;
    while (got < wanted) {
        const int c = next_char(file);
        if (c == EOF) break;
        bytes[got++] = static_cast<unsigned char>(c);
    }
    return got / size;
}

size_t dos_fwrite(const void* buffer, size_t size, size_t count, DosFile* file) {
    if (size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) count = SIZE_MAX / size;
    file->ahead_length = 0;
    if (file->appends) {
        const int64_t end = files().size(file->handle);
        if (end < 0) {
            record_failure(file, end);
            return 0;
        }
        file->position = end;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const size_t total = size * count;
    const size_t put =
        file->text ? write_text(file, bytes, total) : write_bytes(file, bytes, total);
    return put / size;
}

char* dos_fgetline(char* buffer, int size, DosFile* file) {
    if (size <= 0) return nullptr;
    int length = 0;
    bool read_any = false;
    for (int c = next_char(file); c != EOF; c = next_char(file)) {
        read_any = true;
        if (length < size - 1) buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    return read_any ? buffer : nullptr;
}

int dos_fgetc(DosFile* file) {
    return next_char(file);
}

int dos_feof(const DosFile* file) {
    return (file->ctrl_z_seen || file->at_end) ? 1 : 0;
}

int dos_ferror(const DosFile* file) {
    return file->failed ? 1 : 0;
}

int dos_fseek(DosFile* file, int32_t offset, int whence) {
    int64_t base = 0;
    switch (whence) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = file->position;
            break;
        case SEEK_END:
            base = files().size(file->handle);
            if (base < 0) return -1;
            break;
        default:
            return -1;
    }
    const int64_t target = base + offset;
    if (target < 0) return -1;
    file->position = target;
    file->at_end = false;
    file->ctrl_z_seen = false;
    return 0;
}

int32_t dos_ftell(DosFile* file) {
    return file->position > INT32_MAX ? -1 : static_cast<int32_t>(file->position);
}

int dos_fflush(DosFile* file) {
    file->ahead_length = 0;
    return 0;
}

int dos_chsize(DosFile* file, int32_t length) {
    file->ahead_length = 0;
    const int error = length < 0 ? -EINVAL : files().truncate(file->handle, length);
    if (error == 0) return 0;
    record_failure(file, error);
    return -1;
}

int dos_fileno(const DosFile* file) {
    return file->handle;
}

namespace {

// The host path of `path` into `host_path`: 0, or -errno.
int host_path_of(const char* path, char (&host_path)[PATH_MAX]) {
    if (path[0] == '\0') return -ENOENT;
    switch (map_dos_path(path, host_path, sizeof host_path)) {
        case PathMapping::ok:
            return 0;
        case PathMapping::too_long:
            return -ENAMETOOLONG;
        case PathMapping::bad_drive:
            break;
    }
    return -ENOENT;
}

}  // namespace

int dos_append(const char* path, const void* data, size_t size) {
    char host_path[PATH_MAX];
    if (const int error = host_path_of(path, host_path); error != 0) return error;
    HostOpenMode mode;
    mode.write = true;
    mode.create = true;
    mode.append = true;
    const int handle = files().open(host_path, mode);
    if (handle < 0) return handle;
    const int64_t put = files().append(handle, data, size);
    const int closed = files().close(handle);
    if (put < 0) return static_cast<int>(put);
    if (static_cast<size_t>(put) < size) return -ENOSPC;
    return closed < 0 ? closed : 0;
}

int dos_identity(const char* path, FileIdentity& out) {
    char host_path[PATH_MAX];
    if (const int error = host_path_of(path, host_path); error != 0) return error;
    return files().identity(host_path, out);
}

int dos_rename(const char* from, const char* to) {
    char host_from[PATH_MAX];
    char host_to[PATH_MAX];
    if (const int error = host_path_of(from, host_from); error != 0) return error;
    if (const int error = host_path_of(to, host_to); error != 0) return error;
    const int error = files().rename(host_from, host_to);
    if (error == 0) remember_host_file(host_to);
    return error;
}

int dos_remove(const char* path) {
    char host_path[PATH_MAX];
    if (const int error = host_path_of(path, host_path); error != 0) return error;
    return files().remove(host_path);
}

bool dos_folder_holds(const char* folder, const FileIdentity& file) {
    char host_folder[PATH_MAX];
    if (host_path_of(folder, host_folder) != 0) return false;
    bool held = false;
    (void)files().list_folder(host_folder, [&](const char* name) {
        const std::string entry = std::string(host_folder) + "/" + name;
        FileIdentity found;
        if (!held && files().path_kind(entry.c_str()) == HostPathKind::file &&
            files().identity(entry.c_str(), found) == 0) {
            held = found == file;
        }
    });
    return held;
}

int dos_folder_identity(const char* path, FileIdentity& out) {
    char host_path[PATH_MAX];
    if (const int error = host_path_of(path, host_path); error != 0) return error;
    std::string folder(host_path);
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    return files().identity(folder.c_str(), out);
}

bool dos_same_file(const DosFile* file, const char* path) {
    FileIdentity opened;
    FileIdentity named;
    return files().open_identity(file->handle, opened) == 0 && dos_identity(path, named) == 0 &&
           opened == named;
}

int dos_access(const char* path, int mode) {
    char host_path[PATH_MAX];
    if (map_dos_path(path, host_path, sizeof host_path) != PathMapping::ok) {
        errno = ENOENT;
        return -1;
    }
    const int error = files().access(host_path, (mode & 4) != 0, (mode & 2) != 0);
    if (error == 0) return 0;
    errno = -error;
    return -1;
}

void dos_lock_function(Regs& regs) {
    const auto found = open_files().find(regs.bx);
    if (found == open_files().end()) {
        regs.carry = true;
        regs.ax = static_cast<uint16_t>(DosError::invalid_handle);
        return;
    }
    if (regs.al() > 1) {
        regs.carry = true;
        regs.ax = static_cast<uint16_t>(DosError::invalid_function);
        return;
    }
    const DosFile* file = found->second;
    const uint32_t offset = (uint32_t{regs.cx} << 16) | regs.dx;
    const uint32_t length = (uint32_t{regs.si} << 16) | regs.di;
    regs.carry = false;
    if (length == 0) return;  // POSIX would take a zero length as "to the end"

    // An exclusive lock needs write access; a read-only stream (a configuration
    // file) takes a shared one, which still keeps writers out.
    const HostLock request = regs.al() == 1
                                 ? HostLock::unlock
                                 : (file->writable ? HostLock::exclusive : HostLock::shared);
    if (files().lock(file->handle, request, offset, length) != 0) {
        regs.carry = true;
        regs.ax = static_cast<uint16_t>(DosError::lock_violation);
    }
}

void install_dos_file_services() {
    forget_host_folders();
    register_dos_function(0x5C, dos_lock_function);
}

}  // namespace pc
