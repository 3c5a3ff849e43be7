// doorward-data adduser: a user appended to USERS.DAT with its USERS.SPM
// records and its index entries. The tree is checked whole before the first
// write.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "pc/dos_files.h"
#include "pc/shown_text.h"
#include "tools/data_tool/commands.h"
#include "tools/data_tool/tree.h"
#include "tools/data_tool/values.h"
#include "tools/data_tool/writing.h"

namespace data_tool {
namespace {

constexpr size_t kMaxPhoneLength = 30;  // the room of the phone number
constexpr int32_t kMaxUsers = 0xFFFF;   // the door takes 16 bits of an index entry's user number

// MM/DD/YY naming a day that exists. The record keeps two digits of the
// year; 02/29 is a day when they are divisible by 4, so 00 is taken as 2000
// (a leap year), not 1900.
void check_birthdate(const std::string& date) {
    bool valid = date.size() == 8 && date[2] == '/' && date[5] == '/';
    for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) valid = valid && date[i] >= '0' && date[i] <= '9';
    if (!valid) refuse("birthdate must be MM/DD/YY, not '%s'", pc::shown_text(date).c_str());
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

void require_whole_records(int32_t length, size_t record_size, const char* relative) {
    if (length < 0 || length % static_cast<int32_t>(record_size) != 0) {
        refuse(
            "%s is damaged: its %d bytes are not a whole number of %zu-byte records; nothing "
            "changed",
            pc::shown_text(tree_file(relative)).c_str(), length, record_size);
    }
}

// Each index must be the full table, and each entry must name a record that
// USERS.DAT holds.
void require_sound_index(USERS_IDX& index, const char* relative, int32_t users) {
    const std::string shown = pc::shown_text(tree_file(relative));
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
                    shown.c_str(), first + i, pc::shown_field(entry.index_name).c_str(), user,
                    users, users == 1 ? "" : "s");
            }
        }
    }
}

// The tree as adduser may build on it, and the room for user `user`.
void require_room_for_user(int32_t user) {
    if (conference_count == 0) {
        refuse(
            "%s holds no conference, and a user needs a USERS.SPM record in each; nothing changed",
            pc::shown_text(tree_file("MWORK\\MCONF.DAT")).c_str());
    }
    if (user > kMaxUsers)
        refuse("USERS.DAT holds %d users, the most the indexes can number; nothing changed",
               kMaxUsers);
    const int64_t spm_end = int64_t{user} * conference_count * int64_t{sizeof(USERSSUPMESSAGES)};
    if (spm_end > INT32_MAX) {
        refuse("%s would pass 2 GiB with user %d in %u conferences; nothing changed",
               pc::shown_text(tree_file("MWORK\\USERS.SPM")).c_str(), user,
               unsigned{conference_count});
    }
}

// The free slot a new name goes to in `index`; refused when the name is
// known already or the table is full.
int32_t slot_for_new_name(USERS_IDX& index, const char* index_file, const std::string& name) {
    if (find_user(name.c_str()) != -1) {
        refuse("'%s' is already a user's name or alias; nothing changed",
               pc::shown_text(name).c_str());
    }
    int32_t slot = 0;
    if (probe_index(index, name.c_str(), &slot) != 0 || slot == 0) {
        refuse("%s has no free slot for '%s'; nothing changed", index_file,
               pc::shown_text(name).c_str());
    }
    return slot;
}

void enter_name(USERS_IDX& index, int32_t slot, const std::string& name, int32_t user) {
    index.record = USERSINDEX{};
    set_text(index.record.index_name, name);
    index.record.user_number = static_cast<uint32_t>(user);
    write_record(index, slot);
}

}  // namespace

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
               pc::shown_text(tree_file("MWORK\\USERS.DAT")).c_str());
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

}  // namespace data_tool
