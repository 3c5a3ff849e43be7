// Door output: every character goes through the local ANSI interpreter onto
// the sysop's screen and, for a remote caller with carrier, to the modem.
// Colour and cursor control are ANSI sequences, sent only to ANSI callers.
// Strings go in runs: the bytes and the screen are those of door_putc for
// each character, at the cost of one interpreter write and one carrier test
// per run.
#include "door/output.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "console/ansi.h"
#include "console/modem.h"
#include "console/serial.h"
#include "door/session.h"
#include "pc/text.h"

namespace {

constexpr size_t kPrintfBufferBytes = 1024;  // 1023 characters and the terminator
constexpr size_t kSgrBytes = 16;             // the longest SGR string is 15 bytes with its NUL
constexpr size_t kRunBytes = 512;            // a run's text; each newline becomes two bytes to send

// door_putc of each of the `length` bytes of `text` (at most kRunBytes).
void put_run(const char* text, size_t length) {
    ansi_write(text, length);
    if (!door_remote_caller()) return;
    if (!com_carrier()) return;
    uint8_t line[2 * kRunBytes];
    size_t sent = 0;
    const char* const end = text + length;
    while (text < end) {
        // Up to and with the next newline, which is followed by CR.
        const auto* newline = static_cast<const char*>(std::memchr(text, '\n', end - text));
        const char* const piece_end = newline != nullptr ? newline + 1 : end;
        std::memcpy(line + sent, text, static_cast<size_t>(piece_end - text));
        sent += static_cast<size_t>(piece_end - text);
        if (newline != nullptr) line[sent++] = '\r';
        text = piece_end;
    }
    com_write(line, sent);
}

}  // namespace

void door_write(const char* text, size_t length) {
    for (size_t done = 0; done < length; done += kRunBytes) {
        put_run(text + done, std::min(kRunBytes, length - done));
    }
}

void door_putc(int ch) {
    ansi_putc(ch);
    if (!door_remote_caller()) return;
    if (!com_carrier()) return;  // without carrier the byte goes to the local screen only
    if (ch == '\n') {
        com_putc('\n');
        com_putc('\r');
    } else {
        com_putc(ch & 0xFF);
    }
}

void door_puts(const char* s) {
    for (;;) {
        const size_t length = strnlen(s, kRunBytes);
        if (length == 0) return;
        put_run(s, length);
        s += length;
    }
}

// Formats into a buffer taken from the heap for this call. Text beyond 1023
// characters is cut off; without a buffer nothing is written and 0 returned.
int door_printf(const char* format, ...) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kPrintfBufferBytes]);
    if (!buffer) return 0;

    va_list args;
    va_start(args, format);
    const size_t length = pc::vformat_text(buffer.get(), kPrintfBufferBytes, format, args);
    va_end(args);
    door_write(buffer.get(), length);
    return static_cast<int>(length);
}

void door_color(int fg, int bg) {
    if (!door_session.ansi) return;
    char sgr[kSgrBytes] = {};
    ansi_attr_to_sgr((fg | (bg << 4)) & 0xFF, sgr);
    ansi_puts(sgr);
    if (door_remote_caller()) com_puts(sgr);  // straight to the modem, no carrier test
}

void door_clear() {
    if (door_session.ansi) {
        door_puts(kAnsiClear);
    } else {
        door_putc(kFormFeed);
    }
}

void door_cls() {
    door_clear();
    if (status_line_hook != nullptr) status_line_hook();
}

void door_gotoxy(int col, int row) {
    if (door_session.ansi) door_printf("\x1b[%d;%dH", row, col);
}

int16_t door_current_fg() {
    return ansi_state.fg;
}
int16_t door_current_bg() {
    return ansi_state.bg;
}
