// Door input: the one wait for the caller's keys, which enforces the
// caller's time, the inactivity limit and carrier and serves the sysop's hot
// keys while it waits; the door's clock; line input and small queries.
#pragma once

#include <cstddef>
#include <cstdint>

// Keys that door_getkey returns as the ASCII codes they are.
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEsc = 27;

// A key from either side: a byte 0-255 (the caller's come back unchanged,
// but that a LF or NUL straight after the caller's CR is dropped: terminals
// send CR LF or CR NUL for one Enter), or 256 + scan code for an extended
// local key that is not a sysop key.
// Does not return when the caller's time is used up, after three idle
// minutes or when carrier is lost: the run ends with exit code 1. The time
// and the idle limit are tested before every key, waiting or not, so a
// caller who floods the line is gone at the time limit.
[[nodiscard]] int door_getkey();

// Which side a key came from.
enum class KeySide { local, caller };

// door_getkey that also tells which side the key came from (chat keeps the
// two sides apart).
[[nodiscard]] int door_getkey_from(KeySide& side);

// The key waiting on either side, taken as door_getkey takes it but without
// waiting for another: -1 when none waits or when it was a sysop key, which
// is carried out.
[[nodiscard]] int door_take_key();

// Why the runtime ended the run from inside a wait, for the program's exit
// handlers (the runtime ends it with std::exit, deep inside door_getkey).
enum class DoorEnd : uint8_t {
    running,           // not ended by the runtime
    carrier_lost,      // the caller's line is gone
    hangup_signal,     // the host asked the door to stop while the line was still up
    time_expired,      // the caller's time is used up
    keyboard_timeout,  // three idle minutes
    sysop_quit,        // F9
};
extern DoorEnd door_end;

// Ends the run with exit code 1, without a message, when a remote caller's
// carrier is gone or, for a local caller, the host has asked the door to stop
// or the sysop's terminal has closed.
// How it ended is decided then, once: a line that is gone is a lost carrier,
// whatever signals came with it or come later (a host that closes the line
// and then signals the door, as socat does, is a lost carrier whatever its
// timing); the host's request while the line is still up is a hang-up
// signal.
void door_end_if_hung_up();

// The stay check of every wait that can last (pc::check_stay), set by
// door_start once the port is open: it ends the run as door_end_if_hung_up
// does, and as the caller's time limit does once the line has stalled for a
// whole transmit budget with the time used up (the farewell is not waited
// for: the stalled line drops it).
void door_check_stay(bool line_stalled);

// Whole minutes since door_start finished, across midnight.
[[nodiscard]] int16_t door_minutes_on();
// time_limit - door_minutes_on(); zero or negative once the time is used up.
[[nodiscard]] int16_t door_minutes_left();

// Reads an echoed line of at most size - 1 characters into `buffer` (Enter
// ends it, Backspace takes back one character) and returns `buffer`. Any
// other key, control characters included, is stored and echoed as it is.
// A size below 1 reads nothing and leaves the buffer alone.
char* door_getline(char* buffer, size_t size);

// 1 when a local key or a received byte is waiting; consumes nothing.
[[nodiscard]] int door_key_waiting();

// Rings the caller's bell (a remote caller only; nothing locally).
void door_remote_bell();
