#include "door/startup.h"

#include <cstdint>
#include <cstdlib>

#include "console/ansi.h"
#include "console/multitasker.h"
#include "console/screen.h"
#include "console/serial.h"
#include "door/colors.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/output.h"
#include "door/problem_hook.h"
#include "door/session.h"
#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/screen_geometry.h"

namespace {

constexpr uint32_t kSettleMs = 1000;  // the caller's terminal takes the last bytes

void clear_local_screen() {
    scr_fill(1, 1, pc::kScreenRows, pc::kScreenColumns, ' ', kLightGreyOnBlack);
    scr_cursor_move(1, 1);
}

// Without a FOSSIL driver a second argument other than LOCAL is the IRQ of a
// port wired to a nonstandard line (LOCAL converts to 0, the usual one).
void take_nonstandard_irq(int argc, char** argv) {
    if (door_session.fossil != 0 || argc < 3) return;
    const int32_t irq = door_decimal(argv[2]);
    if (irq < 0 || irq > 15) {
        constexpr char kMessage[] = "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n";
        pc::con_write(kMessage);
        if (door_problem_hook != nullptr) door_problem_hook(kMessage);
        std::exit(1);
    }
    door_session.irq = static_cast<int16_t>(irq);
}

}  // namespace

void door_start(int argc, char** argv) {
    DoorSession& s = door_session;
    s.argc = static_cast<int16_t>(argc);
    s.argv = argv;
    mt_detect();
    scr_init();
    door_read_config();
    door_hand_down_line();
    door_first_word(s.first_name, s.user_name);
    com_detect_fossil();  // sets door_session.fossil
    take_nonstandard_irq(argc, argv);
    com_open(s.com_port);
    com_set_params(s.locked_baud != 0 ? s.locked_baud : s.baud, 8, 0, 1);
    pc::set_stay_check(door_check_stay);

    static bool finish_registered = false;
    if (!finish_registered) finish_registered = std::atexit(door_finish) == 0;

    const pc::DosTime now = pc::dos_gettime();
    s.start_hour = now.hour;
    s.start_minute = now.minute;
    s.start_second = now.second;

    clear_local_screen();
    if (status_line_hook != nullptr) status_line_hook();
}

void door_finish() {
    pc::set_stay_check(nullptr);  // the run is ending already
    door_color(kLightGreyOnBlack, 0);
    pc::present_screen();  // the sysop sees the last screen during the pause, as the caller does
    // The pause is for the caller's terminal: a hang-up leaves nobody to wait for.
    pc::delay_until_hangup(kSettleMs);
    com_close();
    clear_local_screen();
    pc::present_screen();
}
