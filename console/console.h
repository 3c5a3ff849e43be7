// The console layer's state as a whole: the local screen, the ANSI
// interpreter, the serial driver's port and the multitasker found.
#pragma once

// Puts the screen, ANSI, port and multitasker records back to their start
// values and clears the status-line hook. The serial driver's link to the
// caller's line record (com_line) belongs to whoever linked it and stays.
void console_reset();
