// doorward-data show: the user record the door finds for a name, one
// 'field: value' a line. It only reads.
#include <cstdio>

#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "pc/shown_text.h"
#include "tools/data_tool/commands.h"
#include "tools/data_tool/tree.h"
#include "tools/data_tool/values.h"

namespace data_tool {

// Shares require_user with the other commands that take a user, so the name is normalised and the
// record number is known to be in range before anything is printed.
int command_show(const Options& options) {
    open_tree_for_reading(options.dir);
    std::string name;
    const int32_t user = require_user(options.operand, name);
    // require_user returns the record number but not which index held it, so the name is looked up
    // again. A zero slot means USERS.IDX lacks it, which leaves ALIAS.IDX.
    const bool in_users_idx = find_name(users_idx, name.c_str()) != 0;
    users_dat.read_record(user);
    // A reference to the data layer's one record buffer, so another read_record before the prints
    // would change the values shown.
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
