/*
 * Resets the console's shared globals by assigning fresh values, leaving no field behind.
 */
#include "console/console.h"

#include "console/ansi.h"
#include "console/multitasker.h"
#include "console/screen.h"
#include "console/serial.h"

void console_reset() {
    screen_state = ScreenState{};
    ansi_state = AnsiState{};
    status_line_hook = nullptr;
    com_state = ComPort{};
    mt_kind = MT_NONE;
}
