/*
 * Fills door_session with what a door must know about its caller, from the text or binary files a
 * BBS leaves, or from a name typed at the console. door_load_config reads the five-line
 * configuration file first, because it gives the directory and the BBS type, and then
 * door_load_dropfile picks the reader for that type. Text formats are tables of rules that tie a
 * line number to a store function, while PCBoard's two files are read as fixed byte blocks. All
 * readers share door_reader, which holds the one open file, its name and the line buffer. The
 * door_load functions return a DoorLoadError, and the door_read functions turn an error into a
 * message and the end of the program.
 */
#include "door/dropfile.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "door/input.h"
#include "door/problem_hook.h"
#include "pc/console_io.h"
#include "pc/line_ports.h"
#include "pc/text.h"

// One file at a time is open through this state. The file name stays after the file is closed, so
// that door_load_message can still name the file that failed.
DoorReaderState door_reader;

namespace {

using DoorText = char[kDoorTextSize];

constexpr size_t kMessageSize = kReaderTextSize + 160;  // the path, a host reason, the text

// Clearing the pointer makes a second call harmless. That matters because door_load_fail calls
// this again after a reader has already closed its file on an error.
void close_reader_file() {
    if (door_reader.file == nullptr) return;
    pc::dos_fclose(door_reader.file);
    door_reader.file = nullptr;
}

// --- storing one line into its field ---

// A line's text goes into a field by one of these; `word` is the text a
// comparison looks for.
using StoreLine = void (*)(DoorSession& session, const char* line, const char* word);

// A rule with store_flag or raise_flag must give a word, since both hand it to strcmp. The other
// store functions ignore it, and it stays null for them.
struct LineRule {
    uint8_t line = 0;  // from 1
    StoreLine store = nullptr;
    const char* word = nullptr;
};

// The member expression yields a reference type, which the casts below cannot use to narrow a
// number, so the reference is taken off to leave the field's own type.
template <auto Field>
using FieldType = std::remove_reference_t<decltype(std::declval<DoorSession&>().*Field)>;

template <auto Field>
void store_text(DoorSession& session, const char* line, const char*) {
    pc::copy_text(session.*Field, line);
}

// Numbers keep the low bits that fit the field, as the C library's
// conversion into a 16-bit int does.
template <auto Field>
void store_decimal(DoorSession& session, const char* line, const char*) {
    session.*Field = static_cast<FieldType<Field>>(door_decimal(line));
}

// "COM2" and "COM2:" give 2: the conversion starts after three characters.
template <auto Field>
void store_decimal_from_4th(DoorSession& session, const char* line, const char*) {
    // strnlen stops at the end of a short line, so the pointer never passes the terminator: "CO"
    // leaves an empty text, which converts to 0.
    session.*Field = static_cast<FieldType<Field>>(door_decimal(line + strnlen(line, 3)));
}

// 1 when the line is exactly `word`, else 0.
template <auto Field>
void store_flag(DoorSession& session, const char* line, const char* word) {
    session.*Field = std::strcmp(line, word) == 0 ? 1 : 0;
}

// 1 when the line is exactly `word`, else unchanged.
template <auto Field>
void raise_flag(DoorSession& session, const char* line, const char* word) {
    if (std::strcmp(line, word) == 0) session.*Field = 1;
}

// DORINFO1.DEF keeps first and last name on two lines.
void append_last_name(DoorSession& session, const char* line, const char*) {
    // This relies on the first name being stored already, from the line before. "JOHN" has length
    // 4, so the blank goes to index 4 and the last name starts at index 5. A first name that
    // leaves no room for the blank and a terminator is kept as it is.
    const size_t length = std::strlen(session.user_name);
    if (length + 1 >= kDoorTextSize) return;
    session.user_name[length] = ' ';
    pc::copy_text(session.user_name + length + 1, kDoorTextSize - length - 1, line);
}

// DOOR.SYS: a caller on COM0 is local, whatever rate the file gives.
void store_baud_if_port(DoorSession& session, const char* line, const char*) {
    session.baud = session.com_port != 0 ? door_decimal(line) : 0;
}

// CALLINFO.BBS gives the rate as a code.
void store_baud_code(DoorSession& session, const char* line, const char*) {
    // The code is the index: 3 gives 9600, and 5 gives 0, the rate of a local caller. A code
    // outside 0 to 5 leaves the session's rate as it was.
    constexpr int32_t kRates[] = {2400, 300, 1200, 9600, 19200, 0};
    const int32_t code = door_decimal(line);
    if (code >= 0 && code < static_cast<int32_t>(std::size(kRates))) session.baud = kRates[code];
}

// A time limit never wraps into another: one beyond the session's field is
// its nearest limit (32767 minutes is more than 22 days), and is kept as
// written, so that the program can tell the sysop.
void keep_time_limit(DoorSession& session, int32_t minutes) {
    // For 40000 minutes the session gets 32767 and unfit_time_limit gets 40000. For a value that
    // fits, unfit_time_limit goes back to 0, so nothing is left over from an earlier load.
    const int32_t kept = std::clamp(minutes, kShortestTimeLimit, kLongestTimeLimit);
    session.time_limit = static_cast<int16_t>(kept);
    door_reader.unfit_time_limit = kept == minutes ? 0 : minutes;
}

void store_time_limit(DoorSession& session, const char* line, const char*) {
    keep_time_limit(session, door_decimal(line));
}

// CHAIN.TXT gives the time left in seconds.
void store_minutes_from_seconds(DoorSession& session, const char* line, const char*) {
    // The division drops the part of a minute: 3599 seconds give 59 minutes, and 59 seconds give
    // 0.
    keep_time_limit(session, door_decimal(line) / 60);
}

// DOOR32.SYS: every number it gives must be one.
int32_t checked_number(const char* line) {
    // The flag is only raised here, so one bad line marks the whole file. read_door32 clears it
    // before reading and looks at it after the last line.
    if (!door_is_number(line)) door_reader.bad_number = true;
    return door_decimal(line);
}

template <auto Field>
void store_number(DoorSession& session, const char* line, const char*) {
    session.*Field = static_cast<FieldType<Field>>(checked_number(line));
}

// The level keeps its low 16 bits, as every number does; one beyond them is
// kept as written too, so that the program can tell the sysop.
void keep_level(DoorSession& session, int32_t level) {
    // A level of 70000 is stored as 4464 (70000 - 65536) and kept whole in unfit_level. A level
    // that survives the cast unchanged sets unfit_level to 0.
    session.security_level = static_cast<int16_t>(level);
    door_reader.unfit_level = session.security_level == level ? 0 : level;
}

void store_level(DoorSession& session, const char* line, const char*) {
    keep_level(session, door_decimal(line));
}

void store_checked_level(DoorSession& session, const char* line, const char*) {
    keep_level(session, checked_number(line));
}

void store_checked_time_limit(DoorSession& session, const char* line, const char*) {
    keep_time_limit(session, checked_number(line));
}

// The type is held outside the session because read_door32 can settle port and rate only when all
// lines are in. The range check is made there too.
void store_comm_type(DoorSession&, const char* line, const char*) {
    door_reader.comm_type = checked_number(line);
}

void store_comm_handle(DoorSession&, const char* line, const char*) {
    door_reader.comm_handle = checked_number(line);
}

// 0 ASCII; 1 ANSI, 2 Avatar and 3 RIP terminals all speak ANSI.
void store_emulation(DoorSession& session, const char* line, const char*) {
    session.ansi = checked_number(line) >= 1 ? 1 : 0;
}

void store_bbs_type(DoorSession&, const char* line, const char*) {
    pc::copy_text(door_reader.bbs_type, sizeof door_reader.bbs_type, line);
}

// --- the formats ---

constexpr LineRule kConfigRules[] = {
    {1, store_bbs_type},
    {2, store_text<&DoorSession::dropfile_dir>},
    {3, store_text<&DoorSession::bbs_name>},
    {4, store_text<&DoorSession::sysop_name>},
    {5, store_decimal<&DoorSession::locked_baud>},
};
// Reading stops after this line, so a rule with a higher number would not run. A configuration
// file with fewer lines counts as a read error.
constexpr uint8_t kConfigLines = 5;

// last_line must reach the highest line number in the rules, or the rules beyond it do not run. A
// longer file is accepted and its remaining lines are not read, while a shorter one fails with a
// read error.
struct TextFormat {
    const char* file_name = nullptr;
    uint8_t last_line = 0;
    std::span<const LineRule> rules;
    bool alias_from_name = false;  // the format has no alias of its own
};

constexpr LineRule kTribbsRules[] = {
    {2, store_text<&DoorSession::user_name>},
    {4, store_level},
    {6, store_flag<&DoorSession::ansi>, "Y"},
    {7, store_time_limit},
    {8, store_text<&DoorSession::phone>},
    {11, store_decimal<&DoorSession::node>},
    {12, store_decimal<&DoorSession::com_port>},
    {13, store_decimal<&DoorSession::baud>},
    {16, raise_flag<&DoorSession::error_correcting>, "Y"},
    {19, store_text<&DoorSession::alias>},
};

constexpr LineRule kDoorSysRules[] = {
    {1, store_decimal_from_4th<&DoorSession::com_port>},
    {2, store_baud_if_port},
    {4, store_decimal<&DoorSession::node>},
    {10, store_text<&DoorSession::user_name>},
    {11, store_text<&DoorSession::location>},
    {12, store_text<&DoorSession::phone>},
    {15, store_level},
    {19, store_time_limit},
    {20, store_flag<&DoorSession::ansi>, "GR"},
    {36, store_text<&DoorSession::alias>},
};

constexpr LineRule kDorinfoRules[] = {
    {4, store_decimal_from_4th<&DoorSession::com_port>},
    {5, store_decimal<&DoorSession::baud>},
    {7, store_text<&DoorSession::user_name>},
    {8, append_last_name},
    {9, store_text<&DoorSession::location>},
    {10, store_flag<&DoorSession::ansi>, "1"},
    {11, store_level},
    {12, store_time_limit},
};

constexpr LineRule kCallinfoRules[] = {
    {1, store_text<&DoorSession::user_name>},
    {2, store_baud_code},
    {3, store_text<&DoorSession::location>},
    {4, store_level},
    {5, store_time_limit},
    {6, store_flag<&DoorSession::ansi>, "COLOR"},
    {17, store_text<&DoorSession::phone>},
    {29, store_decimal_from_4th<&DoorSession::com_port>},
    {33, raise_flag<&DoorSession::error_correcting>, "MNP/ARQ Connection"},
    {35, store_decimal<&DoorSession::node>},
};

constexpr LineRule kSfdoorsRules[] = {
    {2, store_text<&DoorSession::user_name>},
    {5, store_decimal<&DoorSession::baud>},
    {6, store_decimal<&DoorSession::com_port>},
    {7, store_time_limit},
    {10, store_flag<&DoorSession::ansi>, "TRUE"},
    {11, store_level},
    {21, raise_flag<&DoorSession::error_correcting>, "TRUE"},
    {24, store_decimal<&DoorSession::node>},
};

constexpr LineRule kChainRules[] = {
    {2, store_text<&DoorSession::alias>},
    {3, store_text<&DoorSession::user_name>},
    {11, store_level},
    {14, store_flag<&DoorSession::ansi>, "1"},
    {16, store_minutes_from_seconds},
    {20, store_decimal<&DoorSession::baud>},
    {21, store_decimal<&DoorSession::com_port>},
};

// The number lines here go through checked_number, so text in one of them rejects the file. There
// is no rule for the port, which read_door32 derives from the comm type.
constexpr LineRule kDoor32Rules[] = {
    {1, store_comm_type},
    {2, store_comm_handle},
    {3, store_number<&DoorSession::baud>},
    {6, store_text<&DoorSession::user_name>},
    {7, store_text<&DoorSession::alias>},
    {8, store_checked_level},
    {9, store_checked_time_limit},
    {10, store_emulation},
    {11, store_number<&DoorSession::node>},
};

constexpr TextFormat kTribbsSys{"TRIBBS.SYS", 19, kTribbsRules};
constexpr TextFormat kDoorSys{"DOOR.SYS", 36, kDoorSysRules};
constexpr TextFormat kDorinfo1Def{"DORINFO1.DEF", 12, kDorinfoRules, true};
constexpr TextFormat kCallinfoBbs{"CALLINFO.BBS", 35, kCallinfoRules, true};
constexpr TextFormat kSfdoorsDat{"SFDOORS.DAT", 24, kSfdoorsRules, true};
constexpr TextFormat kChainTxt{"CHAIN.TXT", 21, kChainRules};
constexpr TextFormat kDoor32Sys{"DOOR32.SYS", 11, kDoor32Rules};

// The first and last values are the bounds of the range check in read_door32, so a new type must
// keep the range without gaps.
enum CommType : int32_t { kCommLocal = 0, kCommSerial = 1, kCommTelnet = 2 };
// A remote caller whose BBS gives no rate (a telnet connection has none)
// must not pass for a local one, whose rate is 0.
constexpr int32_t kNominalBaud = 38400;

struct BbsFamily {
    const char* keyword = nullptr;
    BbsType type = BbsType::tribbs;
};
// The keywords are compared whole and must be upper case, since door_load_config raises the
// configured type to upper case first. A new family needs an entry here and a case in
// door_load_dropfile.
constexpr BbsFamily kBbsFamilies[] = {
    {"GAP", BbsType::gap},   {"PCB", BbsType::pcb},       {"SF", BbsType::sf},
    {"RBBS", BbsType::rbbs}, {"WC", BbsType::wc},         {"TRIBBS", BbsType::tribbs},
    {"WWIV", BbsType::wwiv}, {"DOOR32", BbsType::door32},
};

// PCBOARD.SYS: the first 128 bytes, of which the door takes these.
struct Le16 {
    // Low byte first, whatever the host's own order: 0x2C, 0x01 gives 44 + 256 = 300. Byte members
    // also keep the alignment at 1, so the value can sit at the odd offset 109.
    uint8_t bytes[2] = {};
    [[nodiscard]] uint16_t value() const {
        return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    }
};
// read_block fills this straight from the file. Every member is made of single bytes, so there is
// no padding and each field lies at its offset in the file.
struct PcboardSys {
    char before_ansi[11] = {};
    char ansi = 0;
    char before_baud[6] = {};
    char baud[5] = {};
    char before_name[61] = {};
    char user_name[25] = {};
    Le16 time_limit;  // minutes
    int8_t node = 0;
    char before_port[13] = {};
    uint8_t com_port = 0;  // an ASCII digit
    char tail[2] = {};
};
// Changing the width of one filler would shift all fields after it. These checks turn such a slip
// into a build error instead of wrong caller data.
static_assert(sizeof(PcboardSys) == 128);
static_assert(offsetof(PcboardSys, ansi) == 11);
static_assert(offsetof(PcboardSys, baud) == 18);
static_assert(offsetof(PcboardSys, user_name) == 84);
static_assert(offsetof(PcboardSys, time_limit) == 109);
static_assert(offsetof(PcboardSys, node) == 111);
static_assert(offsetof(PcboardSys, com_port) == 125);

// USERS: the first 400 bytes, the first user record.
struct PcboardUser {
    // The same kind of overlay as PcboardSys: 25 + 24 + 12 + 13 + 33 bytes put the level at offset
    // 107, and the tail fills the record up to 400.
    char before_location[25] = {};
    char location[24] = {};
    char before_phone[12] = {};
    char phone[13] = {};
    char before_level[33] = {};
    uint8_t security_level = 0;
    char tail[292] = {};
};
static_assert(sizeof(PcboardUser) == 400);
static_assert(offsetof(PcboardUser, location) == 25);
static_assert(offsetof(PcboardUser, phone) == 61);
static_assert(offsetof(PcboardUser, security_level) == 107);

// --- reading ---

// Reads lines 1 to last_line of the open file, storing each line that has a
// rule as it arrives, then closes the file.
DoorLoadError read_lines(uint8_t last_line, std::span<const LineRule> rules) {
    // The file must already be open. Each line overwrites the one before in door_reader.line, so a
    // store function has to copy or convert what it needs. When the file ends early, the fields
    // stored so far stay in the session.
    for (int number = 1; number <= last_line; ++number) {
        const char* line = door_fgets(door_reader.line, sizeof door_reader.line, door_reader.file);
        if (line == nullptr) {
            close_reader_file();
            return DoorLoadError::read;
        }
        // The whole table is searched for each line, so the order of the rules does not matter.
        // Fields are filled in the order of the file's lines.
        for (const LineRule& rule : rules) {
            if (rule.line == number) rule.store(door_session, line, rule.word);
        }
    }
    close_reader_file();
    return DoorLoadError::none;
}

// Opens door_reader.file_name; false, the host's reason kept, when it cannot.
bool open_reader_file(const char* mode) {
    door_reader.file = pc::dos_fopen(door_reader.file_name, mode);
    door_reader.open_error = door_reader.file != nullptr ? 0 : pc::dos_last_host_error();
    // A file that simply is not there needs no host reason. With 0 here door_load_message names
    // the file alone.
    if (door_reader.open_error == ENOENT) door_reader.open_error = 0;
    return door_reader.file != nullptr;
}

// Names `file_name` in the drop-file directory and opens it.
DoorLoadError open_dropfile(const char* file_name, const char* mode) {
    // No separator is added between the parts, so the directory must already end in a backslash,
    // which end_with_backslash sees to: "C:\NODE1\" and "DOOR.SYS" give "C:\NODE1\DOOR.SYS".
    std::snprintf(door_reader.file_name, sizeof door_reader.file_name, "%s%s",
                  door_session.dropfile_dir, file_name);
    // Asking first keeps two cases apart for the sysop: a file that is missing, and one that is
    // there but cannot be opened.
    if (!door_file_exists(door_reader.file_name)) return DoorLoadError::not_found;
    if (!open_reader_file(mode)) return DoorLoadError::open;
    door_reader.dropfile_read = pc::dos_identity(door_reader.file_name, door_reader.dropfile) == 0;
    return DoorLoadError::none;
}

DoorLoadError read_text_format(const TextFormat& format) {
    if (const DoorLoadError error = open_dropfile(format.file_name, "r");
        error != DoorLoadError::none) {
        return error;
    }
    const DoorLoadError error = read_lines(format.last_line, format.rules);
    // The alias is copied only after all lines are in, because DORINFO1.DEF completes the user
    // name on a later line than the one that starts it.
    if (error == DoorLoadError::none && format.alias_from_name) {
        pc::copy_text(door_session.alias, door_session.user_name);
    }
    return error;
}

// Reads the start of a binary file over the record. The bytes are written without any constructor,
// hence the demand for a trivially copyable type.
template <typename Record>
DoorLoadError read_block(const char* file_name, Record& record) {
    static_assert(std::is_trivially_copyable_v<Record>);
    if (const DoorLoadError error = open_dropfile(file_name, "rb"); error != DoorLoadError::none) {
        return error;
    }
    // With an element size of 1 the result counts bytes, so a file one byte short gives 127 of 128
    // and is a read error.
    const size_t got = pc::dos_fread(&record, 1, sizeof record, door_reader.file);
    close_reader_file();
    return got == sizeof record ? DoorLoadError::none : DoorLoadError::read;
}

// A fixed-width text: its bytes without NULs, blanks trimmed.
template <size_t Width>
void gather_text(DoorText& field, const char (&bytes)[Width]) {
    // This bound leaves room for the terminator even when no byte is NUL. A NUL is skipped and
    // does not end the text, so the bytes A, NUL, B give "AB".
    static_assert(Width < kDoorTextSize);
    size_t length = 0;
    for (const char c : bytes) {
        if (c != '\0') field[length++] = c;
    }
    field[length] = '\0';
    pc::trim_spaces(field);
}

// Both files are read before the session is touched, so a failure in either leaves the caller's
// fields unchanged.
DoorLoadError read_pcboard() {
    PcboardSys sys;
    PcboardUser user;
    if (const DoorLoadError error = read_block("PCBOARD.SYS", sys); error != DoorLoadError::none) {
        return error;
    }
    if (const DoorLoadError error = read_block("USERS", user); error != DoorLoadError::none) {
        return error;
    }
    DoorSession& s = door_session;
    s.com_port = static_cast<uint16_t>(sys.com_port - '0');
    // The five bytes may be all digits, as in "19200", with no terminator. They are gathered into
    // a proper string before door_decimal walks over them.
    DoorText baud;
    gather_text(baud, sys.baud);
    s.baud = door_decimal(baud);
    gather_text(s.user_name, sys.user_name);
    gather_text(s.location, user.location);
    s.ansi = sys.ansi == 'Y' ? 1 : 0;
    s.security_level = user.security_level;
    keep_time_limit(s, sys.time_limit.value());
    gather_text(s.phone, user.phone);
    s.node = static_cast<uint16_t>(sys.node);
    pc::copy_text(s.alias, s.user_name);
    return DoorLoadError::none;
}

// DOOR32.SYS: a local caller, or a remote one on COM1; a telnet caller's line
// is the socket the BBS left open for the door.
DoorLoadError read_door32() {
    DoorReaderState& r = door_reader;
    // The rules only raise bad_number, and com1_line is written only for a telnet caller. Without
    // this reset a second load would see the state of the first.
    r.bad_number = false;
    r.com1_line[0] = '\0';
    if (const DoorLoadError error = read_text_format(kDoor32Sys); error != DoorLoadError::none) {
        return error;
    }
    // Checked before the port and rate are settled, though the text and number fields of the rules
    // are already stored by now.
    if (r.bad_number || r.comm_type < kCommLocal || r.comm_type > kCommTelnet) {
        return DoorLoadError::read;
    }
    DoorSession& s = door_session;
    if (r.comm_type == kCommLocal) {
        s.baud = 0;
        s.com_port = 0;
        return DoorLoadError::none;
    }
    s.com_port = 1;
    if (s.baud <= 0) s.baud = kNominalBaud;
    // Handle 5 gives "telnet:fd:5", which door_load_hand_down_line later attaches to COM1. For a
    // serial caller the text stays empty and nothing is handed down.
    if (r.comm_type == kCommTelnet) {
        std::snprintf(r.com1_line, sizeof r.com1_line, "telnet:fd:%ld",
                      static_cast<long>(r.comm_handle));
    }
    return DoorLoadError::none;
}

// Local mode: the sysop types the caller's name.
DoorLoadError local_logon() {
    DoorSession& s = door_session;
    if (!pc::con_readable()) return DoorLoadError::no_terminal;
    pc::con_write("\xFE Local Logon\n");
    do {
        pc::con_write("\xFE Please enter your name: ");
        if (!pc::con_getline(s.user_name, sizeof s.user_name)) {
            door_end_if_hung_up();  // a hang-up request, or the terminal gone: nobody to tell
            s.user_name[0] = '\0';
            return DoorLoadError::no_name;
        }
    } while (s.user_name[0] == '\0');
    pc::copy_text(s.alias, s.user_name);
    return DoorLoadError::none;
}

// The drop-file directory ends in exactly one backslash of its own; an empty
// one is the root of the current drive.
void end_with_backslash(DoorText& directory) {
    // "C:\NODE1" gets a backslash added, and an empty text becomes "\". When the field is full,
    // its last character gives way to the backslash so that the terminator still fits.
    size_t length = std::strlen(directory);
    if (length > 0 && directory[length - 1] == '\\') return;
    if (length + 1 >= kDoorTextSize) length = kDoorTextSize - 2;
    directory[length] = '\\';
    directory[length + 1] = '\0';
}

// door_load_fail ends the program, so a return from here means that the load worked.
void check(DoorLoadError error) {
    if (error != DoorLoadError::none) door_load_fail(error);
}

}  // namespace

