// The sysop's DOS shell (Alt-D): the caller is told, the sysop's terminal
// goes to the command interpreter until EXIT, and both screens come back as
// they were.
#pragma once

// Runs DoorSession.shell_hook when it is set, otherwise COMMAND.COM, in the
// door's current directory; afterwards the drive and directory, the local
// screen, the caller's screen (repainted), the colours and the cursor are
// back. A shell that cannot be started returns at once, screens restored.
void door_dos_shell();
