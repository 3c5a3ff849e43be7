// The door runtime's one session record. Its initial values (ANSI on, a
// 60-minute limit, node 1, the status line shown, a local caller) are the
// member initialisers of DoorSession; the drop file and door_start fill in
// the rest.
#include "door/session.h"

#include "console/ansi.h"
#include "console/console.h"
#include "door/dropfile.h"
#include "door/input.h"
#include "door/problem_hook.h"
#include "door/status.h"
#include "pc/dos_files.h"

DoorSession door_session;
DoorImages door_images;

namespace {
// The serial driver works on the session record's line settings.
[[maybe_unused]] ComLine* const linked_line = com_line = &door_session;
// The local screen's scrolls and door_cls redraw the session's status line.
[[maybe_unused]] void (*const linked_status_line)() = status_line_hook = door_status_line;
}  // namespace

void door_reset() {
    if (door_reader.file != nullptr) pc::dos_fclose(door_reader.file);
    door_reader = DoorReaderState{};
    door_session = DoorSession{};
    door_images = DoorImages{};
    door_end = DoorEnd::running;
    door_problem_hook = nullptr;
    console_reset();
    status_line_hook = door_status_line;
}
