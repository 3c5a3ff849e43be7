// Modem control and terminal detection, on top of the serial driver's
// operations only, so that they work alike over the UART and a FOSSIL.
#include "console/modem.h"

#include <cstdlib>

#include "console/serial.h"
#include "pc/machine.h"

namespace {

constexpr uint32_t kTildePauseMs = 500;
constexpr uint32_t kCharacterPauseMs = 50;
constexpr double kHangupWaitSeconds = 10.0;
constexpr const char* kHangupCommand = "~~~+++~~~ATH0^M";
constexpr int kFastLineBaud = 2400;
constexpr int kFastReplySeconds = 3;
constexpr int kSlowReplySeconds = 6;
constexpr int kReplySilenceSeconds = 1;
constexpr int kEsc = 0x1B;

// ESC [6n (cursor position request) and ESC [! (RIPscrip version query),
// each followed by backspace-space-backspace triples that wipe the request
// off a terminal that shows it.
constexpr char kAnsiQuery[] = "\x1b[6n\b \b\b \b\b \b\b \b";
constexpr char kRipQuery[] = "\x1b[!\b \b\b \b\b \b";
static_assert(sizeof kAnsiQuery - 1 == 16);

double seconds_since(uint32_t start_ms) {
    return (pc::millis() - start_ms) / 1000.0;
}

// True when carrier went within the time.
bool wait_for_carrier_loss(double seconds) {
    const uint32_t start = pc::millis();
    for (;;) {
        if (!com_carrier()) return true;
        if (seconds_since(start) >= seconds) return false;
        pc::idle_wait();
    }
}

// Sends a query and takes the reply: 1 when its first byte is `expected`.
// The rest of a reply is read up to one second of silence, so that none of
// it reaches the door's input.
int detect_terminal(const char* query, int expected) {
    while (com_carrier() && com_ready()) (void)com_getc();
    com_puts(query);
    const int wait_seconds =
        com_line->baud >= kFastLineBaud ? kFastReplySeconds : kSlowReplySeconds;
    if (com_wait_char(wait_seconds) != expected) return 0;
    while (com_carrier() && com_wait_char(kReplySilenceSeconds) != -1) {
    }
    return 1;
}

}  // namespace

void com_puts(const char* s) {
    for (; *s != '\0'; ++s) com_putc(static_cast<unsigned char>(*s));
}

void com_send_modem(const char* command) {
    if (com_local()) return;
    for (const char* p = command; *p != '\0'; ++p) {
        if (*p == '~') {
            pc::delay_ms(kTildePauseMs);
            continue;
        }
        if (*p == '^') {
            // "^X" sends the control character X - 40h; a caret at the end sends nothing.
            if (p[1] != '\0') {
                ++p;
                com_putc((static_cast<unsigned char>(*p) - 0x40) & 0xFF);
            }
        } else {
            com_putc(static_cast<unsigned char>(*p));
        }
        pc::delay_ms(kCharacterPauseMs);
    }
}

int com_wait_char(int seconds) {
    const uint32_t start = pc::millis();
    for (;;) {
        if (!com_carrier()) std::exit(1);  // the door's exit handlers tidy up
        if (com_ready()) return com_getc();
        if (seconds_since(start) >= seconds) return -1;
        pc::idle_wait();
    }
}

void com_hangup() {
    if (com_local() || !com_carrier()) return;
    com_set_dtr(0);
    const bool carrier_gone = wait_for_carrier_loss(kHangupWaitSeconds);
    com_set_dtr(1);
    if (carrier_gone) return;
    // The modem ignored DTR: the Hayes escape and the hang-up command.
    com_send_modem(kHangupCommand);
    (void)wait_for_carrier_loss(kHangupWaitSeconds);
}

int com_detect_ansi() {
    if (com_local()) return 1;
    return detect_terminal(kAnsiQuery, kEsc);
}

int com_detect_rip() {
    if (com_local()) return 0;
    return detect_terminal(kRipQuery, 'R');
}
