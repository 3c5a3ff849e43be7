// doorward-data: the sysop's tool for TriBBS data trees. It makes a new
// tree, adds users, and shows users and messages exactly as the door finds
// them, through the door's own data layer (the same paths, locks, hashing
// and probing).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/system.h"
#include "bbsdata/users.h"
#include "pc/dos_files.h"
#include "pc/dos_path.h"
#include "pc/host/host_machine.h"
#include "pc/shown_text.h"
#include "pc/text.h"
#include "tools/tree_undo.h"

namespace {

namespace fs = std::filesystem;
using pc::append_shown;
using pc::shown_field;
using pc::shown_text;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr size_t kMaxNameLength = 60;   // the index's name field
constexpr size_t kMaxPhoneLength = 30;  // the room of the phone number
constexpr int kMaxConferences = 9999;   // four digits of Mcccc
constexpr int32_t kMaxUsers = 0xFFFF;   // the door takes 16 bits of an index entry's user number
constexpr size_t kHostPathSize = 4096;
// The tree is reached as a drive of its own, so its path length never
// matters to the 80-character data-file paths. Messages show the folder as
// the user gave it instead.
constexpr char kTreeDrive = 'Z';
constexpr const char* kTreeRoot = "Z:";
constexpr std::string_view kTreePrefix = "Z:\\";

// Every file the door opens; the data layer would create a missing one.
constexpr const char* kTreeFiles[] = {"SYSDAT1.DAT",      "MWORK\\MCONF.DAT", "MWORK\\FAREA.DAT",
                                      "MWORK\\USERS.DAT", "MWORK\\USERS.SPM", "MWORK\\USERS.SPF",
                                      "MWORK\\USERS.IDX", "MWORK\\ALIAS.IDX"};

constexpr const char* kUsage =
    "Usage: doorward-data COMMAND DIR [ARGUMENTS]\n"
    "TriBBS data trees as the Doorward door reads and writes them.\n"
    "\n"
    "  new DIR [--conferences N] [--sysop NAME]\n"
    "      a new tree: SYSDAT1.DAT with the default system record, MWORK with\n"
    "      MCONF.DAT holding N conferences (default 1), FAREA.DAT, empty user\n"
    "      files and full-size empty name indexes. DIR must not hold a tree.\n"
    "  adduser DIR --name NAME [--alias ALIAS] [--phone TEXT]\n"
    "          [--birthdate MM/DD/YY] [--level N]\n"
    "      appends a user to USERS.DAT and enters the name in USERS.IDX (the\n"
    "      alias in ALIAS.IDX); prints the new record number.\n"
    "  show DIR NAME\n"
    "      the user record the door finds for NAME, one 'field: value' a line.\n"
    "  messages DIR CONF\n"
    "      every message header of conference CONF with its text.\n"
    "\n"
    "show and messages only read. new and adduser change nothing unless they\n"
    "succeed. Exit code 0 on success, 1 when the tree or the input is refused,\n"
    "2 on a usage error.\n";

// The host file a DOS path names.
bool host_path_of(const char* dos_path, char (&host)[kHostPathSize]) {
    return pc::map_dos_path(dos_path, host, sizeof host) == pc::PathMapping::ok;
}

std::string tree_dir;   // DIR as the user gave it
std::string tree_root;  // the host folder of the tree's drive
TreeUndo tree_undo;     // what the running command has written so far

// A file of the tree by the host path the user gave, in the letter case
// found on the host: DIR/MWORK/USERS.DAT.
std::string tree_file(std::string_view relative) {
    std::string path = tree_dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string dos = std::string(kTreePrefix) + std::string(relative);
    char host[kHostPathSize];
    if (!tree_root.empty() && host_path_of(dos.c_str(), host) &&
        std::string_view(host).substr(0, tree_root.size()) == tree_root) {
        return (path == "/" ? "" : path) + (host + tree_root.size());
    }
    if (path != "/") path += '/';
    for (const char c : relative) path += c == '\\' ? '/' : c;
    return path;
}

// A data-layer message with the tree's drive shown as the user's folder.
std::string with_host_paths(std::string_view message) {
    const size_t at = message.find(kTreePrefix);
    if (at == std::string_view::npos) return std::string(message);
    const std::string_view rest = message.substr(at + kTreePrefix.size());
    const size_t end = std::min(rest.find(' '), rest.size());
    return std::string(message.substr(0, at)) + tree_file(rest.substr(0, end)) +
           std::string(rest.substr(end));
}

[[noreturn]] void usage_error(const char* problem, const char* detail = "") {
    std::fprintf(stderr, "doorward-data: %s%s\nTry 'doorward-data --help'.\n", problem,
                 shown_text(detail).c_str());
    std::exit(kExitUsage);
}

// Says why, puts back whatever the command had written, and exits 1. Every
// text from outside reaches it through shown_text.
[[noreturn]] void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* format, ...) {
    std::fputs("doorward-data: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    if (!tree_undo.empty()) {
        // Whatever the streams still hold goes out now, before it is undone.
        close_bbs_files();
        std::fputs(tree_undo.undo() ? "doorward-data: every change undone; the tree is as it was\n"
                                    : "doorward-data: the tree could not be put back wholly\n",
                   stderr);
    }
    std::exit(kExitRefused);
}

