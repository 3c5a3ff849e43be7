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

}  // namespace pc
