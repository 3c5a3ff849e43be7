/*
 * Starts the data layer for a run and returns its globals to their defaults; the system record and
 * both counts are loaded before the five user files are opened and left open.
 */
#include "bbsdata/data_layer.h"

#include <cstdlib>

#include "bbsdata/files.h"
#include "bbsdata/messages.h"
#include "bbsdata/shared_access.h"
#include "bbsdata/system.h"

namespace {

uint16_t clamp_count(int32_t records) {
    // 70000 records count as 65535, where a plain cast would wrap to 4464.
    return static_cast<uint16_t>(records > 0xFFFF ? 0xFFFF : records);
}

}  // namespace

void data_reset() {
    close_bbs_files();
    share_installed = 0;
    forget_shared_opens();
    conference_count = 0;
    file_area_count = 0;
    bbs_dir[0] = '\0';
    node_dir[0] = '\0';
    data_error_hook = data_error;
    data_file_access = DataFileAccess::read_write;
    config_problem_hook = nullptr;
    post_conference_hook = nullptr;
}

void open_bbs_files() {
    detect_share();
    load_system_record();

    mconf_dat.open_file();
    conference_count = clamp_count(mconf_dat.record_count());
    mconf_dat.close();

    farea_dat.open_file();
    file_area_count = clamp_count(farea_dat.record_count());
    farea_dat.close();

    users_dat.open_file();
    users_spm.open_file();
    users_spf.open_file();
    users_idx.open_file(0);
    alias_idx.open_file(1);

    // The static flag outlives data_reset, so repeated start-ups in one process register the exit
    // step once.
    static bool exit_step_registered = false;
    if (!exit_step_registered) {
        std::atexit(close_bbs_files);
        exit_step_registered = true;
    }
}