// The data layer's fatal errors, as the tool's own.
void report_data_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report_data_error(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    pc::vformat_text(message, sizeof message, format, args);
    va_end(args);
    refuse("%s", shown_text(with_host_paths(message)).c_str());
}

struct Options {
    std::string dir;
    std::string name;
    std::string alias;
    std::string phone;
    std::string birthdate;
    std::string level = "0";
    std::string conferences = "1";
    std::string sysop;
    std::string positional;  // show: NAME, messages: CONF
    bool has_name = false;
};

// The command's arguments: DIR, then options (--key VALUE or --key=VALUE)
// and at most one more positional argument.
Options parse_arguments(std::string_view command, int argc, char** argv) {
    Options options;
    struct Known {
        const char* key;
        std::string Options::*field;
        std::string_view command;
    };
    const Known known[] = {
        {"--conferences", &Options::conferences, "new"},
        {"--sysop", &Options::sysop, "new"},
        {"--name", &Options::name, "adduser"},
        {"--alias", &Options::alias, "adduser"},
        {"--phone", &Options::phone, "adduser"},
        {"--birthdate", &Options::birthdate, "adduser"},
        {"--level", &Options::level, "adduser"},
    };
    int positionals = 0;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() > 2 && arg.substr(0, 2) == "--") {
            const size_t equals = arg.find('=');
            const std::string_view key = arg.substr(0, equals);
            const Known* option = nullptr;
            for (const Known& k : known) {
                if (key == k.key && command == k.command) option = &k;
            }
            if (option == nullptr) usage_error("unknown option for this command: ", argv[i]);
            std::string value;
            if (equals != std::string_view::npos) {
                value = std::string(arg.substr(equals + 1));
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                usage_error("missing value of ", argv[i]);
            }
            options.*(option->field) = value;
            if (option->field == &Options::name) options.has_name = true;
            continue;
        }
        ++positionals;
        if (positionals == 1) {
            options.dir = std::string(arg);
        } else if (positionals == 2 && (command == "show" || command == "messages")) {
            options.positional = std::string(arg);
        } else {
            usage_error("unexpected argument: ", argv[i]);
        }
    }
    if (options.dir.empty()) usage_error("missing DIR");
    if ((command == "show" || command == "messages") && options.positional.empty()) {
        usage_error(command == "show" ? "missing NAME" : "missing CONF");
    }
    if (command == "adduser" && !options.has_name) usage_error("adduser needs --name NAME");
    return options;
}

// A whole decimal number in [low, high], or refused.
long parse_number(const std::string& text, const char* what, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        refuse("%s must be a number from %ld to %ld, not '%s'", what, low, high,
               shown_text(text).c_str());
    }
    return value;
}

