/*
 * Finds, replaces and removes one user's line in a text file that several nodes share. A lookup
 * reads the whole file without a lock and scans it line by line. An update holds a lock object
 * from before the read until after the rename, so its decision and its write rest on the same
 * text. Between the two, the caller's function picks the change, which is applied to the text in
 * memory and then written to a second file. Failures come back as a status, with the errno kept
 * apart in one variable for the process.
 */
#include "bbsdata/otp_users.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bbsdata/shared_access.h"
#include "pc/dos_files.h"
#include "pc/dos_path.h"
#include "pc/machine.h"

namespace {

// Success does not clear this, and neither busy nor too_large sets it, so it has meaning only
// right after an unreadable or unwritable status.
int last_error = 0;

// Splits a line into its fields (blanks and tabs between them).
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// The line's own fields when it is a line of `user`.
std::optional<OtpUserLine> line_of_user(std::string_view line, int32_t user) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> fields = fields_of(line);
    // Four fields are the least a user's line can have. The kind is not compared with
    // kOtpLineKind, so a line of another kind is found too.
    if (fields.size() < 4 || fields[0].starts_with("#")) return std::nullopt;
    // Compared as text, so user 2 matches neither "12" nor "02".
    if (fields[1] != std::to_string(user)) return std::nullopt;
    OtpUserLine found;
    // The views point into the caller's text; the assignments copy them into strings that outlive
    // it.
    found.kind = fields[0];
    found.password = fields[2];
    found.secret_hex = fields[3];
    if (fields.size() > 4) found.counter = fields[4];
    if (fields.size() > 5) found.last_code = fields[5];
    if (fields.size() > 6) found.time = fields[6];
    return found;
}

std::string line_text(const OtpUserLine& line, int32_t user) {
    std::string text =
        line.kind + "\t" + std::to_string(user) + "\t" + line.password + "\t" + line.secret_hex;
    // These fields are known by position alone, so writing stops at the first empty one. A later
    // field written after a gap would be read back as the earlier one.
    for (const std::string* field : {&line.counter, &line.last_code, &line.time}) {
        if (field->empty()) break;
        text += "\t" + *field;
    }
    return text + "\n";
}

// The whole file from its start; false on a read error or past the limit.
OtpFileStatus read_whole(pc::DosFile* file, std::string& text) {
    text.clear();
    pc::dos_fseek(file, 0, SEEK_SET);
    char chunk[4096];
    for (;;) {
        const size_t got = pc::dos_fread(chunk, 1, sizeof chunk, file);
        text.append(chunk, got);
        // Checked after each chunk, so an oversized file stops the loop at most 4096 bytes past
        // the limit. A file of exactly the limit passes.
        if (static_cast<int64_t>(text.size()) > kOtpUsersFileLimit) return OtpFileStatus::too_large;
        // A short read means either the end of the file or an error; the dos_ferror check below
        // tells them apart.
        if (got < sizeof chunk) break;
    }
    if (pc::dos_ferror(file) != 0) {
        last_error = pc::dos_ferrno(file);
        return OtpFileStatus::unreadable;
    }
    return OtpFileStatus::ok;
}

// The user's line in `text`: where it starts and ends (with its line end).
struct Found {
    std::optional<OtpUserLine> line;
    size_t start = 0;
    size_t end = 0;
};

// The first matching line wins. In "A\nB" the second line has start 2 and end 3, and the first has
// 0 and 2, so erasing a range takes the line end with it.
Found find_in(const std::string& text, int32_t user) {
    Found found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + at, end - at);
        found.line = line_of_user(line.substr(0, line.find('\n')), user);
        if (found.line) {
            found.start = at;
            found.end = end;
            return found;
        }
        at = end;
    }
    // An empty range at the end of the text lets the caller's replace() act as an append.
    found.start = found.end = text.size();
    return found;
}

// The host path of the DOS path, as a host path again (a leading slash), so
// FILE.new sits beside the file in the letter case the host has.
bool host_path_of(const char* path, std::string& host) {
    char mapped[PATH_MAX];
    if (pc::map_dos_path(path, mapped, sizeof mapped) != pc::PathMapping::ok) return false;
    host = mapped;
    return true;
}

// The update lock of the file at `path`, on the file that the path names
// once the lock is held: an update that renamed another file into its
// place meanwhile sends the waiting node to the new one.
class UsersFileLock {
  public:
    UsersFileLock(const std::string& path, bool create) {
        // Created empty when missing, for its owner only: it will hold secrets.
        const char* mode = create ? "a+b" : "r+b";
        for (;;) {
            file_ = pc::dos_fsopen(path.c_str(), mode, pc::kShareDenyNone, pc::DosCreation::secret);
            if (file_ == nullptr) {
                // A file that is not there is no failure yet: the update still runs on empty text
                // and may decide to keep things as they are.
                status_ = pc::dos_last_host_error() == ENOENT ? OtpFileStatus::ok
                                                              : OtpFileStatus::unwritable;
                last_error = pc::dos_last_host_error();
                missing_ = status_ == OtpFileStatus::ok;
                return;
            }
            if (!lock_range(file_, kUpdateLockOffset, 1, kUpdateLockWait)) {
                status_ = OtpFileStatus::busy;
                return;
            }
            // A rename during the wait leaves this lock on the replaced file, which the path no
            // longer names. Reading that one would lose the other node's update, so it is let go
            // and the path is opened again.
            if (pc::dos_same_file(file_, path.c_str())) return;
            unlock_range(file_, kUpdateLockOffset, 1);
            pc::dos_fclose(file_);
        }
    }
    UsersFileLock(const UsersFileLock&) = delete;
    UsersFileLock& operator=(const UsersFileLock&) = delete;
    ~UsersFileLock() {
        if (file_ == nullptr) return;
        // When busy, the lock was never obtained, so there is only the file to close.
        if (status_ != OtpFileStatus::busy) unlock_range(file_, kUpdateLockOffset, 1);
        pc::dos_fclose(file_);
    }
    [[nodiscard]] OtpFileStatus status() const { return status_; }
    [[nodiscard]] bool missing() const { return missing_; }
    [[nodiscard]] pc::DosFile* file() const { return file_; }

