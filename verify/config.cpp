/*
 * Reads the configuration file into verify_config and the global text buffers. Six fixed lines
 * come first, then keyword lines up to the first empty one, each matched against a table that says
 * how its value is converted and where it goes. read_config does the full read and checks the
 * settings that depend on each other at the end, while read_log_keyword makes a quiet pass for
 * LOG= and NODE1= alone. Both clear and refill log_file and bbs_dir, so the later call decides
 * what these hold.
 */
#include "verify/config.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "bbsdata/shared_access.h"
#include "door/dropfile.h"
#include "pc/console_io.h"
#include "pc/text.h"
#include "verify/run_status.h"

VerifyConfig verify_config;
char log_file[kLogFileSize] = {};
char strike_file[kLogFileSize] = {};
// The length of LOG= as written, even when it is too long to keep: an empty log_file with a length
// above 0 means the path did not fit, with 0 that none was given.
size_t log_value_length = 0;
char otp_file[kLogFileSize] = {};
// Reused for every line, so a value has to be copied out before the next one is read.
char line_buffer[kLineBufferSize] = {};

namespace {

constexpr int kFixedLineLimit = 128;  // at most 127 characters a line
constexpr int kDropDirLimit = 80;     // line 2: at most 79 characters

// Labels of fixed lines 3 to 6 in the missing-line message.
constexpr const char* kLaterFixedLines[] = {"BBS Name", "Sysop Name", "Locked baud rate",
                                            "Reserved line"};

// The kind decides which pointer of a Keyword is followed: text uses `text`, number and yes_no use
// `field`, wide_number uses `wide`, and log uses none. An entry whose kind and pointer disagree
// would go through a null pointer.
enum class KeywordKind { text, number, yes_no, wide_number, log };

struct Keyword {
    const char* word;  // with its equals sign
    KeywordKind kind;
    int16_t VerifyConfig::*field;           // a number or a yes/no
    char* text = nullptr;                   // a text's destination, kTextFieldSize bytes
    int32_t VerifyConfig::*wide = nullptr;  // a number kept whole, checked afterwards
};

constexpr size_t kTextFieldSize = 81;  // at most 80 characters kept
// Text values are all copied with this one limit, so a smaller destination would be overrun; the
// assertion stops the build instead.
static_assert(sizeof bbs_dir == kTextFieldSize && sizeof strike_file == kTextFieldSize &&
              sizeof otp_file == kTextFieldSize);

// PHONE= as written; checked once the file is read.
char phone_rule[kTextFieldSize] = {};

// The equals sign is part of each word, which keeps OTP= from matching OTPENROL=. No word begins
// another, so a line matches one entry at most.
constexpr Keyword kKeywords[] = {
    {"NODE1=", KeywordKind::text, nullptr, bbs_dir},
    {"CONF=", KeywordKind::number, &VerifyConfig::conf},
    {"LOW=", KeywordKind::number, &VerifyConfig::low},
    {"HIGH=", KeywordKind::number, &VerifyConfig::high},
    {"HANGUP=", KeywordKind::yes_no, &VerifyConfig::hangup},
    {"LEVEL=", KeywordKind::number, &VerifyConfig::level},
    {"PERCENT=", KeywordKind::number, &VerifyConfig::percent},
    {"ASKPHONE=", KeywordKind::yes_no, &VerifyConfig::ask_phone},
    {"ASKBIRTH=", KeywordKind::yes_no, &VerifyConfig::ask_birth},
    {"STRIKES=", KeywordKind::wide_number, nullptr, nullptr, &VerifyConfig::strikes},
    {"STRIKEHOURS=", KeywordKind::wide_number, nullptr, nullptr, &VerifyConfig::strike_hours},
    {"STRIKEFILE=", KeywordKind::text, nullptr, strike_file},
    {"PHONE=", KeywordKind::text, nullptr, phone_rule},
    {"OTP=", KeywordKind::text, nullptr, otp_file},
    {"OTPENROL=", KeywordKind::yes_no, &VerifyConfig::otp_enrol},
    {"LOG=", KeywordKind::log, nullptr},
};
// These two are found by position: NODE1= must stay first and LOG= last, with new keywords added
// between them.
constexpr const Keyword& kNodeKeyword = kKeywords[0];
constexpr const Keyword& kLogKeyword = kKeywords[std::size(kKeywords) - 1];

constexpr int32_t kMaxSecurityLevel = 32767;

int16_t low_16_bits(int32_t value) {
    // Keeps the value modulo 65536, read as signed: 65535 becomes -1 and 70000 becomes 4464.
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

// LEVEL= is written into a signed 16-bit field: a value it cannot hold
// would become another level (65535 for -1), so it is not applied.
void take_level(int32_t level) {
    if (level >= 0 && level <= kMaxSecurityLevel) {
        verify_config.level = static_cast<int16_t>(level);
        return;
    }
    pc::con_printf("LEVEL=%ld is not a security level (0 to %d): the level is left as it is.\n",
                   static_cast<long>(level), kMaxSecurityLevel);
    // This also drops a valid LEVEL= from an earlier line.
    verify_config.level = 0;
}

// The settings beyond the classic ones, once every line is read: a value
// the door cannot keep as written is a configuration problem, never a guess.
void check_guard_settings() {
    // An empty PHONE= counts as not given.
    if (phone_rule[0] != '\0') {
        if (pc::same_text_ignoring_case(phone_rule, "WHOLE")) {
            verify_config.phone_whole = true;
        } else {
            config_problem("PHONE=%s is no phone rule (PHONE=WHOLE compares every digit).\n",
                           phone_rule);
        }
    }
    // Without a STRIKES= line, STRIKEHOURS= and STRIKEFILE= are not checked. The flag is tested
    // and not the number, so that STRIKES=0 is reported and not taken for absent.
    if (!verify_config.strikes_given) return;
    const int32_t strikes = verify_config.strikes;
    if (strikes < 1 || strikes > kMostStrikes) {
        config_problem("STRIKES=%ld is outside 1 to %d.\n", static_cast<long>(strikes),
                       kMostStrikes);
    }
    const int32_t hours = verify_config.strike_hours;
    if (hours < 1 || hours > kMostStrikeHours) {
        config_problem("STRIKEHOURS=%ld is outside 1 to %d.\n", static_cast<long>(hours),
                       kMostStrikeHours);
    }
    if (strike_file[0] == '\0') config_problem("STRIKES= needs STRIKEFILE=, the strike file.\n");
}

// The keyword lines up to the first empty one, each handed to `apply`.
void read_keyword_lines(pc::DosFile* file, void (*apply)(const char* line)) {
    for (;;) {
        // Without a label, the end of the file also yields an empty line, so the loop ends there
        // as well as at a blank line. Keywords after a blank line are not read.
        read_config_line(file, kFixedLineLimit, line_buffer, nullptr);
        if (line_buffer[0] == '\0') break;
        apply(line_buffer);
    }
}

// A cut path would name another file: a LOG= too long for the field names none.
void take_log_file(const char* value) {
    log_value_length = std::strlen(value);
    // The buffer has 81 bytes: a path of 80 characters is kept, one of 81 is refused whole.
    if (log_value_length < sizeof log_file) {
        pc::copy_bounded(log_file, value, sizeof log_file);
    } else {
        log_file[0] = '\0';
    }
}

// What the log needs before the run starts: LOG= itself, and NODE1=, the
// board whose files the log must never be.
void apply_log_keywords(const char* line) {
    for (const Keyword* keyword : {&kLogKeyword, &kNodeKeyword}) {
        const size_t length = std::strlen(keyword->word);
        if (std::strncmp(line, keyword->word, length) != 0) continue;
        if (keyword == &kLogKeyword) {
            take_log_file(line + length);
        } else {
            // Cut at the same size as in the full read, so both passes arrive at the same
            // directory.
            pc::copy_bounded(bbs_dir, line + length, kTextFieldSize);
        }
    }
}

}  // namespace

void apply_config_keyword(const char* line) {
    for (const Keyword& keyword : kKeywords) {
        const size_t length = std::strlen(keyword.word);
        // Words match only at the start of the line and in upper case. A line that matches none is
        // passed over without a message, and a repeated keyword overwrites the earlier value.
        if (std::strncmp(line, keyword.word, length) != 0) continue;
        const char* value = line + length;
        switch (keyword.kind) {
            case KeywordKind::text:
                pc::copy_bounded(keyword.text, value, kTextFieldSize);
                break;
            case KeywordKind::number:
                // LEVEL= alone is range-checked; the other numbers of this kind are cut to 16
                // bits.
                if (keyword.field == &VerifyConfig::level) {
                    take_level(door_decimal(value));
                } else {
                    verify_config.*keyword.field = low_16_bits(door_decimal(value));
                }
                break;
            case KeywordKind::yes_no:
                // Only the first letter counts: "Yes" and "y" give 1, while "1", "true" and an
                // empty value give 0.
                verify_config.*keyword.field = pc::ascii_lower(value[0]) == 'y' ? 1 : 0;
                break;
            case KeywordKind::wide_number:
                // Kept in 32 bits so that check_guard_settings sees the number as written; cut to
                // 16 bits, 65537 would look like 1.
                verify_config.*keyword.wide = door_decimal(value);
                if (keyword.wide == &VerifyConfig::strikes) verify_config.strikes_given = true;
                break;
            case KeywordKind::log:
                take_log_file(value);
                break;
        }
    }
}

void read_config_line(pc::DosFile* file, int n, char* destination, const char* label) {
    // A line that is read loses its trailing characters as trim_trailing defines them. One that is
    // absent is a configuration problem when the caller gave a label, and an empty text when it
    // did not.
    if (locked_fgets(destination, n, file) != nullptr) {
        pc::trim_trailing(destination);
    } else if (label != nullptr) {
        config_problem("Missing something, was expecting %s.\n", label);
    } else {
        destination[0] = '\0';
    }
}

void read_config(const char* file_name) {
    // Everything the keywords can set is reset first, so nothing from an earlier read survives a
    // file that leaves a keyword out.
    verify_config = VerifyConfig{};
    bbs_dir[0] = '\0';
    log_file[0] = '\0';
    strike_file[0] = '\0';
    phone_rule[0] = '\0';
    log_value_length = 0;
    otp_file[0] = '\0';

    // Deny-write sharing lets other programs read the file meanwhile but not change it.
    pc::DosFile* file = shared_fopen(file_name, "r", pc::kShareDenyWrite);
    if (file == nullptr) {
        config_problem("Can't find my configuration file (%s).\n", file_name);
        return;
    }

    read_config_line(file, kFixedLineLimit, line_buffer, "BBS Type");
    if (!pc::same_text_ignoring_case(line_buffer, "TRIBBS")) {
        config_problem("This program only works with TRIBBS systems and door files!\n");
    }
    char dropfile_dir[kDropDirLimit] = {};
    read_config_line(file, kDropDirLimit, dropfile_dir, "Path to door file");
    for (const char* label : kLaterFixedLines) {
        read_config_line(file, kFixedLineLimit, line_buffer, label);
    }

    read_keyword_lines(file, apply_config_keyword);
    pc::dos_fclose(file);
    // Has to wait for the last line, since STRIKEFILE= may stand below STRIKES=.
    check_guard_settings();
}

void read_log_keyword(const char* file_name) {
    log_file[0] = '\0';
    log_value_length = 0;
    bbs_dir[0] = '\0';
    pc::DosFile* file = pc::dos_fsopen(file_name, "r", pc::kShareDenyWrite);
    // Reports nothing: a file that cannot be opened just leaves both texts empty.
    if (file == nullptr) return;
    constexpr int kFixedLines = 6;
    char skipped[kLineBufferSize];
    for (int line = 0; line < kFixedLines; ++line) {
        read_config_line(file, line == 1 ? kDropDirLimit : kFixedLineLimit, skipped, nullptr);
    }
    read_keyword_lines(file, apply_log_keywords);
    pc::dos_fclose(file);
}