bool printable_ascii(const std::string& text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// A name as the index keeps it: trimmed, 1-60 printable characters.
std::string checked_name(const std::string& given, const char* what) {
    char copy[256];
    if (given.size() >= sizeof copy)
        refuse("%s is longer than %zu characters", what, kMaxNameLength);
    pc::copy_text(copy, given.c_str());
    const std::string name = pc::trim_spaces(copy);
    if (name.empty()) refuse("%s is empty", what);
    if (name.size() > kMaxNameLength) {
        refuse("%s is longer than %zu characters: '%s'", what, kMaxNameLength,
               shown_text(name).c_str());
    }
    if (!printable_ascii(name)) {
        refuse("%s may hold printable ASCII characters only, not '%s'", what,
               shown_text(name).c_str());
    }
    return name;
}

// MM/DD/YY naming a day that exists. The record keeps two digits of the
// year; 02/29 is a day when they are divisible by 4, so 00 is taken as 2000
// (a leap year), not 1900.
void check_birthdate(const std::string& date) {
    bool valid = date.size() == 8 && date[2] == '/' && date[5] == '/';
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) valid = valid && date[i] >= '0' && date[i] <= '9';
    if (!valid) refuse("birthdate must be MM/DD/YY, not '%s'", shown_text(date).c_str());
    const int month = (date[0] - '0') * 10 + (date[1] - '0');
    const int day = (date[3] - '0') * 10 + (date[4] - '0');
    const int year = (date[6] - '0') * 10 + (date[7] - '0');
    static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) refuse("birthdate %s has no month %d", date.c_str(), month);
    const int days = month == 2 && year % 4 != 0 ? 28 : kDaysInMonth[month - 1];
    if (day < 1 || day > days) {
        refuse("birthdate %s does not exist: %02d/%02d has %d days", date.c_str(), month, year,
               days);
    }
}

void attach_tree(const std::string& dir) {
    tree_dir = dir;
    std::error_code error;
    const fs::path absolute = fs::absolute(dir, error);
    if (error) refuse("%s: %s", shown_text(dir).c_str(), error.message().c_str());
    pc::mutable_machine_config().host.set_drive(kTreeDrive, absolute.string());
    tree_root = absolute.string();
    while (!tree_root.empty() && tree_root.back() == '/') tree_root.pop_back();
    pc::copy_text(bbs_dir, kTreeRoot);
}

// The DOS path of a file of the tree, and the host path it maps to.
std::string dos_tree_path(const char* relative) {
    return std::string(kTreePrefix) + relative;
}
std::string host_tree_path(const char* relative) {
    char host[kHostPathSize];
    if (!host_path_of(dos_tree_path(relative).c_str(), host)) {
        refuse("the path of %s is too long", shown_text(tree_file(relative)).c_str());
    }
    return host;
}

// 0 when `relative` is there and allows `access` (DOS access mode: 0
// existence, 2 writing, 4 reading), else the host's reason.
int tree_file_access(const char* relative, int access) {
    errno = 0;
    if (pc::dos_access(dos_tree_path(relative).c_str(), access) == 0) return 0;
    return errno != 0 ? errno : ENOENT;
}
bool tree_file_exists(const char* relative) {
    return tree_file_access(relative, 0) == 0;
}

// An existing tree: refused unless every file the door opens is there, and
// may be read (and, `for_writing`, written).
void require_tree(const std::string& dir, bool for_writing) {
    if (!fs::is_directory(dir)) refuse("%s is not a directory", shown_text(dir).c_str());
    attach_tree(dir);
    for (const char* file : kTreeFiles) {
        const int missing = tree_file_access(file, 0);
        if (missing == ENOENT)
            refuse("%s holds no TriBBS tree: %s is missing", shown_text(dir).c_str(), file);
        const int refused = missing != 0 ? missing : tree_file_access(file, for_writing ? 6 : 4);
        if (refused != 0) {
            refuse("cannot %s %s: %s", for_writing ? "write" : "read",
                   shown_text(tree_file(file)).c_str(), std::strerror(refused));
        }
    }
}

template <size_t N>
void set_text(char (&field)[N], const std::string& text) {
    pc::copy_text(field, text.c_str());
}

// Writes `count` records from record `first` on with the data layer's
// locked transfer, noted for undo first. A failed write undoes the command
// and refuses it.
template <typename T>
void write_records(DATAFILE<T>& file, int32_t first, const T* records, uint16_t count) {
    const std::string shown = shown_text(with_host_paths(file.file_name));
    char host[kHostPathSize];
    if (!host_path_of(file.file_name, host)) refuse("the path of %s is too long", shown.c_str());
    const int64_t offset = int64_t{first - 1} * int64_t{sizeof(T)};
    const size_t length = sizeof(T) * count;
    if (offset < 0 || offset + static_cast<int64_t>(length) > INT32_MAX)
        refuse("%s would pass 2 GiB", shown.c_str());
    if (!tree_undo.before_write(host, shown, offset, length)) {
        refuse("cannot read %s, so a write to it could not be undone", shown.c_str());
    }
    errno = 0;
    if (file.is_open == 0 ||
        pc::dos_fseek(file.stream, static_cast<int32_t>(offset), SEEK_SET) != 0 ||
        locked_fwrite(records, static_cast<uint16_t>(sizeof(T)), count, file.stream) != count) {
        refuse("cannot write %s: %s", shown.c_str(),
               errno != 0 ? std::strerror(errno) : "not locked");
    }
}

