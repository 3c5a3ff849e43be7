// The door runtime's one session record. Its initial values (ANSI on, a
// 60-minute limit, node 1, the status line shown, a local caller) are the
// member initialisers of DoorSession; the drop file and door_start fill in
// the rest.
#include "door/session.h"

DoorSession door_session;

namespace {
// The serial driver works on the session record's line settings.
[[maybe_unused]] ComLine* const linked_line = com_line = &door_session;
}  // namespace
