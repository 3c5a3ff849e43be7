/*
 * Holds the run's global status and record, and the two functions through which problems reach
 * them: config_problem reports and stops the later steps, note_run_problem only keeps text for the
 * log.
 */
#include "verify/run_status.h"

#include <cstdarg>
#include <cstring>

#include "door/colors.h"
#include "door/output.h"
#include "pc/console_io.h"
#include "pc/text.h"

RunStatus run_status = STATUS_OK;
RunRecord run_record;

namespace {

constexpr size_t kProblemTextSize = 1024;

}  // namespace

void config_problem(const char* format, ...) {
    char message[kProblemTextSize];
    va_list args;
    va_start(args, format);
    pc::vformat_text(message, sizeof message, format, args);
    va_end(args);
    pc::con_write(message);
    note_run_problem(message);

    door_color(kRed, kWhite);
    door_printf("\nProblems with the configuration of this door, notify sysop!\n");
    door_color(kCyan, kBlack);
    run_status = STATUS_CONFIG_PROBLEM;
}

void note_run_problem(const char* message) {
    // The first problem wins; later ones are often just its consequences.
    if (run_record.problem[0] != '\0') return;
    while (*message == '\n' || *message == '\xFE' || *message == ' ') ++message;
    pc::copy_text(run_record.problem, message);
    size_t length = std::strlen(run_record.problem);
    // Trimmed after the copy, so that blanks left at a cut end go too.
    while (length > 0 && std::strchr("\a\n\r ", run_record.problem[length - 1]) != nullptr) {
        run_record.problem[--length] = '\0';
    }
}
