// The host parts the machine is built from: clock, keyboard, display, the
// wait for input and the files. The real program uses the POSIX/ncurses
// host; tests use pc::testing::FakeHost. Nothing outside pc/ talks to the
// host directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/file_host.h"
#include "pc/screen_geometry.h"

namespace pc {

struct LocalTime {
    int year = 1980, month = 1, day = 1, weekday = 2;  // weekday 0 = Sunday
    int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
[[nodiscard]] constexpr int64_t days_since_1970(int year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return int64_t{era} * 146097 + day_of_era - 719468;
}
static_assert(days_since_1970(1970, 1, 1) == 0 && days_since_1970(2000, 3, 1) == 11017);

// The time of day on that date as seconds since 1970-01-01 00:00 of the same zone.
[[nodiscard]] constexpr int64_t seconds_since_1970(const LocalTime& t) {
    return days_since_1970(t.year, t.month, t.day) * 86400 + int64_t{t.hour} * 3600 +
           int64_t{t.minute} * 60 + t.second;
}

// A key as the keyboard BIOS delivers it: ASCII code (0 for extended keys)
// and scan code.
struct BiosKey {
    uint8_t ascii = 0;
    uint8_t scan = 0;
    friend constexpr bool operator==(BiosKey, BiosKey) = default;
};

// What the display shows: the 80 x 25 text memory of the current mode and the
// hardware cursor.
struct DisplayFrame {
    const uint8_t* cells = nullptr;  // kScreenBytes: character, attribute per cell
    int cursor_row = 0;              // 0-based
    int cursor_col = 0;
    bool cursor_visible = true;
    bool monochrome = false;  // mode 7
};

// Something besides the keyboard that can end an idle wait (a serial line).
class WaitSource {
  public:
    virtual ~WaitSource() = default;
    // A descriptor that polls readable when input is there, or -1.
    [[nodiscard]] virtual int wait_fd() const = 0;
    // Input is already buffered and waiting.
    [[nodiscard]] virtual bool input_ready() const = 0;
    // Milliseconds until input or a change already scheduled is due, for a
    // source without a descriptor whose input the host cannot see coming
    // (the test machine's lines), or one whose input waits for the line's
    // rate (its descriptor is not watched meanwhile); -1 for none.
    [[nodiscard]] virtual int64_t due_in_ms() const { return -1; }
};

class Host {
  public:
    virtual ~Host() = default;

    // Microseconds on a clock that never goes back.
    [[nodiscard]] virtual uint64_t monotonic_us() = 0;
    [[nodiscard]] virtual LocalTime local_time() = 0;
    // Seconds since 1970-01-01 00:00 UTC, on the same clock as local_time():
    // what one-time codes are counted from. A host without time zones (the
    // test machine) takes its local time as UTC.
    [[nodiscard]] virtual int64_t utc_seconds() { return seconds_since_1970(local_time()); }
    // A plain delay.
    virtual void sleep_us(uint64_t us) = 0;
    // Blocks until a key or a wait source has input, or timeout_ms has passed.
    virtual void wait_for_input(uint32_t timeout_ms) = 0;

    // The next key the sysop typed, if any. Never blocks.
    virtual std::optional<BiosKey> poll_key() = 0;

    // A terminal shows the local screen.
    [[nodiscard]] virtual bool has_display() const = 0;
    // Shows the frame; only cells that changed since the last call are redrawn.
    virtual void present(const DisplayFrame& frame) = 0;
    virtual void beep() = 0;
    // Console text when there is no display (standard error on the host).
    virtual void write_console(std::string_view text) = 0;
    // One line typed at the console when there is no display; false at end
    // of input, and at once on a hang-up request (pc::hangup_requested).
    virtual bool read_console_line(char* buffer, size_t size) = 0;
    // False when the console was meant to be a terminal that cannot be
    // driven: nothing can be typed at it (the host said why at start).
    [[nodiscard]] virtual bool console_readable() const { return true; }
    // True once the terminal that was the local screen has gone (closed or
    // hung up): nobody is at the console any more.
    [[nodiscard]] virtual bool console_closed() const { return false; }

    virtual void add_wait_source(WaitSource* source) = 0;
    virtual void remove_wait_source(WaitSource* source) = 0;

    // The host's files, which the DOS file functions reach through it.
    virtual FileHost& files() = 0;

    // The command interpreter (DOS's COMMAND.COM): runs the host's shell on
    // the sysop's terminal, started in `host_cwd`, and waits until it ends.
    // The terminal is handed over in its original modes, the last frame
    // shown above the shell, and taken back afterwards with the screen
    // redrawn. The shell inherits none of the program's descriptors but the
    // terminal's. Returns the shell's exit status (0-255), or -errno when it
    // could not be started (the terminal is taken back at once). A hang-up
    // request ends the shell: it is told to hang up, and killed 5 s later.
    virtual int run_shell(const char* host_cwd) = 0;
};

}  // namespace pc
