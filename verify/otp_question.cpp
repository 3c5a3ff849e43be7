#include "verify/otp_question.h"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/files.h"
#include "bbsdata/otp_users.h"
#include "door/colors.h"
#include "door/input.h"
#include "door/output.h"
#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "pc/posix/one_time_codes.h"
#include "pc/posix/qr_code.h"
#include "pc/shown_text.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/mask.h"
#include "verify/record_text.h"
#include "verify/run_status.h"

namespace {

constexpr int kCodeWindow = 1;  // steps early or late that still pass
constexpr char kCodePrompt[] = "Enter the 6-digit code from your authenticator app:";
constexpr char kCodeMask[] = "999999";
constexpr int kEnrolTries = 3;
// The caller's screen: the QR code and the prompt under it.
constexpr int kCallerRows = 25;
constexpr int kQrQuiet = 1;
constexpr int kKeyGroup = 4;  // the key shown in groups of four for typing

CodeAsked caller_code = CodeAsked::no;

// The clock of a code check: UTC for the codes, local time for the line's
// time field, and the step of now on the local clock as the line counts.
struct CodeClock {
    int64_t utc = 0;
    pc::LocalTime local;
    int64_t local_step = 0;  // the step of now, counted on the local clock
    int64_t field_step = 0;  // the step of the time field written
};

CodeClock code_clock() {
    CodeClock clock;
    clock.utc = pc::utc_seconds();
    const pc::DosDate date = pc::dos_getdate();
    const pc::DosTime time = pc::dos_gettime();
    clock.local = {date.year, date.month,  date.day,    date.weekday,
                   time.hour, time.minute, time.second, 0};
    const int64_t local_seconds = pc::seconds_since_1970(clock.local);
    // Zones lie whole quarter hours from UTC; the two readings may be a
    // second apart, never more, so the step of now is the one of the UTC
    // reading on either clock.
    constexpr int64_t kQuarterHour = 900;
    const int64_t difference = local_seconds - clock.utc;
    const int64_t offset =
        (difference >= 0 ? difference + kQuarterHour / 2 : difference - kQuarterHour / 2) /
        kQuarterHour * kQuarterHour;
    clock.local_step = (clock.utc + offset) / pc::kOtpStepSeconds;
    clock.field_step = local_seconds / pc::kOtpStepSeconds;
    return clock;
}

std::optional<int64_t> number_of(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// The step of the last code the line accepted, on the local clock; none
// when the line has none or says it in no form the toolkit writes.
std::optional<int64_t> last_accepted_step(const OtpUserLine& line) {
    const std::optional<pc::LocalTime> time = otp_time_from_field(line.time);
    const std::optional<int64_t> counter = number_of(line.counter);
    if (!time || !counter) return std::nullopt;
    return pc::seconds_since_1970(*time) / pc::kOtpStepSeconds + *counter;
}

// A code of the window is refused when its step is not after the last one
// accepted; without a readable record of that step, when it is the last
// code itself.
bool replayed(const OtpUserLine& line, int64_t step, const char* code) {
    if (const std::optional<int64_t> last = last_accepted_step(line)) return step <= *last;
    return line.last_code == code;
}

// The line as it is after accepting `code` of `step`.
void record_acceptance(OtpUserLine& line, const CodeClock& clock, int64_t step, const char* code) {
    line.counter = std::to_string(step - clock.field_step);
    line.last_code = code;
    line.time = otp_time_field(clock.local);
}

bool usable_line(const OtpUserLine& line, pc::OtpSecret& secret) {
    return line.kind == kOtpLineKind && pc::otp_secret_from_hex(line.secret_hex, secret);
}

void report_file_problem(OtpFileStatus status, const char* consequence) {
    const std::string file = pc::shown_text(otp_file);
    switch (status) {
        case OtpFileStatus::ok:
            return;
        case OtpFileStatus::unreadable:
        case OtpFileStatus::unwritable:
            pc::con_printf("The one-time-code users file %s: %s; %s.\n", file.c_str(),
                           pc::dos_reason_text(otp_users_error()), consequence);
            return;
        case OtpFileStatus::too_large:
            pc::con_printf("The one-time-code users file %s is larger than %ld bytes; %s.\n",
                           file.c_str(), static_cast<long>(kOtpUsersFileLimit), consequence);
            return;
        case OtpFileStatus::busy:
            pc::con_printf("The one-time-code users file %s is locked; %s.\n", file.c_str(),
                           consequence);
            return;
    }
}

// --- setting up an app ---

std::string caller_name() {
    char name[kAnswerSize];
    record_text(name, users_dat.record.name);
    return name;
}

std::string board_name() {
    char name[kAnswerSize];
    record_text(name, sysdat1_dat.record.board_name);
    return name;
}

// The key's QR code, when one fits the caller's screen with the prompt
// under it: with the issuer parameter if that still fits, else without (the
// label names the issuer either way).
std::optional<pc::QrCode> key_qr_code(const pc::OtpSecret& secret) {
    for (const bool issuer_parameter : {true, false}) {
        const std::string uri =
            pc::otp_key_uri(board_name(), caller_name(), secret, issuer_parameter);
        std::optional<pc::QrCode> code = pc::qr_encode(uri);
        if (code && pc::qr_text_rows(code->size, kQrQuiet) < kCallerRows) return code;
    }
    return std::nullopt;
}

// Beside the code (or alone when none fits): how to take the key, and the
// key in groups for typing.
std::vector<std::string> key_lines(const pc::OtpSecret& secret, bool with_code) {
    std::vector<std::string> lines;
    lines.push_back(with_code ? "Scan this code with your" : "No code fits this screen:");
    lines.push_back(with_code ? "authenticator app, or type" : "type this key into your");
    lines.push_back(with_code ? "this key into it:" : "authenticator app:");
    lines.push_back("");
    const std::string key = pc::otp_secret_base32(secret);
    std::string groups;
    for (size_t at = 0; at < key.size(); at += kKeyGroup) {
        if (!groups.empty()) groups += ' ';
        groups += key.substr(at, kKeyGroup);
        if (groups.size() >= 2 * kKeyGroup + 1) {
            lines.push_back(groups);
            groups.clear();
        }
    }
    if (!groups.empty()) lines.push_back(groups);
    return lines;
}

// The QR code from the top of a cleared screen, the key beside it; the
// cursor ends on the code's last row.
void show_key(const pc::OtpSecret& secret) {
    const std::optional<pc::QrCode> code = key_qr_code(secret);
    const std::vector<std::string> rows =
        code ? pc::qr_half_block_rows(*code, kQrQuiet) : std::vector<std::string>{};
    const std::vector<std::string> lines = key_lines(secret, code.has_value());
    door_color(kWhite, kBlack);
    door_cls();
    door_gotoxy(1, 1);  // a terminal that clears without homing the cursor draws from the top too
    const size_t shown = std::max(rows.size(), lines.size() + 1);
    for (size_t row = 0; row < shown; ++row) {
        if (row > 0) door_putc('\n');
        if (row < rows.size()) door_puts(rows[row].c_str());
        // One row down, so that the text starts below the quiet zone.
        if (row >= 1 && row - 1 < lines.size()) {
            door_puts(row < rows.size() ? "  " : "");
            door_puts(lines[row - 1].c_str());
        }
    }
}

// The caller's line with the new key and the enrolment code as its last
// accepted one; false (said on the console) when it could not be written.
bool save_key(const pc::OtpSecret& secret, const CodeClock& clock, int64_t step, const char* code) {
    bool saved = false;
    const OtpFileStatus status =
        otp_users_update(otp_file, caller_record, true,
                         [&](const std::optional<OtpUserLine>& current, OtpUserLine& replacement) {
                             if (current)
                                 return OtpChange::keep;  // set up meanwhile on another node
                             replacement.kind = kOtpLineKind;
                             replacement.password = "-";
                             replacement.secret_hex = pc::otp_secret_hex(secret);
                             record_acceptance(replacement, clock, step, code);
                             saved = true;
                             return OtpChange::replace;
                         });
    report_file_problem(status, "the app is not set up");
    return saved && status == OtpFileStatus::ok;
}

}  // namespace

CodeAsked code_asked_of_caller() {
    caller_code = CodeAsked::no;
    if (otp_file[0] == '\0') return caller_code;
    std::optional<OtpUserLine> line;
    const OtpFileStatus status = otp_users_find(otp_file, caller_record, line);
    if (status != OtpFileStatus::ok) {
        report_file_problem(status, "the caller cannot be let through");
        config_problem("The one-time-code users file cannot be read.\n");
        return caller_code;
    }
    if (!line) return caller_code;
    pc::OtpSecret secret;
    if (!usable_line(*line, secret)) {
        config_problem("The line of user %d in %s is no %s line with a hexadecimal key.\n",
                       static_cast<int>(caller_record), pc::shown_text(otp_file).c_str(),
                       kOtpLineKind);
        return caller_code;
    }
    caller_code = CodeAsked::yes;
    return caller_code;
}

bool code_answer_passes(const char* answer, const char* /*unused*/) {
    bool accepted = false;
    const OtpFileStatus status =
        otp_users_update(otp_file, caller_record, false,
                         [&](const std::optional<OtpUserLine>& current, OtpUserLine& replacement) {
                             pc::OtpSecret secret;
                             if (!current || !usable_line(*current, secret)) return OtpChange::keep;
                             const CodeClock clock = code_clock();
                             const std::optional<int> offset =
                                 pc::otp_code_step(secret, clock.utc, kCodeWindow, answer);
                             if (!offset) return OtpChange::keep;
                             const int64_t step = clock.local_step + *offset;
                             if (replayed(*current, step, answer)) return OtpChange::keep;
                             replacement = *current;
                             record_acceptance(replacement, clock, step, answer);
                             accepted = true;
                             return OtpChange::replace;
                         });
    report_file_problem(status, "the code is taken as wrong");
    return accepted && status == OtpFileStatus::ok;
}

void offer_code_enrolment() {
    if (verify_config.otp_enrol == 0 || otp_file[0] == '\0' || caller_code != CodeAsked::no ||
        run_status != STATUS_OK) {
        return;
    }
    door_color(kYellow, kBlack);
    door_printf("\nSet up an authenticator app now (Y/N)? ");
    const int key = door_getkey();
    const bool yes = key == 'Y' || key == 'y';
    door_printf("%c\n", yes ? 'Y' : 'N');
    if (!yes) return;
    pc::OtpSecret secret;
    if (!pc::otp_new_secret(secret)) {
        pc::con_printf("The system's random source gave no key; the app is not set up.\n");
        door_printf("Sorry, an app cannot be set up now.\n");
        return;
    }
    show_key(secret);
    char answer[kAnswerSize];
    for (int tries = 0; tries < kEnrolTries; ++tries) {
        masked_input(kCodePrompt, kCodeMask, answer, true);
        const CodeClock clock = code_clock();
        const std::optional<int> offset = pc::otp_code_step(secret, clock.utc, kCodeWindow, answer);
        if (!offset) continue;
        const bool saved = save_key(secret, clock, clock.local_step + *offset, answer);
        run_record.app_set_up = saved;
        door_color(saved ? kGreen : kYellow, kBlack);
        door_printf(saved ? "\nYour authenticator app is set up: the BBS asks for its code from "
                            "now on.\n"
                          : "\nSorry, the app could not be set up now.\n");
        door_color(kYellow, kBlack);
        return;
    }
    door_color(kYellow, kBlack);
    door_printf("\nThat was not the app's code: the app is not set up.\n");
}

void otp_question_reset() {
    caller_code = CodeAsked::no;
}
