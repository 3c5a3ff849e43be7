// Paged display of a text file on both screens, with a more-prompt after
// every 22 lines (it stands on row 23, above the status line). The text goes
// out unchanged, so ANSI sequences in it colour both screens. The file is
// read through the machine's DOS files: any letter case, lines ending in LF
// or CR LF. A file that cannot be opened shows nothing.
#pragma once

// The prompt offers Nonstop or Enter.
void door_display_file(const char* name);

// The prompt also offers Stop, and the space bar from either side stops the
// display at any moment (the colour goes back to light grey on black); other
// keys pressed during the display are swallowed.
void door_display_file_stop(const char* name);
