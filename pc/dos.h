// DOS (INT 21h) and multiplex (INT 2Fh) services, and the small C-library
// style wrappers the program calls them through.
#pragma once

#include <cstdint>

#include "pc/interrupts.h"

namespace pc {

// Adds or replaces the INT 21h function AH = `function` (for services that
// live in their own module, such as the file functions).
void register_dos_function(uint8_t function, InterruptService service);
// Adds or replaces the INT 2Fh function AX = `ax`.
void register_multiplex_function(uint16_t ax, InterruptService service);

struct DosTime {
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
struct DosDate {
    uint16_t year = 1980;
    uint8_t month = 1, day = 1, weekday = 2;
};

// INT 21h functions 2Ch and 2Ah.
[[nodiscard]] DosTime dos_gettime();
[[nodiscard]] DosDate dos_getdate();

// The current drive and directory. Drives count from 0 = A; the current
// directory of the current drive is the host's (pc/dos_process.cpp).
// INT 21h 19h: the current drive.
[[nodiscard]] int dos_getdisk();
// INT 21h 0Eh: makes `drive` current (a drive whose folder cannot be entered
// stays not current); returns the number of drives, 26.
int dos_setdisk(int drive);
// INT 21h 47h: the current directory of `drive` (0 = current, 1 = A)
// without drive and leading backslash ("" at the root), at most 63
// characters. 0, or -1 for an invalid drive.
int dos_getcurdir(int drive, char directory[64]);
// INT 21h 3Bh: makes `path` (absolute or relative, with or without a drive)
// the current directory of its drive. 0, or -1 when it does not exist.
int dos_chdir(const char* path);

// INT 21h 4Bh (AL = 00h, no command tail), then 4Dh: runs `program` and
// waits for it; returns its exit code. The machine runs only COMMAND.COM
// (any path, any case), as the host's shell on the sysop's terminal in the
// current directory. -1 when it cannot run, with the DOS error in
// *dos_error (02h another program, 08h no memory, ...; 0 on success).
int dos_exec(const char* program, uint16_t* dos_error = nullptr);

}  // namespace pc