// --- loading ---

DoorLoadError door_load_config() {
    DoorSession& s = door_session;
    if (s.argc < 2 || s.argv == nullptr) return DoorLoadError::no_config_name;
    pc::upper_case(s.argv[1]);
    pc::copy_text(door_reader.file_name, sizeof door_reader.file_name, s.argv[1]);
    if (!open_reader_file("r")) return DoorLoadError::config_open;
    if (const DoorLoadError error = read_lines(kConfigLines, kConfigRules);
        error != DoorLoadError::none) {
        return error;
    }

    // This comes after the configuration is read, so a local run still has the BBS and sysop
    // names. The BBS type is not looked at and no drop file is opened.
    if (s.argc >= 3) {
        pc::upper_case(s.argv[2]);
        if (std::strcmp(s.argv[2], "LOCAL") == 0) return local_logon();
    }
    end_with_backslash(s.dropfile_dir);
    pc::upper_case(s.dropfile_dir);
    pc::upper_case(door_reader.bbs_type);
    for (const BbsFamily& family : kBbsFamilies) {
        if (std::strcmp(door_reader.bbs_type, family.keyword) == 0)
            return door_load_dropfile(family.type);
    }
    return DoorLoadError::bad_bbs_type;
}

// The directory in the session must already end in a backslash when this is called directly.
DoorLoadError door_load_dropfile(BbsType type) {
    switch (type) {
        case BbsType::gap:
            return read_text_format(kDoorSys);
        case BbsType::pcb:
            return read_pcboard();
        case BbsType::sf:
            return read_text_format(kSfdoorsDat);
        case BbsType::rbbs:
            return read_text_format(kDorinfo1Def);
        case BbsType::wc:
            return read_text_format(kCallinfoBbs);
        case BbsType::tribbs:
            return read_text_format(kTribbsSys);
        case BbsType::wwiv:
            return read_text_format(kChainTxt);
        case BbsType::door32:
            return read_door32();
    }
    // Reached only by a value that is none of the enumerators. Leaving out a default case lets the
    // compiler warn when a new type has no case.
    return DoorLoadError::bad_bbs_type;
}