  private:
    // As a member it is constructed before the file is opened and destroyed after the destructor's
    // body has unlocked and closed it.
    pc::StayHold hold_;  // the update is made whole before a hang-up ends the run
    pc::DosFile* file_ = nullptr;
    OtpFileStatus status_ = OtpFileStatus::ok;
    bool missing_ = false;
};

// `text` as the new file at `path`: FILE.new written whole, then renamed
// into its place.
OtpFileStatus replace_file(const std::string& path, const std::string& text) {
    const std::string new_path = path + ".new";
    // dos_remove gives a negative errno. Having no leftover is the usual case, so -ENOENT is
    // accepted.
    if (const int error = pc::dos_remove(new_path.c_str()); error != 0 && error != -ENOENT) {
        last_error = -error;
        return OtpFileStatus::unwritable;
    }
    pc::DosFile* file =
        pc::dos_fsopen(new_path.c_str(), "wb", pc::kShareDenyNone, pc::DosCreation::secret_new);
    if (file == nullptr) {
        last_error = pc::dos_last_host_error();
        return OtpFileStatus::unwritable;
    }
    const size_t put = pc::dos_fwrite(text.data(), 1, text.size(), file);
    // Read before dos_fclose, while the file object still exists.
    const int write_error = put == text.size() ? 0 : pc::dos_ferrno(file);
    pc::dos_fclose(file);
    // A short write with no errno recorded is reported as a full disk. The rename is reached only
    // when every byte was accepted.
    int error = put == text.size() ? 0 : (write_error != 0 ? write_error : ENOSPC);
    if (error == 0) error = -pc::dos_rename(new_path.c_str(), path.c_str());
    if (error == 0) return OtpFileStatus::ok;
    (void)pc::dos_remove(new_path.c_str());
    last_error = error;
    return OtpFileStatus::unwritable;
}

}  // namespace

int otp_users_error() {
    return last_error;
}

OtpFileStatus otp_users_find(const char* path, int32_t user, std::optional<OtpUserLine>& line) {
    // Cleared first, so no failing path leaves the caller with an older result.
    line.reset();
    pc::DosFile* file = shared_fopen(path, "rb", pc::kShareDenyNone, 1);
    if (file == nullptr) {
        if (pc::dos_last_host_error() == ENOENT) return OtpFileStatus::ok;
        last_error = pc::dos_last_host_error();
        return OtpFileStatus::unreadable;
    }
    std::string text;
    const OtpFileStatus status = read_whole(file, text);
    pc::dos_fclose(file);
    if (status == OtpFileStatus::ok) line = find_in(text, user).line;
    return status;
}

OtpFileStatus otp_users_update(const char* path, int32_t user, bool create,
                               const OtpUpdate& update) {
    std::string host_path;
    if (!host_path_of(path, host_path)) {
        last_error = ENOENT;
        return OtpFileStatus::unwritable;
    }
    // Lives until the function returns, so the lock also covers the rename in replace_file.
    const UsersFileLock lock(host_path, create);
    if (lock.status() != OtpFileStatus::ok) return lock.status();
    std::string text;
    if (!lock.missing()) {
        if (const OtpFileStatus status = read_whole(lock.file(), text); status != OtpFileStatus::ok)
            return status;
    }
    const Found found = find_in(text, user);
    OtpUserLine replacement;
    switch (update(found.line, replacement)) {
        case OtpChange::keep:
            return OtpFileStatus::ok;
        case OtpChange::remove:
            // Without a line to remove, the file is not rewritten.
            if (!found.line) return OtpFileStatus::ok;
            text.erase(found.start, found.end - found.start);
            break;
        case OtpChange::replace: {
            std::string line = line_text(replacement, user);
            // A last line without its line end would otherwise run together with the new one:
            // "abcdef" and "HOTP/T30/6" would become one field.
            if (!found.line && !text.empty() && text.back() != '\n') line.insert(0, "\n");
            text.replace(found.start, found.end - found.start, line);
            break;
        }
    }
    if (lock.missing()) {
        last_error = ENOENT;  // not to be created: nothing to write into
        return OtpFileStatus::unwritable;
    }
    return replace_file(host_path, text);
}

std::string otp_time_field(const pc::LocalTime& time) {
    char field[32];
    std::snprintf(field, sizeof field, "%04d-%02d-%02dT%02d:%02d:%02dL", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    return field;
}

std::optional<pc::LocalTime> otp_time_from_field(const std::string& field) {
    pc::LocalTime time;
    char zone = 0;
    int length = 0;
    // %n is not counted in the result, so 7 means six numbers and the zone letter. It stores the
    // characters consumed: for a field ending in "LL" that is 20 of 21, and the field is refused.
    if (std::sscanf(field.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &time.year, &time.month,
                    &time.day, &time.hour, &time.minute, &time.second, &zone, &length) != 7 ||
        zone != 'L' || static_cast<size_t>(length) != field.size()) {
        return std::nullopt;
    }
    // Second 60 is let through, as a leap second has it.
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 ||
        time.minute > 59 || time.second > 60) {
        return std::nullopt;
    }
    return time;
}
