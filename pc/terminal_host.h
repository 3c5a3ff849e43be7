// The real host: the POSIX clock and sleep, and the sysop's terminal driven
// by ncurses as the PC's screen and keyboard. Without a terminal the host
// still keeps time and waits; console text then goes to standard error and
// console lines come from standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include <poll.h>

#include "pc/host.h"

struct screen;  // ncurses' SCREEN

namespace pc {

// How a PC attribute looks on a terminal.
enum class TerminalColours { none, eight, sixteen };

struct CellStyle {
    int fg = 7;  // PC colour 0-15 (bit 3 bright)
    int bg = 0;  // PC colour 0-7
    bool bright = false;
    bool blink = false;
    bool underline = false;
    bool reverse = false;
    bool invisible = false;
};

// The look of attribute `attr` on a colour adapter or, with `monochrome`, on
// a monochrome one (underline, reverse and invisible attributes).
[[nodiscard]] CellStyle cell_style(uint8_t attr, bool monochrome);

// Writes the 80 x 25 frame as plain terminal text: SGR colour sequences for
// `colours`, characters as UTF-8 (or ASCII stand-ins without `utf8`), CR LF
// after each row, trailing blanks in attribute 07h and trailing empty rows
// left out. Allocates nothing and calls nothing but arithmetic, so a signal
// handler may use it. Returns the bytes written (at most out_size).
size_t format_frame_as_text(const uint8_t* cells, bool monochrome, TerminalColours colours,
                            bool utf8, char* out, size_t out_size);

// Keyboard decoding from ncurses input. `code` is a character (function_key
// false) or a KEY_* code (function_key true); the result is the BIOS key of
// a US keyboard, or nothing for input the PC keyboard has no key for.
[[nodiscard]] std::optional<BiosKey> bios_key_for_input(int code, bool function_key);
// The Alt+key that ESC followed by `code` stands for (terminals send Alt+x as
// ESC x): Alt+letter and Alt+digit; nothing for other characters.
[[nodiscard]] std::optional<BiosKey> alt_bios_key_for(int code);

class TerminalHost final : public Host {
public:
    enum class Console { terminal, none };

    // With Console::terminal, takes over the process's terminal (standard
    // input and output when both are terminals, else /dev/tty); when that
    // fails, says why on standard error and runs without a display.
    explicit TerminalHost(Console console);
    ~TerminalHost() override;
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    uint64_t monotonic_us() override;
    LocalTime local_time() override;
    void sleep_us(uint64_t us) override;
    void wait_for_input(uint32_t timeout_ms) override;

    std::optional<BiosKey> poll_key() override;

    bool has_display() const override { return screen_ != nullptr; }
    void present(const DisplayFrame& frame) override;
    void beep() override;
    void write_console(std::string_view text) override;
    bool read_console_line(char* buffer, size_t size) override;

    void add_wait_source(WaitSource* source) override;
    void remove_wait_source(WaitSource* source) override;

    // The POSIX files.
    FileHost& files() override;

    // Gives the terminal back: the last frame stays on it, as plain text
    // after the program has ended. The host goes on without a display.
    // Safe to call more than once.
    void close_display();

    // For fatal signals: puts the terminal of the open display back into
    // its original modes and leaves the last frame on it. Only
    // async-signal-safe calls; does nothing when no display is open.
    static void restore_terminal_from_signal();

private:
    void open_display();
    void setup_colours();
    void prepare_signal_restore();
    void draw_cell(int row, int col, uint8_t ch, uint8_t attr, bool monochrome);
    void redraw_all();
    [[nodiscard]] int colour_pair(int fg, int bg) const;
    void read_terminal_input();

    struct screen* screen_ = nullptr;
    std::FILE* tty_file_ = nullptr;  // /dev/tty when it was opened for the display
    std::FILE* out_ = nullptr;
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool utf8_ = false;
    TerminalColours colours_ = TerminalColours::none;
    bool pair_zero_used_ = false;  // too few pairs: white on black is pair 0
    uint32_t glyphs_[256] = {};    // what each CP437 character is drawn as
    bool leaves_alternate_screen_ = false;

    // What the terminal shows: the last frame presented.
    uint8_t shadow_[4000] = {};
    bool shadow_valid_ = false;
    bool shadow_monochrome_ = false;
    int shown_cursor_row_ = -1;
    int shown_cursor_col_ = -1;
    int shown_cursor_visible_ = -1;

    std::deque<BiosKey> keys_;
    std::vector<WaitSource*> sources_;
    std::vector<pollfd> poll_fds_;
};

}  // namespace pc