template <typename T>
void write_record(DATAFILE<T>& file, int32_t n) {
    write_records(file, n, &file.record, 1);
}

// A file the running command made, undone by removing it.
void note_created(const char* relative) {
    tree_undo.created(host_tree_path(relative), shown_text(tree_file(relative)));
}

// Makes SYSDAT1.DAT where there was none: of several `new` at once, only
// one can, and the others find a tree.
void claim_new_tree() {
    const std::string host = host_tree_path("SYSDAT1.DAT");
    errno = 0;
    std::FILE* file = std::fopen(host.c_str(), "wbx");  // x: only if it is not there
    if (file == nullptr && errno == EEXIST) {
        refuse("%s already holds a TriBBS tree (SYSDAT1.DAT); nothing changed",
               shown_text(tree_dir).c_str());
    }
    if (file == nullptr) {
        refuse("cannot create %s: %s", shown_text(tree_file("SYSDAT1.DAT")).c_str(),
               std::strerror(errno));
    }
    std::fclose(file);
    note_created("SYSDAT1.DAT");
}

int command_new(const Options& options) {
    const long conferences = parse_number(options.conferences, "--conferences", 1, kMaxConferences);
    const std::string sysop =
        options.sysop.empty() ? std::string() : checked_name(options.sysop, "--sysop");
    std::error_code error;
    fs::create_directories(options.dir, error);
    if (error || !fs::is_directory(options.dir))
        refuse("cannot make directory %s", shown_text(options.dir).c_str());
    attach_tree(options.dir);
    for (const char* file : kTreeFiles) {
        if (tree_file_exists(file)) {
            refuse("%s already holds a TriBBS tree (%s); nothing changed",
                   shown_text(options.dir).c_str(), file);
        }
    }
    claim_new_tree();
    if (!tree_file_exists("MWORK")) {
        fs::create_directory(fs::path(options.dir) / "MWORK", error);
        if (error)
            refuse("cannot make %s: %s", shown_text(tree_file("MWORK")).c_str(),
                   error.message().c_str());
        note_created("MWORK");
    }

    detect_share();
    sysdat1_dat.open_file();
    set_default_system_record(sysdat1_dat.record);
    if (!sysop.empty()) set_text(sysdat1_dat.record.sysop, sysop);
    write_record(sysdat1_dat, 1);

    mconf_dat.open_file();
    note_created("MWORK\\MCONF.DAT");
    const std::vector<MCONFDATA> empty_conferences(static_cast<size_t>(conferences));
    write_records(mconf_dat, 1, empty_conferences.data(), static_cast<uint16_t>(conferences));

    farea_dat.open_file();
    note_created("MWORK\\FAREA.DAT");
    users_dat.open_file();
    note_created("MWORK\\USERS.DAT");
    users_spm.open_file();
    note_created("MWORK\\USERS.SPM");
    users_spf.open_file();
    note_created("MWORK\\USERS.SPF");
    for (int which : {0, 1}) {
        USERS_IDX& index = which == 0 ? users_idx : alias_idx;
        index.open_file(which);
        note_created(which == 0 ? "MWORK\\USERS.IDX" : "MWORK\\ALIAS.IDX");
        index.record = USERSINDEX{};
        write_record(index, kIndexSlots);  // full size: every slot there and empty
    }
    close_bbs_files();
    tree_undo.forget();
    std::printf("Created a TriBBS tree in %s: %ld conference%s, sysop %s\n",
                shown_text(options.dir).c_str(), conferences, conferences == 1 ? "" : "s",
                shown_field(sysdat1_dat.record.sysop).c_str());
    return kExitOk;
}

// --- adduser: the tree is checked whole before the first write ---

