/*
 * Builds the search name in line_buffer, overwriting what was there, and leaves find_user's result
 * in caller_record.
 */
#include "verify/lookup.h"

#include "bbsdata/users.h"
#include "door/session.h"
#include "pc/text.h"
#include "verify/config.h"
#include "verify/run_status.h"

int32_t caller_record = -1;

void caller_lookup_name(char* name, size_t size) {
    pc::copy_bounded(name, door_session.user_name, size);
    pc::trim_trailing(name);
    capitalize_words(pc::trim_spaces(name));
}

void lookup_caller() {
    caller_lookup_name(line_buffer, sizeof line_buffer);
    caller_record = find_user(line_buffer);
    if (caller_record == -1) {
        // Set before the report, so the outcome is already recorded when config_problem runs.
        run_record.outcome = RunOutcome::not_found;
        config_problem("Could not find the user in the USERS.IDX or ALIAS.IDX\n");
    }
}