// Call it after the drop file is loaded, since read_door32 prepares the text. A refused line is
// reported as a read error, so the message names the file last opened.
DoorLoadError door_load_hand_down_line() {
    if (door_reader.com1_line[0] == '\0') return DoorLoadError::none;
    return pc::name_serial_line(1, door_reader.com1_line) == pc::LineNaming::refused
               ? DoorLoadError::read
               : DoorLoadError::none;
}

// Writes the message for an error into out and returns its length without the terminator. A size
// of 0 writes nothing. The file named is the one last put in door_reader.file_name.
size_t door_load_message(DoorLoadError error, char* out, size_t size) {
    if (size == 0) return 0;
    // A file that is there but refused is named with the host's reason first:
    // "not a regular file: C:\NODE1\TRIBBS.SYS".
    char reason_and_file[kReaderTextSize + 64];
    const char* file = door_reader.file_name;
    if ((error == DoorLoadError::config_open || error == DoorLoadError::open) &&
        door_reader.open_error != 0) {
        std::snprintf(reason_and_file, sizeof reason_and_file, "%s: %s",
                      pc::dos_reason_text(door_reader.open_error), file);
        file = reason_and_file;
    }
    int length = 0;
    switch (error) {
        case DoorLoadError::none:
            out[0] = '\0';
            break;
        case DoorLoadError::no_config_name:
            length = std::snprintf(
                out, size, "\xFE ERROR: Config file name not specified on command line!\a\a\n");
            break;
        case DoorLoadError::config_open:
            length = std::snprintf(out, size, "\xFE ERROR: Unable to open file: %s!\a\a\n", file);
            break;
        case DoorLoadError::read:
            length = std::snprintf(out, size, "\xFE Error reading file: %s!\n\a\a", file);
            break;
        case DoorLoadError::bad_bbs_type:
            length =
                std::snprintf(out, size, "\xFE Invalid BBS type %s!\a\a\n", door_reader.bbs_type);
            break;
        case DoorLoadError::not_found:
            length = std::snprintf(out, size, "\xFE ERROR: %s not found!\a\a\n", file);
            break;
        case DoorLoadError::open:
            length = std::snprintf(out, size, "\xFE ERROR opening file: %s!\a\a\n", file);
            break;
        case DoorLoadError::no_name:
            length = std::snprintf(out, size,
                                   "\n\xFE ERROR: No name entered for the local logon!\a\a\n");
            break;
        case DoorLoadError::no_terminal:
            length = std::snprintf(out, size, "\xFE ERROR: No terminal for the local logon!\a\a\n");
            break;
    }
    if (length < 0) length = 0;
    // snprintf returns the length the full text would have had. A 50-character message in a buffer
    // of 32 therefore returns 31, the characters that are really there.
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

// Does not return. The message is built first, then shown and passed to the hook if one is set.
// The file is closed here because door_read_line can fail while it is still open.
void door_load_fail(DoorLoadError error) {
    char message[kMessageSize];
    const size_t length = door_load_message(error, message, sizeof message);
    // Without a terminal the machine's line at start has told the sysop why;
    // the message goes to the run's record only.
    if (error != DoorLoadError::no_terminal) pc::con_write(std::string_view(message, length));
    if (door_problem_hook != nullptr) door_problem_hook(message);
    close_reader_file();
    std::exit(1);
}

// --- the door's entry points ---

void door_read_config() {
    check(door_load_config());
}

// The result points into door_reader.line and holds only until the next read. With no file open
// door_fgets gives null, and the program ends with the read error.
char* door_read_line() {
    char* line = door_fgets(door_reader.line, sizeof door_reader.line, door_reader.file);
    if (line == nullptr) door_load_fail(DoorLoadError::read);
    return line;
}

// This and the six functions after it load one fixed format whatever type the configuration names.
// They need the drop-file directory in the session, and on an error they end the program.
void door_read_tribbs() {
    check(door_load_dropfile(BbsType::tribbs));
}
void door_read_gap() {
    check(door_load_dropfile(BbsType::gap));
}
void door_read_rbbs() {
    check(door_load_dropfile(BbsType::rbbs));
}
void door_read_wc() {
    check(door_load_dropfile(BbsType::wc));
}
void door_read_sf() {
    check(door_load_dropfile(BbsType::sf));
}
void door_read_pcb() {
    check(door_load_dropfile(BbsType::pcb));
}
void door_read_wwiv() {
    check(door_load_dropfile(BbsType::wwiv));
}
void door_read_door32() {
    check(door_load_dropfile(BbsType::door32));
}

void door_hand_down_line() {
    check(door_load_hand_down_line());
}

// --- helpers ---

char* door_fgets(char* buffer, int size, pc::DosFile* file) {
    // Null means no line: no file, no room, the end of the file or a failed read. An empty line is
    // a line and comes back as "". The newline is taken off only when it is there, so a last line
    // without one is kept whole.
    if (file == nullptr || size <= 0 || pc::dos_feof(file)) return nullptr;
    if (pc::dos_fgetline(buffer, size, file) == nullptr) return nullptr;
    const size_t length = std::strlen(buffer);
    if (length > 0 && buffer[length - 1] == '\n') buffer[length - 1] = '\0';
    return buffer;
}

// Mode 0 asks only whether the path exists, not whether it can be read, so opening the file can
// still fail.
int door_file_exists(const char* path) {
    return pc::dos_access(path, 0) == 0 ? 1 : 0;
}

// Skips leading white space, takes one sign and then digits up to the first other character, so
// "12abc" gives 12 and a text without digits gives 0. Values out of range stop at the nearest
// limit.
int32_t door_decimal(const char* text) {
    // One above INT32_MAX, so that -2147483648 comes out exactly. The positive 2147483648 is
    // brought down to 2147483647 at the end.
    constexpr int64_t kMagnitudeLimit = int64_t{INT32_MAX} + 1;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Limiting after each digit keeps the 64-bit sum from overflowing, however many digits the
        // text has.
        if (magnitude > kMagnitudeLimit) magnitude = kMagnitudeLimit;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

// Stricter than door_decimal: at least one digit, and nothing but blanks and tabs around the
// number. " -5 " passes, while "", "+" and "12x" do not. The range is not tested, so a number too
// large passes and door_decimal limits it.
bool door_is_number(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return false;
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0';
}

// "JOHN SMITH" gives "JOHN". A name without a blank is kept whole as far as it fits, and one that
// starts with a blank gives an empty field.
void door_first_word(char (&field)[kDoorTextSize], const char* name) {
    pc::copy_text(field, name);
    if (char* blank = std::strchr(field, ' ')) *blank = '\0';
}