void require_whole_records(int32_t length, size_t record_size, const char* relative) {
    if (length < 0 || length % static_cast<int32_t>(record_size) != 0) {
        refuse(
            "%s is damaged: its %d bytes are not a whole number of %zu-byte records; nothing "
            "changed",
            shown_text(tree_file(relative)).c_str(), length, record_size);
    }
}

// Each index must be the full table, and each entry must name a record that
// USERS.DAT holds.
void require_sound_index(USERS_IDX& index, const char* relative, int32_t users) {
    const std::string shown = shown_text(tree_file(relative));
    constexpr int32_t kFullSize = kIndexSlots * static_cast<int32_t>(sizeof(USERSINDEX));
    const int32_t length = file_length(index.stream);
    if (length != kFullSize) {
        refuse(
            "%s is damaged: it holds %d bytes, not the %d of %d slots of %zu bytes; nothing "
            "changed",
            shown.c_str(), length, kFullSize, kIndexSlots, sizeof(USERSINDEX));
    }
    constexpr uint16_t kSlotsPerRead = 0xFFFF / sizeof(USERSINDEX);
    std::vector<USERSINDEX> slots(kSlotsPerRead);
    pc::dos_fseek(index.stream, 0, SEEK_SET);
    for (int32_t first = 1; first <= kIndexSlots; first += kSlotsPerRead) {
        const auto count =
            static_cast<uint16_t>(std::min<int32_t>(kSlotsPerRead, kIndexSlots - first + 1));
        if (locked_fread(slots.data(), sizeof(USERSINDEX), count, index.stream) != count) {
            refuse("cannot read %s: %s", shown.c_str(),
                   errno != 0 ? std::strerror(errno) : "not locked");
        }
        for (uint16_t i = 0; i < count; ++i) {
            const USERSINDEX& entry = slots[i];
            if (entry.index_name[0] == '\0') continue;
            const int32_t user = static_cast<int32_t>(entry.user_number & 0xFFFF);
            if (user < 1 || user > users) {
                refuse(
                    "%s is damaged: slot %d ('%s') names record %d, not one of the %d record%s of "
                    "USERS.DAT; "
                    "nothing changed",
                    shown.c_str(), first + i, shown_field(entry.index_name).c_str(), user, users,
                    users == 1 ? "" : "s");
            }
        }
    }
}

// The tree as adduser may build on it, and the room for user `user`.
void require_room_for_user(int32_t user) {
    if (conference_count == 0) {
        refuse(
            "%s holds no conference, and a user needs a USERS.SPM record in each; nothing changed",
            shown_text(tree_file("MWORK\\MCONF.DAT")).c_str());
    }
    if (user > kMaxUsers)
        refuse("USERS.DAT holds %d users, the most the indexes can number; nothing changed",
               kMaxUsers);
    const int64_t spm_end = int64_t{user} * conference_count * int64_t{sizeof(USERSSUPMESSAGES)};
    if (spm_end > INT32_MAX) {
        refuse("%s would pass 2 GiB with user %d in %u conferences; nothing changed",
               shown_text(tree_file("MWORK\\USERS.SPM")).c_str(), user, unsigned{conference_count});
    }
}

// The free slot a new name goes to in `index`; refused when the name is
// known already or the table is full.
int32_t slot_for_new_name(USERS_IDX& index, const char* index_file, const std::string& name) {
    if (find_user(name.c_str()) != -1) {
        refuse("'%s' is already a user's name or alias; nothing changed", shown_text(name).c_str());
    }
    int32_t slot = 0;
    if (probe_index(index, name.c_str(), &slot) != 0 || slot == 0) {
        refuse("%s has no free slot for '%s'; nothing changed", index_file,
               shown_text(name).c_str());
    }
    return slot;
}

void enter_name(USERS_IDX& index, int32_t slot, const std::string& name, int32_t user) {
    index.record = USERSINDEX{};
    set_text(index.record.index_name, name);
    index.record.user_number = static_cast<uint32_t>(user);
    write_record(index, slot);
}

