#include "verify/lookup.h"

#include "bbsdata/users.h"
#include "door/session.h"
#include "pc/text.h"
#include "verify/config.h"
#include "verify/run.h"

int32_t caller_record = -1;

void lookup_caller() {
    copy_bounded(line_buffer, door_session.user_name, sizeof line_buffer);
    trim_trailing(line_buffer);
    capitalize_words(pc::trim_spaces(line_buffer));
    caller_record = find_user(line_buffer);
    if (caller_record == -1) {
        config_problem("Could not find the user in the USERS.IDX or ALIAS.IDX\n");
    }
}
