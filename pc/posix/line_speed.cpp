/*
 * Reads the device's current settings, replaces only the speed and writes them back.
 */
#include "pc/posix/line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace pc::detail {

bool set_terminal_speed(int fd, uint32_t bits_per_second) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    // The old rate codes go first, because BOTHER is or-ed into the same bits.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = bits_per_second;
    settings.c_ospeed = bits_per_second;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace pc::detail