int command_adduser(const Options& options) {
    const std::string name = checked_name(options.name, "--name");
    const std::string alias =
        options.alias.empty() ? std::string() : checked_name(options.alias, "--alias");
    if (options.phone.size() > kMaxPhoneLength || !printable_ascii(options.phone)) {
        refuse("--phone must be at most %zu printable characters", kMaxPhoneLength);
    }
    if (!options.birthdate.empty()) check_birthdate(options.birthdate);
    const long level = parse_number(options.level, "--level", 0, 65535);
    require_tree(options.dir, true);
    detect_share();
    // USERS.DAT's update lock, which the door takes too when it counts a
    // posted message, held from the first look at the tree to the last
    // write: checking the name and appending the user are one step between
    // processes.
    const std::string users_dat_path = dos_tree_path("MWORK\\USERS.DAT");
    const UpdateLock lock(users_dat_path.c_str());
    if (!lock.held()) {
        refuse("%s stayed locked by another process for a minute; nothing changed",
               shown_text(tree_file("MWORK\\USERS.DAT")).c_str());
    }
    open_bbs_files();

    require_whole_records(file_length(users_dat.stream), sizeof(USERSDATA), "MWORK\\USERS.DAT");
    require_whole_records(file_length(users_spm.stream), sizeof(USERSSUPMESSAGES),
                          "MWORK\\USERS.SPM");
    const int32_t users = users_dat.record_count();
    require_sound_index(users_idx, "MWORK\\USERS.IDX", users);
    require_sound_index(alias_idx, "MWORK\\ALIAS.IDX", users);
    const int32_t user = users + 1;
    require_room_for_user(user);
    const int32_t name_slot = slot_for_new_name(users_idx, "USERS.IDX", name);
    const int32_t alias_slot =
        alias.empty() || alias == name ? 0 : slot_for_new_name(alias_idx, "ALIAS.IDX", alias);

    // The user record, its USERS.SPM records, the index entries last: a run
    // cut short leaves no entry naming a record that is not there. A failed
    // write undoes the earlier ones.
    USERSDATA& record = users_dat.record;
    record = USERSDATA{};
    set_text(record.name, name);
    set_text(record.phone_number, options.phone);
    set_text(record.birthdate, options.birthdate);
    record.security = static_cast<uint16_t>(level);
    clear_user_reserved(record);
    write_record(users_dat, user);
    const std::vector<USERSSUPMESSAGES> no_messages(conference_count);
    write_records(users_spm, (user - 1) * conference_count + 1, no_messages.data(),
                  conference_count);
    enter_name(users_idx, name_slot, name, user);
    if (alias_slot != 0) enter_name(alias_idx, alias_slot, alias, user);
    close_bbs_files();
    tree_undo.forget();
    std::printf("%d\n", user);
    return kExitOk;
}

// --- show and messages: read only ---

std::string shown_flags(const uint8_t* flags, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", flags[i]);
        text += hex;
    }
    return text;
}

// The tree opened as the door opens it, but only for reading: nothing is
// created or written, and a file that cannot be opened is refused at once.
void open_tree_for_reading(const std::string& dir) {
    data_file_access = DataFileAccess::read_only;
    require_tree(dir, false);
    open_bbs_files();
}

int command_show(const Options& options) {
    open_tree_for_reading(options.dir);
    char name[256];
    pc::copy_text(name, options.positional.c_str());
    capitalize_words(pc::trim_spaces(name));  // as the door normalises the caller's name
    const bool in_users_idx = find_name(users_idx, name) != 0;
    const int32_t user = find_user(name);
    if (user == -1) refuse("no user '%s' in USERS.IDX or ALIAS.IDX", shown_text(name).c_str());
    if (user < 1 || user > users_dat.record_count()) {
        refuse("the index names record %d, which USERS.DAT does not hold", user);
    }
    users_dat.read_record(user);
    const USERSDATA& record = users_dat.record;
    std::printf("record: %d\n", user);
    std::printf("found_in: %s\n", in_users_idx ? "USERS.IDX" : "ALIAS.IDX");
    std::printf("name: %s\n", shown_field(record.name).c_str());
    std::printf("phone_number: %s\n", shown_field(record.phone_number).c_str());
    std::printf("birthdate: %s\n", shown_field(record.birthdate).c_str());
    std::printf("security: %u\n", unsigned{record.security});
    std::printf("messages_posted: %u\n", static_cast<unsigned>(record.messages_posted));
    std::printf("user_flags: %s\n",
                shown_flags(record.user_flags, sizeof record.user_flags).c_str());
    return kExitOk;
}

