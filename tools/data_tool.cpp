// doorward-data: the sysop's tool for TriBBS data trees. It makes a new
// tree, adds users, and shows users and messages exactly as the door finds
// them, through the door's own data layer (the same paths, locks, hashing
// and probing).
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/system.h"
#include "bbsdata/users.h"
#include "pc/dos_files.h"
#include "pc/host/host_machine.h"
#include "pc/text.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr size_t kMaxNameLength = 60;   // the index's name field
constexpr size_t kMaxPhoneLength = 30;  // the room of the phone number
constexpr int kMaxConferences = 9999;   // four digits of Mcccc
// The tree is reached as a drive of its own, so its path length never
// matters to the 80-character data-file paths.
constexpr const char* kTreeDrive = "DOORWARD_DRIVE_Z";
constexpr const char* kTreeRoot = "Z:";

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
    "Exit code 0 on success, 1 when the tree or the input is refused, 2 on a\n"
    "usage error.\n";

[[noreturn]] void usage_error(const char* problem, const char* detail = "") {
    std::fprintf(stderr, "doorward-data: %s%s\nTry 'doorward-data --help'.\n", problem, detail);
    std::exit(kExitUsage);
}

[[noreturn]] void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* format, ...) {
    std::fputs("doorward-data: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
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
    refuse("%s", message);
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
        refuse("%s must be a number from %ld to %ld, not '%s'", what, low, high, text.c_str());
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
    if (name.size() > kMaxNameLength)
        refuse("%s is longer than %zu characters: '%s'", what, kMaxNameLength, name.c_str());
    if (!printable_ascii(name)) refuse("%s may hold printable ASCII characters only", what);
    return name;
}

void check_birthdate(const std::string& date) {
    bool valid = date.size() == 8 && date[2] == '/' && date[5] == '/';
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) valid = valid && date[i] >= '0' && date[i] <= '9';
    const int month = valid ? (date[0] - '0') * 10 + (date[1] - '0') : 0;
    const int day = valid ? (date[3] - '0') * 10 + (date[4] - '0') : 0;
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        refuse("birthdate must be MM/DD/YY, not '%s'", date.c_str());
    }
}

void attach_tree(const std::string& dir) {
    std::error_code error;
    const fs::path absolute = fs::absolute(dir, error);
    if (error) refuse("%s: %s", dir.c_str(), error.message().c_str());
    setenv(kTreeDrive, absolute.c_str(), 1);
    pc::copy_text(bbs_dir, kTreeRoot);
}

bool tree_file_exists(const char* relative) {
    char path[kPathSize];
    return make_path(path, bbs_dir, relative) != nullptr && pc::dos_access(path, 0) == 0;
}

// An existing tree: refused unless every file the door opens is there (the
// data layer would create a missing one).
void require_tree(const std::string& dir) {
    if (!fs::is_directory(dir)) refuse("%s is not a directory", dir.c_str());
    attach_tree(dir);
    for (const char* file :
         {"SYSDAT1.DAT", "MWORK\\MCONF.DAT", "MWORK\\FAREA.DAT", "MWORK\\USERS.DAT",
          "MWORK\\USERS.SPM", "MWORK\\USERS.SPF", "MWORK\\USERS.IDX", "MWORK\\ALIAS.IDX"}) {
        if (!tree_file_exists(file))
            refuse("%s holds no TriBBS tree: %s is missing", dir.c_str(), file);
    }
    open_bbs_files();
}

template <size_t N>
void set_text(char (&field)[N], const std::string& text) {
    pc::copy_text(field, text.c_str());
}

int command_new(const Options& options) {
    const long conferences = parse_number(options.conferences, "--conferences", 1, kMaxConferences);
    const std::string sysop =
        options.sysop.empty() ? std::string() : checked_name(options.sysop, "--sysop");
    std::error_code error;
    fs::create_directories(options.dir, error);
    if (error || !fs::is_directory(options.dir))
        refuse("cannot make directory %s", options.dir.c_str());
    attach_tree(options.dir);
    for (const char* file :
         {"SYSDAT1.DAT", "MWORK\\MCONF.DAT", "MWORK\\USERS.DAT", "MWORK\\USERS.IDX"}) {
        if (tree_file_exists(file))
            refuse("%s already holds a TriBBS tree (%s); nothing changed", options.dir.c_str(),
                   file);
    }
    if (!tree_file_exists("MWORK")) {
        fs::create_directory(fs::path(options.dir) / "MWORK", error);
        if (error) refuse("cannot make %s/MWORK: %s", options.dir.c_str(), error.message().c_str());
    }

    detect_share();
    sysdat1_dat.open_file();
    set_default_system_record(sysdat1_dat.record);
    if (!sysop.empty()) set_text(sysdat1_dat.record.sysop, sysop);
    sysdat1_dat.write_record(1);
    sysdat1_dat.close();

    mconf_dat.open_file();
    for (long c = 1; c <= conferences; ++c) {
        mconf_dat.record = MCONFDATA{};
        mconf_dat.write_record(static_cast<int32_t>(c));
    }
    mconf_dat.close();

    farea_dat.open_file();
    farea_dat.close();
    users_dat.open_file();
    users_dat.close();
    users_spm.open_file();
    users_spm.close();
    users_spf.open_file();
    users_spf.close();
    for (int which : {0, 1}) {
        USERS_IDX& index = which == 0 ? users_idx : alias_idx;
        index.open_file(which);
        index.record = USERSINDEX{};
        index.write_record(kIndexSlots);  // full size: every slot there and empty
        index.close();
    }
    std::printf("Created a TriBBS tree in %s: %ld conference%s, sysop %s\n", options.dir.c_str(),
                conferences, conferences == 1 ? "" : "s", sysdat1_dat.record.sysop);
    return kExitOk;
}

