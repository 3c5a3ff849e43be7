// The door runtime's one session record. Its initial values (ANSI on, a
// 60-minute limit, node 1, the status line shown, a local caller) are the
// member initialisers of DoorSession; the drop file and door_start fill in
// the rest.
#include "door/session.h"

#include "console/console.h"
#include "door/dropfile.h"
#include "pc/dos_files.h"

DoorSession door_session;

namespace {
// The serial driver works on the session record's line settings.
[[maybe_unused]] ComLine* const linked_line = com_line = &door_session;
}  // namespace

void door_reset() {
    if (door_reader.file != nullptr) pc::dos_fclose(door_reader.file);
    door_reader = DoorReaderState{};
    door_session = DoorSession{};
    console_reset();
}