// A message text, one output line per text line, indented.
void print_text(const std::string& text) {
    std::string line = "  ";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (byte == '\n' || byte == '\r') {
            std::printf("%s\n", line.c_str());
            line = "  ";
        } else if (byte == 0 && i + 1 == text.size()) {
            break;  // the terminator stored with the text
        } else {
            append_shown(line, byte);
        }
    }
    if (line.size() > 2) std::printf("%s\n", line.c_str());
}

std::string read_text(pc::DosFile* texts, int32_t texts_length, uint32_t offset, uint32_t length) {
    if (texts == nullptr || uint64_t{offset} + length > static_cast<uint64_t>(texts_length))
        return {};
    std::string text(length, '\0');
    pc::dos_fseek(texts, static_cast<int32_t>(offset), SEEK_SET);
    size_t done = 0;
    while (done < length) {
        const auto chunk = static_cast<uint16_t>(std::min<size_t>(length - done, 0xFFFF));
        if (locked_fread(text.data() + done, 1, chunk, texts) != chunk) return {};
        done += chunk;
    }
    return text;
}

int command_messages(const Options& options) {
    open_tree_for_reading(options.dir);
    if (conference_count == 0)
        refuse("%s holds no conference", shown_text(tree_file("MWORK\\MCONF.DAT")).c_str());
    const long conference = parse_number(options.positional, "CONF", 1, conference_count);
    char header_file[32];
    char text_file[32];
    std::snprintf(header_file, sizeof header_file, "MWORK\\M%04ld.HDR", conference);
    std::snprintf(text_file, sizeof text_file, "MWORK\\M%04ld.TXT", conference);
    if (!tree_file_exists(header_file)) {
        std::printf("conference %ld has no messages\n", conference);
        return kExitOk;
    }
    pc::DosFile* texts = nullptr;
    if (tree_file_exists(text_file)) {
        texts = shared_fopen(dos_tree_path(text_file).c_str(), "rb", pc::kShareDenyNone, 1);
        if (texts == nullptr)
            refuse("Unable to open: %s", shown_text(tree_file(text_file)).c_str());
    }
    const int32_t texts_length = texts != nullptr ? file_length(texts) : 0;
    mnnnn_hdr.open_file(static_cast<int>(conference));
    const int32_t headers = mnnnn_hdr.record_count();
    for (int32_t n = 1; n <= headers; ++n) {
        mnnnn_hdr.read_record(n);
        const MHDRDATA& header = mnnnn_hdr.record;
        std::printf("%sheader: %d\n", n == 1 ? "" : "\n", n);
        std::printf("message_number: %u\n", static_cast<unsigned>(header.message_number));
        std::printf("from_name: %s\n", shown_field(header.from_name).c_str());
        std::printf("to_name: %s\n", shown_field(header.to_name).c_str());
        std::printf("subject: %s\n", shown_field(header.subject).c_str());
        std::printf("posted_at: %s\n", shown_field(header.posted_at).c_str());
        std::printf("text_offset: %u\n", static_cast<unsigned>(header.text_offset));
        std::printf("text_length: %u\n", static_cast<unsigned>(header.text_length));
        std::printf("from_hash: %u\n", static_cast<unsigned>(header.from_hash));
        std::printf("to_hash: %u\n", static_cast<unsigned>(header.to_hash));
        std::printf("msg_flags: %s\n",
                    shown_flags(header.msg_flags, sizeof header.msg_flags).c_str());
        if (uint64_t{header.text_offset} + header.text_length >
            static_cast<uint64_t>(texts_length)) {
            std::printf("text: missing (%s holds %d bytes)\n", text_file, texts_length);
            continue;
        }
        std::printf("text:\n");
        print_text(read_text(texts, texts_length, header.text_offset, header.text_length));
    }
    mnnnn_hdr.close();
    if (texts != nullptr) pc::dos_fclose(texts);
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (argc < 2) usage_error("missing COMMAND");
    const std::string_view command = argv[1];
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
    }
    if (command != "new" && command != "adduser" && command != "show" && command != "messages") {
        usage_error("unknown command: ", argv[1]);
    }
    const Options options = parse_arguments(command, argc, argv);

    // A file-size limit stops a write with an error the command can undo,
    // instead of ending the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    pc::boot_host_machine(pc::HostConsole::none, pc::HostSignals::end_process);
    data_error_hook = report_data_error;
    if (command == "new") return command_new(options);
    if (command == "adduser") return command_adduser(options);
    if (command == "show") return command_show(options);
    return command_messages(options);
}
