// doorward-data strikes: the strikes the door keeps in a strike file, every
// user's or one user's, and taking one user's away. Users are named as the
// door finds them in the tree; the file is reached as the door reaches it
// (a DOS drive of its own), under the same record locks.
#include <cstdio>
#include <filesystem>
#include <string>

#include "bbsdata/files.h"
#include "bbsdata/strikes.h"
#include "pc/dos_files.h"
#include "pc/machine.h"
#include "pc/shown_text.h"
#include "pc/text.h"
#include "tools/data_tool/arguments.h"
#include "tools/data_tool/commands.h"
#include "tools/data_tool/tree.h"

namespace data_tool {
namespace {

namespace fs = std::filesystem;

constexpr char kStrikeDrive = 'Y';

// FILE's folder as drive Y:, and FILE as the DOS path the door would use.
std::string attach_strike_file(const std::string& file) {
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    if (error || !absolute.has_filename())
        refuse("%s is no file name", pc::shown_text(file).c_str());
    pc::mutable_machine_config().host.set_drive(kStrikeDrive, absolute.parent_path().string());
    const std::string dos = std::string(1, kStrikeDrive) + ":\\" + absolute.filename().string();
    if (dos.size() >= kPathSize)
        refuse("the file name of %s is too long", pc::shown_text(file).c_str());
    return dos;
}

StrikeRecord read_record(pc::DosFile* file, int32_t user, const std::string& shown_file) {
    StrikeRecord record;
    const StrikeFileResult result = read_strike_record(file, user, record);
    if (!result.ok()) {
        char failure[kPathSize + 200];
        describe_strike_failure(failure, sizeof failure, shown_file.c_str(), result);
        refuse("%s", failure);
    }
    return record;
}

std::string user_name(int32_t user) {
    if (user > users_dat.record_count()) return "(no such user)";
    users_dat.read_record(user);
    return pc::shown_field(users_dat.record.name);
}

// "Jane Doe (#2): 3 strikes" and a line for each; for no strikes nothing,
// or "Jane Doe (#2): 0 strikes" when `say_none` (a user asked for by name).
void print_strikes(int32_t user, const std::string& name, const StrikeRecord& record,
                   bool say_none = false) {
    switch (strike_record_state(record, user)) {
        case StrikeRecordState::absent:
            if (say_none) std::printf("%s (#%d): 0 strikes\n", name.c_str(), user);
            return;
        case StrikeRecordState::damaged:
            std::printf("%s (#%d): damaged record, read as no strikes\n", name.c_str(), user);
            return;
        case StrikeRecordState::whole:
            break;
    }
    if (record.count == 0 && !say_none) return;
    std::printf("%s (#%d): %d strike%s\n", name.c_str(), user, record.count,
                record.count == 1 ? "" : "s");
    for (int i = 0; i < record.count; ++i) {
        char line[200];
        strike_text(record.strikes[i], line, sizeof line);
        std::printf("  %s\n", line);
    }
}

// Takes the record away, counting its strikes as read under the lock (none
// for a damaged one) into the int at `cleared`.
void clear_record(StrikeRecord& record, int32_t, void* cleared) {
    *static_cast<int*>(cleared) = record.count;
    record = StrikeRecord{};
}

}  // namespace

int command_strikes(const Options& options) {
    if (options.flag && options.second_operand.empty()) usage_error("--clear needs NAME");
    open_tree_for_reading(options.dir);
    const std::string path = attach_strike_file(options.operand);
    const std::string shown_file = pc::shown_text(options.operand);
    // A zero record cleared over USERS.DAT would wipe users: one of the
    // tree's files is refused before the strike file is first opened.
    if (pc::FileIdentity named; pc::dos_identity(path.c_str(), named) == 0 && is_board_file(named))
        refuse("%s is one of the tree's own files, not a strike file", shown_file.c_str());
    pc::DosFile* file = open_strike_file(path.c_str(), true);
    if (file == nullptr) {
        refuse("cannot open %s: %s", shown_file.c_str(),
               pc::dos_reason_text(pc::dos_last_host_error()));
    }
    if (options.second_operand.empty()) {
        const int32_t places = strike_record_places(file);
        for (int32_t user = 1; user <= places; ++user) {
            const StrikeRecord record = read_record(file, user, shown_file);
            if (strike_record_state(record, user) != StrikeRecordState::absent)
                print_strikes(user, user_name(user), record);
        }
        pc::dos_fclose(file);
        return kExitOk;
    }
    std::string name;
    const int32_t user = require_user(options.second_operand, name);
    const std::string shown_name = pc::shown_text(name);
    if (!options.flag) {
        print_strikes(user, shown_name, read_record(file, user, shown_file), true);
        pc::dos_fclose(file);
        return kExitOk;
    }
    pc::dos_fclose(file);
    int cleared = 0;
    StrikeRecord after;
    const StrikeFileResult result =
        update_strike_record(path.c_str(), user, clear_record, &cleared, after);
    if (!result.ok()) {
        char failure[kPathSize + 200];
        describe_strike_failure(failure, sizeof failure, shown_file.c_str(), result);
        refuse("%s", failure);
    }
    std::printf("%s (#%d): %d strike%s cleared\n", shown_name.c_str(), user, cleared,
                cleared == 1 ? "" : "s");
    return kExitOk;
}

}  // namespace data_tool
