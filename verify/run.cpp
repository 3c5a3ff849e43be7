#include "verify/run.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/system.h"
#include "console/modem.h"
#include "door/colors.h"
#include "door/dropfile.h"
#include "door/output.h"
#include "door/session.h"
#include "door/startup.h"
#include "pc/console_io.h"
#include "pc/text.h"
#include "verify/challenge.h"
#include "verify/config.h"
#include "verify/lookup.h"
#include "verify/otp_question.h"
#include "verify/run_log.h"
#include "verify/strikes.h"

namespace {

// Reads the setting at the time of the call, so the hook can be installed before read_config has
// run.
int16_t configured_conference() {
    return verify_config.conf;
}

// The band's limits left at -1 come from the system record just read. A
// band that selects nobody is told on the console; the run goes on.
void default_band_from_system_record() {
    const SYSDAT1DATA& system = sysdat1_dat.record;
    // Taken before the limits are filled in, since the -1 that marks a missing limit is gone
    // afterwards.
    const bool from_system = verify_config.low == -1 || verify_config.high == -1;
    if (verify_config.low == -1) {
        // The system's levels lie outside the band: lower 10 and upper 100 give 11 to 99, while 10
        // and 11 give LOW=11, HIGH=10, an empty band.
        verify_config.low = static_cast<int16_t>(static_cast<int16_t>(system.lower_level) + 1);
    }
    if (verify_config.high == -1) {
        verify_config.high = static_cast<int16_t>(static_cast<int16_t>(system.upper_level) - 1);
    }
    if (verify_config.low > verify_config.high) {
        pc::con_printf("The level band LOW=%d HIGH=%d%s is empty: no caller is asked.\n",
                       verify_config.low, verify_config.high,
                       from_system ? " (from the system record)" : "");
    }
}

// A PERCENT= the draw cannot use as a share is told on the console.
void report_percent_outside_range() {
    const int percent = verify_config.percent;
    if (percent >= 0 && percent <= 100) return;
    pc::con_printf("PERCENT=%d is outside 0 to 100: %s.\n", percent,
                   percent < 0 ? "no caller is selected" : "every caller in the band is selected");
}

// A drop-file level beyond a signed 16-bit level is told on the console;
// the caller is taken at its low 16 bits, as the drop file is read.
void report_unfit_dropfile_level() {
    const int32_t level = door_reader.unfit_level;
    if (level == 0) return;
    pc::con_printf(
        "The drop file's security level %ld is outside %d to %d: the caller's level is taken "
        "as %d (its low 16 bits).\n",
        static_cast<long>(level), INT16_MIN, INT16_MAX, door_session.security_level);
}

// A drop-file time limit beyond the session's 16-bit field is told on the
// console; the caller is given its nearest limit, as the drop file is read.
void report_unfit_dropfile_time_limit() {
    const int32_t minutes = door_reader.unfit_time_limit;
    if (minutes == 0) return;
    pc::con_printf(
        "The drop file's time limit %ld is outside %d to %d minutes: the caller's time limit is "
        "taken as %d minutes.\n",
        static_cast<long>(minutes), INT16_MIN, INT16_MAX, door_session.time_limit);
}

}  // namespace

void show_banner() {
    door_color(kWhite, kBlack);
    door_cls();
    door_printf("%s\n", kProductTitle);
    door_color(kYellow, kBlack);
    door_printf("Checks that the caller at the keyboard is the one on file.\n");
    door_printf("A logon guard for TriBBS, at home on Linux nodes.\n\n");
    door_color(kCyan, kBlack);
}

// STATUS_OK also stands for a caller who was not selected, so that run exits with 0 too.
int exit_code_for(RunStatus status) {
    return status == STATUS_OK ? kExitPassed : kExitFailed;
}

int doorward_run(int argc, char** argv) {
    config_problem_hook = config_problem;
    post_conference_hook = configured_conference;
    if (argc < 2) {
        config_problem("You MUST give the configuration file name.");
        return kExitNoConfigName;
    }
    run_log_start(argv[1]);
    door_start(argc, argv);
    pc::copy_text(door_session.title, kProductTitle);
    show_banner();
    read_config(argv[1]);
    if (run_status != STATUS_CONFIG_PROBLEM) {
        report_unfit_dropfile_level();
        report_unfit_dropfile_time_limit();
        open_bbs_files();
        load_system_record();
        default_band_from_system_record();
        report_percent_outside_range();
        door_printf("Welcome %s\n", door_session.alias);
        lookup_caller();
    }
    if (run_status != STATUS_CONFIG_PROBLEM) challenge_caller();
    if (run_status == STATUS_DISCONNECT) com_hangup();
    return exit_code_for(run_status);
}

void verify_reset() {
    run_status = STATUS_OK;
    verify_config = VerifyConfig{};
    std::memset(line_buffer, 0, sizeof line_buffer);
    caller_record = -1;
    std::memset(answers, 0, sizeof answers);
    otp_file[0] = '\0';
    otp_question_reset();
    run_log_reset();
    strikes_reset();
}
