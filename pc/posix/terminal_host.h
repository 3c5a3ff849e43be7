// The real host: the POSIX clock and sleep, and the sysop's terminal driven
// by ncurses as the PC's screen and keyboard. Without a terminal the host
// still keeps time and waits; console text then goes to standard error and
// console lines come from standard input.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <optional>
#include <vector>

#include "pc/host.h"
#include "pc/posix/terminal_text.h"
#include "pc/screen_geometry.h"

struct screen;  // ncurses' SCREEN

namespace pc {

class TerminalHost final : public Host {
  public:
    enum class Console { terminal, none };

    // With Console::terminal, takes over the process's terminal (standard
    // input and output when both are terminals, else /dev/tty); when that
    // fails, says why on standard error and runs without a display.
    // `clock_rate` (for tests) makes the clock, the local time, the sleeps and
    // the waits run that many times faster than real time from now on.
    explicit TerminalHost(Console console, uint32_t clock_rate = 1);
    ~TerminalHost() override;
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    uint64_t monotonic_us() override;
    LocalTime local_time() override;
    int64_t utc_seconds() override;
    void sleep_us(uint64_t us) override;
    void wait_for_input(uint32_t timeout_ms) override;

    std::optional<BiosKey> poll_key() override;

    bool has_display() const override { return screen_ != nullptr; }
    void present(const DisplayFrame& frame) override;
    void beep() override;
    // In the host's character set (the environment's locale): CP437 as
    // UTF-8 in a UTF-8 locale, else with ASCII stand-ins.
    void write_console(std::string_view text) override;
    bool read_console_line(char* buffer, size_t size) override;
    bool console_readable() const override { return !terminal_unusable_; }
    bool console_closed() const override { return terminal_closed_; }

    void add_wait_source(WaitSource* source) override;
    void remove_wait_source(WaitSource* source) override;

    // The POSIX files.
    FileHost& files() override;

    // Refused (-ENOTTY) without a display: the shell never runs on
    // descriptors that may be the caller's line.
    int run_shell(const char* host_cwd) override;

    // Gives the terminal back: the last frame stays on it, as plain text
    // after the program has ended. The host goes on without a display.
    // Safe to call more than once.
    void close_display();

    // For fatal signals: puts the terminal of the open display back into
    // its original modes and leaves the last frame on it. Only
    // async-signal-safe calls; does nothing when no display is open.
    static void restore_terminal_from_signal();

  private:
    // How long `us` microseconds of the host's clock last in real time.
    [[nodiscard]] timespec real_span(uint64_t us) const;
    // The wall clock in microseconds since 1970, at the clock's rate.
    [[nodiscard]] uint64_t wall_us();
    void open_display();
    void setup_colours();
    void prepare_signal_restore();
    void draw_cell(int row, int col, uint8_t ch, uint8_t attr, bool monochrome);
    void redraw_all();
    void resume_display();
    void show_frame_on_normal_screen();
    [[nodiscard]] int colour_pair(int fg, int bg) const;
    void read_terminal_input();

    struct screen* screen_ = nullptr;
    std::FILE* tty_file_ = nullptr;  // /dev/tty when it was opened for the display
    // The sysop's terminal was asked for but cannot be driven (TERM unset or
    // unknown): there is no keyboard to read a line from either.
    bool terminal_unusable_ = false;
    bool terminal_closed_ = false;  // the display's terminal has gone
    std::FILE* out_ = nullptr;
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool utf8_ = false;  // the display draws in UTF-8
    // Whether console text on standard error is written in UTF-8; asked of
    // the environment's locale at the first console text, so that a run
    // that writes none does not load the locale's files.
    std::optional<bool> console_utf8_;
    TerminalColours colours_ = TerminalColours::none;
    bool pair_zero_used_ = false;  // too few pairs: white on black is pair 0
    uint32_t glyphs_[256] = {};    // what each CP437 character is drawn as
    bool leaves_alternate_screen_ = false;

    // What the terminal shows: the last frame presented.
    uint8_t shadow_[kScreenBytes] = {};
    bool shadow_valid_ = false;
    bool shadow_monochrome_ = false;
    int shown_cursor_row_ = -1;
    int shown_cursor_col_ = -1;
    int shown_cursor_visible_ = -1;

    uint32_t clock_rate_ = 1;
    uint64_t start_us_ = 0;       // the real monotonic clock when the host was made
    uint64_t start_wall_us_ = 0;  // the real time of day then, microseconds since 1970

    std::deque<BiosKey> keys_;
    std::vector<WaitSource*> sources_;
    std::vector<pollfd> poll_fds_;
};

}  // namespace pc
