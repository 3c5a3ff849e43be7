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
#include "pc/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "pc/dos.h"
#include "pc/dos_path.h"

namespace pc {

struct DosFile {
    FILE* stream = nullptr;
    int fd = -1;
    bool text = false;
    bool writable = false;
    bool ctrl_z_seen = false;  // a text-mode read met Ctrl-Z, DOS's end of text
};

namespace {

constexpr off_t kShareMarkBase = off_t{1} << 62;
enum class ShareMark : off_t { reading = 0, writing = 1, denies_reading = 2, denies_writing = 3 };

DosError last_error = DosError::none;

// Open streams by DOS handle, so function 5Ch refuses handles that are not ours.
std::unordered_map<int, DosFile*>& open_files() {
    static std::unordered_map<int, DosFile*> files;
    return files;
}

void fail(DosError error, int errno_value) {
    last_error = error;
    errno = errno_value;
}

struct OpenMode {
    int flags = 0;
    bool reads = false;
    bool writes = false;
    bool truncates = false;
    bool text = true;
    char stdio_mode[3] = {};
};

bool parse_mode(const char* mode, OpenMode& parsed) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    parsed.text = std::strchr(mode, 'b') == nullptr;
    parsed.stdio_mode[0] = mode[0];
    parsed.stdio_mode[1] = plus ? '+' : '\0';
    switch (mode[0]) {
        case 'r':
            parsed.reads = true;
            parsed.writes = plus;
            parsed.flags = plus ? O_RDWR : O_RDONLY;
            return true;
        case 'w':
        case 'a':
            parsed.reads = plus;
            parsed.writes = true;
            parsed.truncates = mode[0] == 'w';
            // Opened for reading too where the file allows it, so the stream can
            // hold its sharing markers (a shared lock needs read access).
            parsed.flags = O_RDWR | O_CREAT | (mode[0] == 'a' ? O_APPEND : 0);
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

// The one-byte lock of `mark`, of `type`.
struct flock mark_lock(ShareMark mark, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kShareMarkBase + static_cast<off_t>(mark);
    lock.l_len = 1;
    return lock;
}

bool hold_mark(int fd, ShareMark mark) {
    struct flock lock = mark_lock(mark, F_RDLCK);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when another open description holds `mark`.
bool mark_held_elsewhere(int fd, ShareMark mark) {
    struct flock lock = mark_lock(mark, F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

// Marks the open's access and denials, then checks them against the others.
bool claim_sharing(int fd, bool reads, bool writes, bool read_marks_possible, ShareRules rules) {
    if (read_marks_possible) {
        if (reads && !hold_mark(fd, ShareMark::reading)) return false;
        if (writes && !hold_mark(fd, ShareMark::writing)) return false;
        if (rules.denies_reading && !hold_mark(fd, ShareMark::denies_reading)) return false;
        if (rules.denies_writing && !hold_mark(fd, ShareMark::denies_writing)) return false;
    }
    if (reads && mark_held_elsewhere(fd, ShareMark::denies_reading)) return false;
    if (writes && mark_held_elsewhere(fd, ShareMark::denies_writing)) return false;
    if (rules.denies_reading && mark_held_elsewhere(fd, ShareMark::reading)) return false;
    if (rules.denies_writing && mark_held_elsewhere(fd, ShareMark::writing)) return false;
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
    struct stat info {};
    return (stat(folder, &info) == 0 && S_ISDIR(info.st_mode)) ? DosError::file_not_found
                                                               : DosError::path_not_found;
}

void report_open_errno(int error, const char* host_path) {
    switch (error) {
        case ENOENT:
            fail(not_found_error(host_path), ENOENT);
            break;
        case ENOTDIR:
            fail(DosError::path_not_found, ENOENT);
            break;
        case EMFILE:
        case ENFILE:
            fail(DosError::too_many_open_files, EMFILE);
            break;
        default:
            fail(DosError::access_denied, EACCES);
            break;
    }
}

int open_host_file(const char* host_path, const OpenMode& mode, bool& read_marks_possible) {
    read_marks_possible = true;
    int fd = open(host_path, mode.flags | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES && (mode.flags & O_ACCMODE) == O_RDWR && !mode.reads) {
        // A file we may write but not read: no sharing markers of our own.
        fd = open(host_path, (mode.flags & ~O_ACCMODE) | O_WRONLY | O_CLOEXEC, 0666);
        read_marks_possible = false;
    }
    return fd;
}

int text_getc(DosFile* file) {
    const int c = std::getc(file->stream);
    if (c == 0x1A) {
        file->ctrl_z_seen = true;
        std::ungetc(c, file->stream);
        return EOF;
    }
    if (c != '\r') return c;
    const int next = std::getc(file->stream);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file->stream);
    return '\r';
}

int next_char(DosFile* file) {
    if (file->ctrl_z_seen) return EOF;
    return file->text ? text_getc(file) : std::getc(file->stream);
}

}  // namespace

DosFile* dos_fsopen(const char* path, const char* mode, int share) {
    OpenMode open_mode;
    ShareRules rules;
    if (!parse_mode(mode, open_mode) || !parse_share(share, rules)) {
        fail(DosError::invalid_access, EINVAL);
        return nullptr;
    }
    if (path[0] == '\0') {
        fail(DosError::file_not_found, ENOENT);
        return nullptr;
    }
    char host_path[PATH_MAX];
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

    bool read_marks_possible = true;
    const int fd = open_host_file(host_path, open_mode, read_marks_possible);
    if (fd < 0) {
        report_open_errno(errno, host_path);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        fail(DosError::access_denied, EACCES);
        return nullptr;
    }
    if (!claim_sharing(fd, open_mode.reads, open_mode.writes, read_marks_possible, rules)) {
        close(fd);
        fail(DosError::sharing_violation, EACCES);
        return nullptr;
    }
    // Truncated only once the sharing check has let the open through.
    if (open_mode.truncates && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        report_open_errno(error, host_path);
        return nullptr;
    }
    FILE* stream = fdopen(fd, open_mode.stdio_mode);
    if (stream == nullptr) {
        close(fd);
        fail(DosError::too_many_open_files, EMFILE);
        return nullptr;
    }
    auto* file = new DosFile;
    file->stream = stream;
    file->fd = fd;
    file->text = open_mode.text;
    file->writable = open_mode.writes;
    open_files()[fd] = file;
    last_error = DosError::none;
    return file;
}

DosFile* dos_fopen(const char* path, const char* mode) {
    return dos_fsopen(path, mode, kShareCompat);
}

int dos_fclose(DosFile* file) {
    if (file == nullptr) return EOF;
    open_files().erase(file->fd);
    const int result = std::fclose(file->stream);
    delete file;
    return result;
}

DosError dos_last_error() {
    return last_error;
}

size_t dos_fread(void* buffer, size_t size, size_t count, DosFile* file) {
    if (size == 0 || count == 0) return 0;
    if (!file->text) return std::fread(buffer, size, count, file->stream);
    auto* bytes = static_cast<unsigned char*>(buffer);
    const size_t wanted = size * count;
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
    if (!file->text) return std::fwrite(buffer, size, count, file->stream);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const size_t total = size * count;
    size_t put = 0;
    for (; put < total; ++put) {
        if (bytes[put] == '\n' && std::putc('\r', file->stream) == EOF) break;
        if (std::putc(bytes[put], file->stream) == EOF) break;
    }
    return put / size;
}

char* dos_fgets(char* buffer, int size, DosFile* file) {
    if (size <= 0) return nullptr;
    int length = 0;
    while (length < size - 1) {
        const int c = next_char(file);
        if (c == EOF) break;
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    return length == 0 ? nullptr : buffer;
}

int dos_fgetc(DosFile* file) {
    return next_char(file);
}

int dos_feof(const DosFile* file) {
    return (file->ctrl_z_seen || std::feof(file->stream)) ? 1 : 0;
}

int dos_ferror(const DosFile* file) {
    return std::ferror(file->stream) ? 1 : 0;
}

int dos_fseek(DosFile* file, int32_t offset, int whence) {
    file->ctrl_z_seen = false;
    return std::fseek(file->stream, offset, whence) == 0 ? 0 : -1;
}

int32_t dos_ftell(DosFile* file) {
    const long position = std::ftell(file->stream);
    return (position < 0 || position > INT32_MAX) ? -1 : static_cast<int32_t>(position);
}

int dos_fflush(DosFile* file) {
    return std::fflush(file->stream);
}

int dos_fileno(const DosFile* file) {
    return file->fd;
}

int dos_access(const char* path, int mode) {
    char host_path[PATH_MAX];
    if (map_dos_path(path, host_path, sizeof host_path) != PathMapping::ok) {
        errno = ENOENT;
        return -1;
    }
    int host_mode = F_OK;
    if (mode & 2) host_mode |= W_OK;
    if (mode & 4) host_mode |= R_OK;
    return access(host_path, host_mode) == 0 ? 0 : -1;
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

    struct flock lock {};
    // An exclusive lock needs write access; a read-only stream (a configuration
    // file) takes a shared one, which still keeps writers out.
    lock.l_type = regs.al() == 1 ? F_UNLCK : (file->writable ? F_WRLCK : F_RDLCK);
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    if (fcntl(file->fd, F_OFD_SETLK, &lock) != 0) {
        regs.carry = true;
        regs.ax = static_cast<uint16_t>(DosError::lock_violation);
    }
}

void install_dos_file_services() {
    register_dos_function(0x5C, dos_lock_function);
}

}  // namespace pc
