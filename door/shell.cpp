// The door's side of the DOS shell. The caller's line and the data files
// stay the door's: the machine's COMMAND.COM (the host's shell) inherits
// none of them, so the caller can never reach the shell.
#include "door/shell.h"

#include <cstdio>

#include "console/screen.h"
#include "door/colors.h"
#include "door/output.h"
#include "door/repaint.h"
#include "door/session.h"
#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/screen_geometry.h"

namespace {

constexpr int kDirectoryBytes = 64;  // what DOS keeps of a current directory
constexpr int kPathBytes = kDirectoryBytes + 1;

struct Place {
    int drive = 0;
    bool directory_known = false;
    char directory[kDirectoryBytes] = {};
};

Place current_place() {
    Place place;
    place.drive = pc::dos_getdisk();
    place.directory_known = pc::dos_getcurdir(0, place.directory) == 0;
    return place;
}

// A directory DOS could not name (too deep) is not changed: going to the
// root instead would lose the door's place.
void return_to(const Place& place) {
    pc::dos_setdisk(place.drive);
    if (!place.directory_known) return;
    char path[kPathBytes];
    std::snprintf(path, sizeof path, "\\%s", place.directory);
    pc::dos_chdir(path);
}

void run_shell() {
    if (door_session.shell_hook != nullptr) {
        door_session.shell_hook();
    } else {
        (void)pc::dos_exec("COMMAND.COM");  // its result does not matter: the door goes on
    }
}

}  // namespace

void door_dos_shell() {
    const int fg = door_current_fg();
    const int bg = door_current_bg();
    const int col = scr_cursor_col();
    const int row = scr_cursor_row();
    scr_save(1, 1, pc::kScreenRows, pc::kScreenColumns, door_images.shell_screen);
    door_color(kYellow, 0);
    door_puts("\nYour sysop has dropped to DOS.....\n");

    const Place place = current_place();
    scr_fill(1, 1, pc::kScreenRows, pc::kScreenColumns, ' ', kLightGreyOnBlack);
    scr_cursor_move(1, 1);
    pc::con_write("Type EXIT to return to the door.....\n");
    run_shell();
    return_to(place);

    scr_restore(1, 1, pc::kScreenRows, pc::kScreenColumns, door_images.shell_screen);
    scr_cursor_move(row, col);
    door_cls();
    door_repaint(door_images.shell_screen);
    door_color(fg, bg);
    door_puts(" \b");
    door_gotoxy(col, row);
}