// The free slot a new name goes to in `index`; refused when the name is
// known already or the table is full.
int32_t slot_for_new_name(USERS_IDX& index, const char* index_file, const std::string& name) {
    if (find_user(name.c_str()) != -1)
        refuse("'%s' is already a user's name or alias; nothing changed", name.c_str());
    int32_t slot = 0;
    if (probe_index(index, name.c_str(), &slot) != 0 || slot == 0) {
        refuse("%s has no free slot for '%s'; nothing changed", index_file, name.c_str());
    }
    return slot;
}

void enter_name(USERS_IDX& index, int32_t slot, const std::string& name, int32_t user) {
    index.record = USERSINDEX{};
    set_text(index.record.index_name, name);
    index.record.user_number = static_cast<uint32_t>(user);
    index.write_record(slot);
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
    require_tree(options.dir);

    // Everything is checked before anything is written.
    const int32_t name_slot = slot_for_new_name(users_idx, "USERS.IDX", name);
    const int32_t alias_slot =
        alias.empty() || alias == name ? 0 : slot_for_new_name(alias_idx, "ALIAS.IDX", alias);
    const int32_t user = users_dat.record_count() + 1;
    if (user > 65535) refuse("USERS.DAT is full; nothing changed");

    // The record first, the index entries last: a run cut short leaves no
    // entry pointing at a record that is not there.
    USERSDATA& record = users_dat.record;
    record = USERSDATA{};
    set_text(record.name, name);
    set_text(record.phone_number, options.phone);
    set_text(record.birthdate, options.birthdate);
    record.security = static_cast<uint16_t>(level);
    users_dat.write_record(user);
    for (int c = 1; c <= conference_count; ++c) {
        users_spm.record = USERSSUPMESSAGES{};
        users_spm.write_record((user - 1) * conference_count + c);
    }
    enter_name(users_idx, name_slot, name, user);
    if (alias_slot != 0) enter_name(alias_idx, alias_slot, alias, user);
    std::printf("%d\n", user);
    return kExitOk;
}

// A text field shown on one line: bounded by its room, control and
// non-ASCII bytes as \xNN.
std::string shown_text(const char* text, size_t room) {
    std::string shown;
    for (size_t i = 0; i < room && text[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += static_cast<char>(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        }
    }
    return shown;
}

template <size_t N>
std::string shown(const char (&field)[N]) {
    return shown_text(field, N);
}

std::string shown_flags(const uint8_t* flags, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", flags[i]);
        text += hex;
    }
    return text;
}

int command_show(const Options& options) {
    require_tree(options.dir);
    char name[256];
    pc::copy_text(name, options.positional.c_str());
    capitalize_words(pc::trim_spaces(name));  // as the door normalises the caller's name
    const bool in_users_idx = find_name(users_idx, name) != 0;
    const int32_t user = find_user(name);
    if (user == -1) refuse("no user '%s' in USERS.IDX or ALIAS.IDX", name);
    if (user < 1 || user > users_dat.record_count()) {
        refuse("the index names record %d, which USERS.DAT does not hold", user);
    }
    users_dat.read_record(user);
    const USERSDATA& record = users_dat.record;
    std::printf("record: %d\n", user);
    std::printf("found_in: %s\n", in_users_idx ? "USERS.IDX" : "ALIAS.IDX");
    std::printf("name: %s\n", shown(record.name).c_str());
    std::printf("phone_number: %s\n", shown(record.phone_number).c_str());
    std::printf("birthdate: %s\n", shown(record.birthdate).c_str());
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
        } else if (byte >= 0x20 && byte < 0x7F) {
            line += static_cast<char>(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            line += escape;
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
    require_tree(options.dir);
    if (conference_count == 0) refuse("MWORK\\MCONF.DAT holds no conference");
    const long conference = parse_number(options.positional, "CONF", 1, conference_count);
    char header_file[32];
    char text_file[32];
    std::snprintf(header_file, sizeof header_file, "MWORK\\M%04ld.HDR", conference);
    std::snprintf(text_file, sizeof text_file, "MWORK\\M%04ld.TXT", conference);
    if (!tree_file_exists(header_file)) {
        std::printf("conference %ld has no messages\n", conference);
        return kExitOk;
    }
    char text_path[kPathSize];
    pc::DosFile* texts = nullptr;
    if (tree_file_exists(text_file) && make_path(text_path, bbs_dir, text_file) != nullptr) {
        texts = shared_fopen(text_path, "rb", pc::kShareDenyNone);
    }
    const int32_t texts_length = texts != nullptr ? file_length(texts) : 0;
    mnnnn_hdr.open_file(static_cast<int>(conference));
    const int32_t headers = mnnnn_hdr.record_count();
    for (int32_t n = 1; n <= headers; ++n) {
        mnnnn_hdr.read_record(n);
        const MHDRDATA& header = mnnnn_hdr.record;
        std::printf("%sheader: %d\n", n == 1 ? "" : "\n", n);
        std::printf("message_number: %u\n", static_cast<unsigned>(header.message_number));
        std::printf("from_name: %s\n", shown(header.from_name).c_str());
        std::printf("to_name: %s\n", shown(header.to_name).c_str());
        std::printf("subject: %s\n", shown(header.subject).c_str());
        std::printf("posted_at: %s\n", shown(header.posted_at).c_str());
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

    pc::boot_host_machine(pc::HostConsole::none);
    data_error_hook = report_data_error;
    if (command == "new") return command_new(options);
    if (command == "adduser") return command_adduser(options);
    if (command == "show") return command_show(options);
    return command_messages(options);
}
