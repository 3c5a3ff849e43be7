#include "pc/console_io.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>

#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/machine.h"

namespace pc {
namespace {

constexpr size_t kFormatBuffer = 1024;

void teletype(uint8_t ch) {
    Regs r;
    r.set_ah(0x0E);
    r.set_al(ch);
    intr(kIntVideo, r);
}

// A key from the keyboard BIOS, waiting for one; nothing once the run is to
// end (a hang-up request) or the console's terminal has gone.
std::optional<uint16_t> read_key() {
    for (;;) {
        if (hangup_requested() || con_closed()) return std::nullopt;
        Regs r;
        r.set_ah(0x01);
        intr(kIntKeyboard, r);
        if (!r.zero) break;
        idle_wait();
    }
    Regs r;
    r.set_ah(0x00);
    intr(kIntKeyboard, r);
    return r.ax;
}

}  // namespace

void con_write(std::string_view text) {
    if (!host().has_display()) {
        host().write_console(text);
        return;
    }
    // Standard output in text mode: a newline goes out as CR LF.
    for (char c : text) {
        if (c == '\n') teletype('\r');
        teletype(static_cast<uint8_t>(c));
    }
}

int con_printf(const char* format, ...) {
    char small[kFormatBuffer];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) return length;
    if (static_cast<size_t>(length) < sizeof small) {
        con_write(std::string_view(small, static_cast<size_t>(length)));
        return length;
    }
    auto large = std::make_unique<char[]>(static_cast<size_t>(length) + 1);
    va_start(args, format);
    std::vsnprintf(large.get(), static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    con_write(std::string_view(large.get(), static_cast<size_t>(length)));
    return length;
}

bool con_readable() {
    return host().console_readable();
}

bool con_closed() {
    return host().console_closed();
}

bool con_getline(char* buffer, size_t size) {
    if (size == 0) return false;
    buffer[0] = '\0';
    if (con_closed()) return false;  // nobody is at the console
    if (!host().has_display()) return host().read_console_line(buffer, size);
    size_t length = 0;
    for (;;) {
        const std::optional<uint16_t> key = read_key();
        if (!key) return false;
        const auto ascii = static_cast<uint8_t>(*key);
        if (ascii == '\r') {
            con_write("\n");
            return true;
        }
        if (ascii == '\b') {
            if (length > 0) {
                buffer[--length] = '\0';
                con_write("\b \b");
            }
            continue;
        }
        // Extended keys and the other control keys do not edit the line.
        if (ascii < 0x20) continue;
        if (length + 1 >= size) {
            host().beep();
            continue;
        }
        buffer[length++] = static_cast<char>(ascii);
        buffer[length] = '\0';
        teletype(ascii);
    }
}

}  // namespace pc
