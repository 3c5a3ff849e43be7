// doorward-data otp: enrols a user for one-time codes in a users file, or
// takes the user out of it. The key is shown here once and never again.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "bbsdata/files.h"
#include "bbsdata/otp_users.h"
#include "bbsdata/system.h"
#include "bbsdata/users.h"
#include "pc/cp437.h"
#include "pc/dos_files.h"
#include "pc/posix/one_time_codes.h"
#include "pc/posix/qr_code.h"
#include "pc/shown_text.h"
#include "pc/text.h"
#include "tools/data_tool/commands.h"
#include "tools/data_tool/tree.h"

namespace data_tool {
namespace {

constexpr int kQrQuiet = 2;  // a terminal's code may sit on any background

// One CP437 byte can become several UTF-8 bytes: 0x82 (é) turns into 0xC3 0xA9. The cast to
// uint8_t keeps bytes above 0x7F from turning negative where char is signed.
std::string utf8_of(const std::string& cp437) {
    std::string out;
    for (const char ch : cp437) {
        char utf8[4];
        out.append(utf8, pc::cp437_to_utf8(static_cast<uint8_t>(ch), utf8));
    }
    return out;
}

// N is deduced from the array, so the size cannot be passed wrongly. The buffer has one byte more
// than the field, leaving room for a terminator when the text fills all N bytes.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    char text[N + 1];
    pc::copy_text(text, sizeof text, field);
    return text;
}

// The users file as a host path the DOS file functions take (a leading slash).
std::string users_file_path(const std::string& given) {
    // A relative path is resolved against the current directory, not against the tree. The
    // error_code overload reports failure here instead of throwing.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    if (error) refuse("%s: %s", pc::shown_text(given).c_str(), error.message().c_str());
    return absolute.string();
}

// Returns only for ok; the callers' next lines take the update as done, so each other status has
// to end in refuse.
void refuse_status(OtpFileStatus status, const std::string& file) {
    const std::string shown = pc::shown_text(file);
    switch (status) {
        case OtpFileStatus::ok:
            return;
        case OtpFileStatus::unreadable:
        case OtpFileStatus::unwritable:
            refuse("%s: %s; nothing changed", shown.c_str(),
                   pc::dos_reason_text(otp_users_error()));
        case OtpFileStatus::too_large:
            refuse("%s is larger than %ld bytes; nothing changed", shown.c_str(),
                   static_cast<long>(kOtpUsersFileLimit));
        case OtpFileStatus::busy:
            refuse("%s stayed locked by another process for a minute; nothing changed",
                   shown.c_str());
    }
}

// The callback sees the user's current line, or nothing, and its answer decides what happens to
// the file. had_line is captured by reference to bring that finding out, since the status alone
// does not tell a removal from a user who had no line.
int remove_user(const std::string& file, int32_t user, const std::string& name) {
    bool had_line = false;
    const OtpFileStatus status = otp_users_update(
        file.c_str(), user, false, [&](const std::optional<OtpUserLine>& current, OtpUserLine&) {
            had_line = current.has_value();
            return had_line ? OtpChange::remove : OtpChange::keep;
        });
    // Checked before had_line: after a failed update had_line may still be false, and the message
    // would wrongly blame a missing line.
    refuse_status(status, file);
    if (!had_line) {
        refuse("%s (#%d) has no line in %s", pc::shown_text(name).c_str(), user,
               pc::shown_text(file).c_str());
    }
    std::printf("removed: %s (#%d)\n", utf8_of(name).c_str(), user);
    return kExitOk;
}

// The key is made before the users file is touched, so a failing random source leaves an existing
// enrolment as it was. An existing line is replaced rather than refused, which puts a new key in
// place of the old one.
int enrol_user(const std::string& file, int32_t user, const std::string& name) {
    pc::OtpSecret secret;
    if (!pc::otp_new_secret(secret)) refuse("the system's random source gave no key");
    bool replaced = false;
    const OtpFileStatus status =
        otp_users_update(file.c_str(), user, true,
                         [&](const std::optional<OtpUserLine>& current, OtpUserLine& replacement) {
                             replaced = current.has_value();
                             replacement.kind = kOtpLineKind;
                             replacement.password = "-";
                             replacement.secret_hex = pc::otp_secret_hex(secret);
                             return OtpChange::replace;
                         });
    // Must come before the printing below: a key is shown only once its line is in the file.
    refuse_status(status, file);
    // Relies on command_otp having loaded the system record; the board name becomes the issuer in
    // the key URI.
    const std::string issuer = field_text(sysdat1_dat.record.board_name);
    const std::string uri = pc::otp_key_uri(issuer, name, secret, true);
    std::printf("%s: %s (#%d)\n", replaced ? "enrolled anew" : "enrolled", utf8_of(name).c_str(),
                user);
    std::printf("secret: %s\n", pc::otp_secret_base32(secret).c_str());
    std::printf("uri: %s\n", uri.c_str());
    // If the URI cannot be encoded the code is left out and the run still succeeds, as the secret
    // and the URI are already printed.
    if (const std::optional<pc::QrCode> code = pc::qr_encode(uri)) {
        for (const std::string& row : pc::qr_half_block_rows(*code, kQrQuiet)) {
            std::printf("%s\n", utf8_of(row).c_str());
        }
    }
    return kExitOk;
}

}  // namespace

// The tree is opened first, since the system record and the user lookup both read from it. The
// second positional after DIR names the user and the first one the users file.
int command_otp(const Options& options) {
    open_tree_for_reading(options.dir);
    load_system_record();
    std::string name;
    const int32_t user = require_user(options.second_operand, name);
    // Brings the user's record into users_dat.record, so the name in messages and in the URI is
    // the stored one, not the text typed on the command line.
    users_dat.read_record(user);
    const std::string user_name = field_text(users_dat.record.name);
    const std::string file = users_file_path(options.operand);
    return options.flag ? remove_user(file, user, user_name) : enrol_user(file, user, user_name);
}

}  // namespace data_tool
