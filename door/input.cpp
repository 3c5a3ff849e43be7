// The door's wait for a key. Each pass of the wait looks at the local
// keyboard first, then the caller's line, tests carrier, counts idle minutes
// (redrawing the status line each minute) and the caller's time, and hands
// the time slice to the multitasker until input comes or the clock's next
// second begins. Sysop keys are served here and restart the wait.
#include "door/input.h"

#include <cstdint>
#include <cstdlib>

#include "console/multitasker.h"
#include "console/screen.h"
#include "console/serial.h"
#include "door/colors.h"
#include "door/output.h"
#include "door/session.h"
#include "door/status.h"
#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/line_ports.h"
#include "pc/machine.h"

DoorEnd door_end = DoorEnd::running;

namespace {

constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kIdleIntervalSeconds = 60;  // an interval counts once it is longer
constexpr int kIdleIntervalsAllowed = 3;
constexpr uint32_t kFarewellPauseMs = 1000;

int32_t seconds_of_day() {
    const pc::DosTime now = pc::dos_gettime();
    return now.hour * 3600 + now.minute * 60 + now.second;
}

int32_t seconds_since(int32_t mark) {
    int32_t now = seconds_of_day();
    if (now < mark) now += kSecondsPerDay;  // midnight has passed
    return now - mark;
}

constexpr const char* kTimeExpired = "\nSorry, your time has expired!\n";

bool farewell_under_way = false;  // a stalled line met during it does not end the run again

[[noreturn]] void end_with_message(DoorEnd reason, const char* message) {
    door_end = reason;
    farewell_under_way = true;
    door_color(kYellow, 0);
    door_puts(message);
    pc::delay_until_hangup(kFarewellPauseMs);
    std::exit(1);
}

// The wait looks at the clock in whole seconds: it sleeps until the next one
// begins unless input comes first.
uint32_t ms_to_next_second() {
    return 1000 - pc::dos_gettime().hundredths * 10u;
}

constexpr int kLineFeed = 10;

// A terminal that sends CR LF, or telnet's CR NUL, for one Enter: the byte
// after the CR is part of that Enter and is dropped, however long it takes to
// come. A LF alone is a key as any other.
bool companion_of_cr(int byte) {
    return door_session.caller_after_cr != 0 && (byte == kLineFeed || byte == 0);
}

// Whether a byte from the caller waits, dropping a CR's companion on the way.
// A byte taken from the driver to look at it is held for the next take.
bool caller_byte_waiting() {
    DoorSession& s = door_session;
    if (!door_remote_caller()) return false;
    if (s.caller_held >= 0) return true;
    while (com_ready() != 0) {
        const int byte = com_getc();
        if (companion_of_cr(byte)) {
            s.caller_after_cr = 0;
            continue;
        }
        s.caller_held = static_cast<int16_t>(byte);
        return true;
    }
    return false;
}

// The caller's byte that caller_byte_waiting found.
int take_caller_byte() {
    DoorSession& s = door_session;
    const int byte = s.caller_held >= 0 ? s.caller_held : com_getc();
    s.caller_held = -1;
    s.caller_after_cr = byte == kKeyEnter ? 1 : 0;
    return byte;
}

bool input_waiting() {
    return kbd_hit() != 0 || caller_byte_waiting();
}

// Waits until a key is there on either side, enforcing the caller's stay
// before every key, one that waits already included.
void wait_for_key() {
    int32_t mark = seconds_of_day();
    door_status_line();
    int idle_intervals = 0;
    for (;;) {
        door_end_if_hung_up();
        if (seconds_since(mark) > kIdleIntervalSeconds) {
            door_status_line();
            mark = seconds_of_day();
            if (++idle_intervals >= kIdleIntervalsAllowed) {
                end_with_message(DoorEnd::keyboard_timeout, "\nKeyboard input time has expired!\n");
            }
        }
        if (door_minutes_left() < 1) end_with_message(DoorEnd::time_expired, kTimeExpired);
        if (input_waiting()) return;
        mt_release(ms_to_next_second());
    }
}

// The key that waits, the local one first; -1 when it was a sysop key,
// which door_sysop_key has carried out.
int take_waiting_key(KeySide& side) {
    if (kbd_hit() == 0) {
        side = KeySide::caller;
        return take_caller_byte();
    }
    const int key = door_sysop_key();
    if (key == 0) return -1;
    side = KeySide::local;
    return key;
}

}  // namespace

// Carrier lost, or the host asked the door to stop (the BBS hung up or
// stopped the node, which a remote caller's line also shows as lost carrier):
// the caller is gone, so there is nobody to tell. A local caller is gone
// too when the sysop's terminal has closed.
void door_end_if_hung_up() {
    const bool gone =
        door_remote_caller() ? com_carrier() == 0 : pc::hangup_requested() || pc::con_closed();
    if (!gone) return;
    const bool line_up = !door_remote_caller() || pc::line_has_carrier(door_session.com_port);
    door_end = pc::hangup_requested() && line_up ? DoorEnd::hangup_signal : DoorEnd::carrier_lost;
    std::exit(1);
}

void door_check_stay(bool line_stalled) {
    door_end_if_hung_up();
    if (line_stalled && !farewell_under_way && door_minutes_left() < 1) {
        end_with_message(DoorEnd::time_expired, kTimeExpired);
    }
}

int16_t door_minutes_on() {
    const DoorSession& s = door_session;
    const int32_t start = s.start_hour * 3600 + s.start_minute * 60 + s.start_second;
    return static_cast<int16_t>(seconds_since(start) / 60);
}

int16_t door_minutes_left() {
    return static_cast<int16_t>(door_session.time_limit - door_minutes_on());
}

int door_getkey_from(KeySide& side) {
    for (;;) {
        wait_for_key();
        const int key = take_waiting_key(side);
        if (key >= 0) return key;
    }
}

int door_take_key() {
    door_status_line();
    door_end_if_hung_up();
    if (!input_waiting()) return -1;
    KeySide side = KeySide::local;
    return take_waiting_key(side);
}

int door_getkey() {
    KeySide side = KeySide::local;
    return door_getkey_from(side);
}

char* door_getline(char* buffer, size_t size) {
    if (size < 1) return buffer;
    size_t length = 0;
    buffer[0] = '\0';
    for (;;) {
        const int key = door_getkey();
        if (key == kKeyEnter) break;
        if (key == kKeyBackspace) {
            if (length > 0) {
                buffer[--length] = '\0';
                door_puts("\b \b");
            }
            continue;
        }
        if (length + 1 >= size) continue;
        const auto stored = static_cast<unsigned char>(key & 0xFF);
        buffer[length++] = static_cast<char>(stored);
        buffer[length] = '\0';
        door_putc(stored);
    }
    door_putc('\n');
    return buffer;
}

int door_key_waiting() {
    return input_waiting() ? 1 : 0;
}

void door_remote_bell() {
    if (door_remote_caller()) com_putc(7);
}
