#include "verify/strikes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbsdata/datafile.h"
#include "bbsdata/files.h"
#include "bbsdata/shared_access.h"
#include "bbsdata/strikes.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/session.h"
#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/text.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/run_status.h"
#include "verify/verdict.h"

namespace {

constexpr size_t kReasonSize = 81;
constexpr size_t kExpectedSize = 129;
constexpr size_t kFailureSize = kPathSize + 120;

struct OpenQuestion {
    bool open = false;  // asked, no answer yet
    char name[kStrikeQuestionSize] = {};
    char reason[kReasonSize] = {};
    char expected[kExpectedSize] = {};
};

struct StrikeState {
    bool loaded = false;  // the caller's record has been read this run
    StrikeRecord record;  // as last read or written
    OpenQuestion question;
};
StrikeState state;

uint32_t window_s() {
    return static_cast<uint32_t>(verify_config.strike_hours) * 3600u;
}

uint32_t now() {
    return local_clock_seconds(pc::dos_getdate(), pc::dos_gettime());
}

int strikes_now() {
    return strikes_within(state.record, now(), window_s());
}

void report_failure(StrikeFileResult result) {
    char failure[kFailureSize];
    describe_strike_failure(failure, sizeof failure, strike_file, result);
    data_error_hook("%s", failure);
}

void add_to_record(StrikeRecord& record, int32_t user, void* context) {
    add_strike(record, user, *static_cast<NewStrike*>(context), window_s());
}

void clear_record(StrikeRecord& record, int32_t, void*) {
    record = StrikeRecord{};
}

// The caller's record updated by `change`; the state keeps what it knew when
// the file could not be opened, locked or read (the update then has left
// the file as it was), and the failure ends the run.
void update_caller_record(StrikeChange change, void* context) {
    StrikeRecord updated;
    const StrikeFileResult result =
        update_strike_record(strike_file, caller_record, change, context, updated);
    if (result.ok()) {
        state.record = updated;
    } else {
        report_failure(result);
    }
}

// The strike of `kind` against the open question's name; true when the
// verdict is due.
bool record_strike(StrikeKind kind, const char* typed) {
    NewStrike strike;
    strike.time = now();
    strike.node = door_session.node;
    strike.kind = kind;
    strike.question = state.question.name;
    strike.typed = typed;
    update_caller_record(add_to_record, &strike);
    return strikes_within(state.record, strike.time, window_s()) >= verify_config.strikes;
}

StrikeKind kind_of_end() {
    switch (door_end) {
        case DoorEnd::carrier_lost:
            return StrikeKind::carrier_lost;
        case DoorEnd::hangup_signal:
            return StrikeKind::hangup_signal;
        case DoorEnd::time_expired:
            return StrikeKind::time_expired;
        default:
            return StrikeKind::keyboard_timeout;
    }
}

// Inside the exit handlers a data-file error must not end the process
// again: it is told on the console and the handler goes on.
void console_data_problem(const char* format, ...) __attribute__((format(printf, 1, 2)));
void console_data_problem(const char* format, ...) {
    char message[kFailureSize];
    va_list args;
    va_start(args, format);
    pc::vformat_text(message, sizeof message, format, args);
    va_end(args);
    note_run_problem(message);
    pc::con_printf("\xFE %s\n", message);
}

// The exit handler: a question left open by the end of the call (not the
// sysop's quit key) is a strike, and the verdict when it is the last one.
void strike_at_exit() {
    if (!state.question.open || !strikes_kept() || caller_record < 1) return;
    if (door_end == DoorEnd::running || door_end == DoorEnd::sysop_quit) return;
    state.question.open = false;
    data_error_hook = console_data_problem;
    if (record_strike(kind_of_end(), "")) {
        fail_caller(state.question.reason, state.question.expected, 0);
    }
}

// Whether `file` is one the door reads or writes as something else, by
// whatever path or link it is named: a board data file, the configuration,
// the drop file (its full path is the reader's last file name) or the log.
bool is_door_file(const pc::FileIdentity& file) {
    const auto names_it = [&file](const char* path) {
        pc::FileIdentity named;
        return path[0] != '\0' && pc::dos_identity(path, named) == 0 && named == file;
    };
    return is_board_file(file) || names_it(door_reader.file_name) || names_it(log_file);
}

}  // namespace

