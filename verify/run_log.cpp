#include "verify/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbsdata/datafile.h"
#include "bbsdata/files.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/problem_hook.h"
#include "door/session.h"
#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/file_host.h"
#include "pc/machine.h"
#include "pc/shown_text.h"
#include "pc/text.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/strikes.h"

namespace {

// Bounds the buffers of data_problem and formatted; run_log_line joins the name and the outcome as
// strings, outside this limit.
constexpr size_t kMessageSize = 1024;

bool line_written = false;

// A fatal data-file error is kept as the run's problem, then takes its usual way.
void data_problem(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formatted once because the text is used twice. It is noted before data_error, which may not
// return, and handed on through "%s" so that a percent sign in it is not read as a format again.
void data_problem(const char* format, ...) {
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    pc::vformat_text(message, sizeof message, format, args);
    va_end(args);
    note_run_problem(message);
    data_error("%s", message);
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char text[kMessageSize];
    va_list args;
    va_start(args, format);
    pc::vformat_text(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The words of each outcome, in one place: how the runtime ended the run,
// how the caller came through, and what stopped a run short.
const char* end_text(DoorEnd end) {
    switch (end) {
        case DoorEnd::carrier_lost:
            return "carrier lost";
        case DoorEnd::hangup_signal:
            return "carrier lost (hang-up signal from the BBS)";
        case DoorEnd::time_expired:
            return "time expired";
        case DoorEnd::keyboard_timeout:
            return "keyboard time-out";
        case DoorEnd::sysop_quit:
            return "ended by the sysop";
        case DoorEnd::running:
            break;
    }
    return "";
}

std::string passed_text() {
    const int wrong = run_record.wrong_answers;
    std::string text =
        wrong == 0 ? "passed"
                   : formatted("passed after %d wrong answer%s", wrong, wrong == 1 ? "" : "s");
    if (run_record.app_set_up) text += "; authenticator app set up";
    return text;
}

// A run that ended before any outcome: the problem reported, or the
// machine's own reason for ending it.
std::string problem_text() {
    const char* problem =
        run_record.problem[0] != '\0' ? run_record.problem : pc::end_reason().c_str();
    if (problem[0] == '\0') return "ended early: no reason noted";
    return "problem: " + pc::shown_text(problem);
}

std::string failure_text() {
    std::string text = std::string("failed ") + run_record.question;
    const bool level_undone = verify_config.level != 0 && !run_record.level_set;
    if (run_record.level_set) text += formatted("; level set to %d", verify_config.level);
    if (level_undone) text += "; level not set";
    if (run_status == STATUS_DISCONNECT) text += "; hung up";
    const int conference = verify_config.conf;
    const bool conference_valid = conference >= 1 && conference <= conference_count;
    const bool alert_undone = conference_valid && run_record.alert_number == 0;
    if (run_record.alert_number != 0) {
        text += formatted("; alert %d in conference %d", run_record.alert_number, conference);
    } else if (!conference_valid) {
        text += formatted("; no alert: conference %d is invalid", conference);
    } else {
        text += "; no alert";
    }
    // The verdict's waits for other nodes' locks end with the hang-up grace.
    if ((level_undone || alert_undone) && pc::hangup_requested())
        text += "; cut short by the hang-up signal from the BBS";
    return text;
}

std::string outcome_text() {
    if (door_end != DoorEnd::running) {
        std::string text = end_text(door_end);
        if (run_record.question != nullptr) text += std::string(" at ") + run_record.question;
        // The strike of the question left open may have brought the verdict.
        if (run_record.outcome == RunOutcome::failed) text += "; " + failure_text();
        return text;
    }
    switch (run_record.outcome) {
        case RunOutcome::not_in_band:
            return "not in the band";
        case RunOutcome::not_drawn:
            return "not drawn";
        case RunOutcome::passed:
            return passed_text();
        case RunOutcome::failed:
            return failure_text();
        case RunOutcome::not_found:
            return "not found in USERS.IDX or ALIAS.IDX";
        case RunOutcome::unfinished:
            break;
    }
    return problem_text();
}

// The host's reason as a sysop reads it; what is no plain file says what
// LOG= wants instead.
const char* unwritten_reason(int error) {
    if (error == -pc::kNotRegularFile) {
        return "not a regular file (a FIFO, a device or a socket): LOG= names a plain file";
    }
    return std::strerror(-error);
}

void report_unwritten(int error) {
    pc::con_write(formatted("\xFE Could not write the log %s: %s\n",
                            pc::shown_text(log_file).c_str(), unwritten_reason(error)));
}

// A log that is one of the board's files (USERS.DAT, a message base), the
// configuration or the drop file, by whatever path or link, is never
// appended to: the line would damage it.
bool names_a_board_file() {
    if (is_board_path(log_file)) return true;
    pc::FileIdentity log;
    return door_reader.dropfile_read && pc::dos_identity(log_file, log) == 0 &&
           door_reader.dropfile == log;
}

}  // namespace

void run_log_start(const char* config_file_name) {
    run_record.started_ms = pc::millis();
    // Both hooks are set before the configuration file is first read, so that a problem met there
    // is already kept for the log.
    door_problem_hook = note_run_problem;
    data_error_hook = data_problem;
    // LOG= is wanted before the runtime starts, whose start-up errors end the
    // run. Reading it opens a DOS file first, so the file layer's own state
    // is built before the handler is registered and outlives it.
    read_log_keyword(config_file_name);
    // Registered before the runtime's and the data layer's own exit handlers,
    // so it runs after them: the line comes last, on the screen they left.
    static bool registered = false;
    // The flag outlives run_log_reset, so several runs in one process register the handler once. A
    // failed registration leaves it false and the next run tries again.
    if (!registered) registered = std::atexit(run_log_write) == 0;
}

std::string run_log_line() {
    const pc::DosDate date = pc::dos_getdate();
    const pc::DosTime time = pc::dos_gettime();
    char name[kLineBufferSize];
    caller_lookup_name(name, sizeof name);
    const std::string shown_name = name[0] != '\0' ? pc::shown_text(name) : "-";
    std::string outcome = outcome_text();
    if (!door_remote_caller() && door_session.user_name[0] != '\0') outcome += "; local logon";
    if (const std::string strikes = strikes_left_text(); !strikes.empty())
        outcome += "; " + strikes;
    const uint32_t seconds = (pc::millis() - run_record.started_ms + 500) / 1000;
    return formatted("%04d-%02d-%02d %02d:%02d:%02d node %u ", date.year, date.month, date.day,
                     time.hour, time.minute, time.second, door_session.node) +
           shown_name +
           formatted(" #%d level %d: ", static_cast<int>(caller_record),
                     door_session.security_level) +
           outcome + formatted(" (%u s)\n", static_cast<unsigned>(seconds));
}

void run_log_write() {
    if (line_written) return;
    line_written = true;
    if (log_file[0] == '\0') {
        if (log_value_length != 0) {
            pc::con_printf("\xFE LOG= is %zu characters long, more than %zu: nothing is logged.\n",
                           log_value_length, kLogFileSize - 1);
        }
        return;
    }
    if (names_a_board_file()) {
        pc::con_write(
            formatted("\xFE The log %s is one of the door's own files (a board data file or "
                      "the configuration): nothing is logged.\n",
                      pc::shown_text(log_file).c_str()));
        return;
    }
    const std::string line = run_log_line();
    const int error = pc::dos_append(log_file, line.data(), line.size());
    if (error != 0) report_unwritten(error);
}

void run_log_reset() {
    run_record = RunRecord{};
    line_written = false;
    log_file[0] = '\0';
    log_value_length = 0;
}
