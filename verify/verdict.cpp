#include "verify/verdict.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/shared_access.h"
#include "bbsdata/users.h"
#include "door/colors.h"
#include "door/output.h"
#include "pc/console_io.h"
#include "pc/machine.h"
#include "pc/text.h"
#include "verify/challenge.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/record_text.h"
#include "verify/run_status.h"
#include "verify/strikes.h"

namespace {

constexpr size_t kNameSize = 61;  // names in the index and the headers: 60 characters

// Read afresh, changed and written back under USERS.DAT's update lock, which a
// post takes to count the sender's messages, so neither change overwrites the
// other. After a minute of waiting (or the hang-up grace) the level is set
// all the same: the sysop's response to a failed caller outweighs a message
// count. A record that cannot be read or written (another node's lock on
// it, a full disk) is told on the console, and the alert is still posted.
void set_caller_level(int16_t level) {
    door_printf("Your security level is being set to %d.\n", level);
    const UpdateLock lock(users_dat.file_name);
    if (!lock.held()) lock.report_busy("the security level is set without it");
    if (users_dat.try_read_record(caller_record)) {
        USERSDATA& user = users_dat.record;
        user.security = static_cast<uint16_t>(level);
        clear_user_reserved(user);
        run_record.level_set = users_dat.try_write_record(caller_record);
    }
    if (!run_record.level_set)
        report_transfer_skipped(users_dat.file_name, "the security level was not set");
}

// One line of the alert, formatted in line_buffer and appended to the text.
void append_line(char* text, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void append_line(char* text, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    pc::vformat_text(line_buffer, sizeof line_buffer, format, args);
    va_end(args);
    pc::append_text(text, size, line_buffer);
}

}  // namespace

void compose_alert(char* text, size_t size, const char* name, int record, const char* reason,
                   const char* expected, int tries) {
    pc::copy_text(text, size, "Doorward Alert\r \r");
    append_line(text, size, "%s (#%d), %s.\r \r", name, record, reason);
    for (int slot = 0; slot < tries && slot < kTries; ++slot) {
        append_line(text, size,
                    slot == 0 ? "      They typed: '%.60s'\r" : "                  '%.60s'\r",
                    answers[slot]);
    }
    if (tries > 0) pc::append_text(text, size, " \r");
    append_strike_list(text, size);
    append_line(text, size, "Should have been: %s\r", expected);
}

void fail_caller(const char* reason, const char* expected, int tries) {
    run_record.outcome = RunOutcome::failed;
    // The verdict is made whole, the level and the alert, even when the BBS
    // hangs up meanwhile: a caller cannot escape it by hanging up. Its waits
    // for other nodes' locks then last the hang-up grace at most, and what
    // they leave undone is told.
    const pc::StayHold whole_verdict;
    char name[kNameSize];  // before the level change reads the record again
    record_text(name, users_dat.record.name);
    door_color(kRed, kBlack);
    door_printf("\nIncorrect!  You %s\n", reason);
    door_color(kYellow, kBlack);
    if (verify_config.level != 0) set_caller_level(verify_config.level);

    RunStatus verdict = STATUS_FAILED;
    if (verify_config.hangup != 0) {
        door_printf("I am going to have to disconnect you.\n");
        verdict = STATUS_DISCONNECT;
    }
    run_status = verdict;
    door_color(kCyan, kBlack);

    std::unique_ptr<char[]> alert(new (std::nothrow) char[kAlertSize]);
    if (!alert) return;  // no alert: the strikes stay for the next one
    char sysop[kNameSize];
    record_text(sysop, sysdat1_dat.record.sysop);
    compose_alert(alert.get(), kAlertSize, name, caller_record, reason, expected, tries);
    run_record.alert_number =
        post_message(alert.get(), static_cast<uint16_t>(std::strlen(alert.get()) + 1), sysop, name,
                     kAlertSubject);
    run_status = verdict;  // a problem reported while posting leaves the verdict standing
    // Once the alert that lists them is posted, and after it: a run cut
    // short in between, or an alert another node's lock or a full disk kept
    // out, leaves the strikes at the limit, so the next call fails at once
    // with an alert that lists them. With no conference to post into, the
    // verdict alone clears them.
    const int16_t conference = verify_config.conf;
    const bool postable = conference >= 1 && conference <= conference_count;
    if (run_record.alert_number != 0 || !postable) clear_caller_strikes();
}
