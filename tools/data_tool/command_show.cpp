// doorward-data show: the user record the door finds for a name, one
// 'field: value' a line. It only reads.
#include <cstdio>

#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "pc/shown_text.h"
#include "pc/text.h"
#include "tools/data_tool/commands.h"
#include "tools/data_tool/tree.h"
#include "tools/data_tool/values.h"

namespace data_tool {

int command_show(const Options& options) {
    open_tree_for_reading(options.dir);
    char name[256];
    pc::copy_text(name, options.operand.c_str());
    capitalize_words(pc::trim_spaces(name));  // as the door normalises the caller's name
    // This lookup only tells which index to report; the record number comes from find_user. A name
    // that find_user knows but USERS.IDX does not is shown as found in ALIAS.IDX.
    const bool in_users_idx = find_name(users_idx, name) != 0;
    const int32_t user = find_user(name);
    if (user == -1) refuse("no user '%s' in USERS.IDX or ALIAS.IDX", pc::shown_text(name).c_str());
    // The number comes from an index entry, so it is checked against USERS.DAT before the read.
    // Records count from 1: with 5 users, both 0 and 6 are refused.
    if (user < 1 || user > users_dat.record_count()) {
        refuse("the index names record %d, which USERS.DAT does not hold", user);
    }
    // Fills users_dat.record, which the lines below print from.
    users_dat.read_record(user);
    const USERSDATA& record = users_dat.record;
    std::printf("record: %d\n", user);
    std::printf("found_in: %s\n", in_users_idx ? "USERS.IDX" : "ALIAS.IDX");
    std::printf("name: %s\n", pc::shown_field(record.name).c_str());
    std::printf("phone_number: %s\n", pc::shown_field(record.phone_number).c_str());
    std::printf("birthdate: %s\n", pc::shown_field(record.birthdate).c_str());
    std::printf("security: %u\n", unsigned{record.security});
    std::printf("messages_posted: %u\n", static_cast<unsigned>(record.messages_posted));
    std::printf("user_flags: %s\n",
                shown_flags(record.user_flags, sizeof record.user_flags).c_str());
    return kExitOk;
}

}  // namespace data_tool