bool strikes_kept() {
    return verify_config.strikes_given;
}

void load_caller_strikes() {
    if (!strikes_kept() || caller_record < 1) return;
    // Strike records written into one of the door's own files would damage
    // it: refused, by whatever path or link it is named, before the strike
    // file is first opened (after that it would be one of the files the run
    // opened itself). The door fails closed.
    if (pc::FileIdentity named; pc::dos_identity(strike_file, named) == 0 && is_door_file(named)) {
        data_error_hook(
            "STRIKEFILE=%s is one of the door's own files (a board data file, the "
            "configuration, the drop file or the log).",
            strike_file);
        return;
    }
    static bool registered = false;
    if (!registered) registered = std::atexit(strike_at_exit) == 0;
    pc::DosFile* file = open_strike_file(strike_file, false);
    if (file == nullptr) {
        report_failure(
            {StrikeFileError::open_failed, open_found_nothing() ? 0 : pc::dos_last_host_error()});
        return;
    }
    StrikeRecord on_file;
    const StrikeFileResult result = read_strike_record(file, caller_record, on_file);
    pc::dos_fclose(file);
    if (!result.ok()) {
        report_failure(result);
        return;
    }
    state.record = strike_record_state(on_file, caller_record) == StrikeRecordState::whole
                       ? on_file
                       : StrikeRecord{};
    state.loaded = true;
}

bool caller_has_strikes() {
    return state.loaded && strikes_now() > 0;
}

bool caller_strikes_at_limit() {
    return state.loaded && strikes_now() >= verify_config.strikes;
}

bool newest_strike_is_at(const char* question) {
    if (!state.loaded) return false;
    const uint32_t at = now();
    for (int i = std::min<int>(state.record.count, kMaxStrikes) - 1; i >= 0; --i) {
        const StrikeEntry& strike = state.record.strikes[i];
        if (strike_in_window(strike, at, window_s()))
            return std::strncmp(strike.question, question, sizeof strike.question) == 0;
    }
    return false;
}

void strike_question_open(const char* question, const char* reason, const char* expected) {
    std::strncpy(state.question.name, question, sizeof state.question.name - 1);
    pc::copy_text(state.question.reason, reason);
    pc::copy_text(state.question.expected, expected);
    state.question.open = state.loaded;
}

void strike_question_closed() {
    state.question.open = false;
}

bool strike_wrong_answer(const char* typed) {
    state.question.open = false;
    if (!state.loaded) return false;
    return record_strike(StrikeKind::wrong_answer, typed);
}

void clear_caller_strikes() {
    if (!state.loaded) return;
    update_caller_record(clear_record, nullptr);
}

void append_strike_list(char* text, size_t size) {
    if (!state.loaded) return;
    const uint32_t at = now();
    char line[kLineBufferSize];
    std::snprintf(line, sizeof line, "Strikes: %d of %d within %d hours:\r", strikes_now(),
                  static_cast<int>(verify_config.strikes),
                  static_cast<int>(verify_config.strike_hours));
    pc::append_text(text, size, line);
    const StrikeRecord& record = state.record;
    for (int i = 0; i < record.count && i < kMaxStrikes; ++i) {
        const StrikeEntry& strike = record.strikes[i];
        if (!strike_in_window(strike, at, window_s())) continue;
        strike_text(strike, line, sizeof line);
        pc::append_text(text, size, "  ");
        pc::append_text(text, size, line);
        pc::append_text(text, size, "\r");
    }
    pc::append_text(text, size, " \r");
}

std::string strikes_left_text() {
    if (!state.loaded) return "";
    const int left = strikes_now();
    char text[40];
    std::snprintf(text, sizeof text, "%d strike%s of %d", left, left == 1 ? "" : "s",
                  static_cast<int>(verify_config.strikes));
    return text;
}

void strikes_reset() {
    state = StrikeState{};
}
