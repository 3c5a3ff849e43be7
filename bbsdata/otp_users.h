// The one-time-code users file (OTP=), in the format of pam_oath and
// mod_authn_otp, so the OATH Toolkit's tools read and write the same file:
// a line per user, fields between blanks or tabs,
//
//   HOTP/T30/6  17  -  <hex secret>  [<counter>  [<last code>  [<time>]]]
//
// <user> is the user record number in decimal; for a 30-second code the
// counter is the step of the last code accepted, counted from the step of
// <time>, the local time of that acceptance (2027-01-04T12:38:01L). Lines
// of other users, comments and other kinds stay as they are.
//
// Readers take the file whole without a lock: it is never written in place.
// An update holds the door's update lock of the file (every node's door
// respects it, like those of the TriBBS files), writes the whole new text
// to FILE.new (mode 0600), and renames that over the file: at every instant
// the path names the old file or the new one, each line whole. A FILE.new
// that a node killed in the middle left (the OATH Toolkit's own updates
// make one with O_EXCL too) is cleared under the lock first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pc/host.h"

// A user's line, field by field; an absent field is empty.
struct OtpUserLine {
    std::string kind;      // "HOTP/T30/6"
    std::string password;  // "-": none
    std::string secret_hex;
    std::string counter;
    std::string last_code;
    std::string time;
};

inline constexpr char kOtpLineKind[] = "HOTP/T30/6";
// A file larger than this is refused (a line a user: ~100 bytes).
inline constexpr int64_t kOtpUsersFileLimit = 4 * 1024 * 1024;

enum class OtpFileStatus {
    ok,
    unreadable,  // the host's reason in otp_users_error()
    too_large,
    busy,        // another node held the update lock for the whole minute
    unwritable,  // the host's reason in otp_users_error(); the file is as it was
};

// The host's reason (an errno) for the last unreadable or unwritable file.
[[nodiscard]] int otp_users_error();

// The user's line, none when the file has none for `user` (a file that is
// not there has none for anybody).
[[nodiscard]] OtpFileStatus otp_users_find(const char* path, int32_t user,
                                           std::optional<OtpUserLine>& line);

// What an update does to the user's line.
enum class OtpChange { keep, replace, remove };
// Called under the lock with the user's line as the file has it now (none
// when it has none); to replace, it fills `replacement`.
using OtpUpdate =
    std::function<OtpChange(const std::optional<OtpUserLine>& current, OtpUserLine& replacement)>;

// Reads the file under its update lock, lets `update` decide, and writes the
// file anew when it changed (a replaced line stays in its place; a new one
// goes at the end). A missing file is created (mode 0600) only with
// `create`; otherwise it counts as empty and nothing is written.
[[nodiscard]] OtpFileStatus otp_users_update(const char* path, int32_t user, bool create,
                                             const OtpUpdate& update);

// The time field of a line for a local time, and back; none for a field in
// no form the toolkit writes.
[[nodiscard]] std::string otp_time_field(const pc::LocalTime& time);
[[nodiscard]] std::optional<pc::LocalTime> otp_time_from_field(const std::string& field);
