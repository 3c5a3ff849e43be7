#include "pc/posix/terminal_host.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cwchar>

#include "pc/cp437.h"
#include "pc/machine.h"
#include "pc/posix/host_shell.h"
#include "pc/posix/posix_file_host.h"
#include "pc/posix/terminal_keys.h"
#include "pc/posix/terminal_text.h"
#include "pc/screen_geometry.h"

namespace pc {
namespace {

constexpr int kEscapeDelayMs = 25;       // a lone ESC is a key after this long
constexpr size_t kMaxWaitingKeys = 256;  // typed ahead beyond the BIOS buffer
constexpr int kConsolePollMs = 50;       // a console line's wait looks at the hang-up flag

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

uint64_t microseconds(const timespec& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000 + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

uint64_t clock_us(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return microseconds(now);
}

timespec timespec_of(uint64_t us) {
    return {static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
}

// What a fatal signal needs to put the terminal back; set up while a display
// is open.
constexpr size_t kFrameTextMax = 64 * 1024;  // 2000 cells of at most ~25 bytes
struct SignalRestore {
    TerminalHost* volatile host = nullptr;
    int fd = -1;
    termios modes{};
    char leave[256] = {};  // leaves curses' screen modes
    size_t leave_size = 0;
    TerminalColours colours = TerminalColours::none;
    bool utf8 = false;
};
SignalRestore signal_restore;
char frame_text[kFrameTextMax];

}  // namespace

namespace {

// Whether the locale the environment names (LC_ALL, LC_CTYPE, LANG) is
// UTF-8. The program's own locale stays as it is.
bool environment_is_utf8() {
    const locale_t named = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (named == static_cast<locale_t>(nullptr)) return false;
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, named), "UTF-8") == 0;
    freelocale(named);
    return utf8;
}

}  // namespace

TerminalHost::TerminalHost(Console console, uint32_t clock_rate)
    : clock_rate_(std::max<uint32_t>(clock_rate, 1)),
      start_us_(clock_us(CLOCK_MONOTONIC)),
      start_wall_us_(clock_us(CLOCK_REALTIME)) {
    if (console == Console::terminal) {
        open_display();
        terminal_unusable_ = screen_ == nullptr;
    }
}

TerminalHost::~TerminalHost() {
    close_display();
}

void TerminalHost::open_display() {
    // Characters are drawn as Unicode when the terminal's locale is UTF-8.
    // Only the character type is taken from it, and only then: a UTF-8
    // locale classifies and converts the bytes 80h-FFh as the C locale does,
    // so the program's own character tests see no difference. Other locales
    // keep the C locale and draw with line-drawing and ASCII stand-ins.
    std::setlocale(LC_CTYPE, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (!utf8_) std::setlocale(LC_CTYPE, "C");

    std::FILE* in = stdin;
    out_ = stdout;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        tty_file_ = std::fopen("/dev/tty", "r+");
        if (tty_file_ == nullptr) {
            std::fprintf(stderr, "no terminal for the local screen: /dev/tty: %s\n",
                         std::strerror(errno));
            return;
        }
        in = out_ = tty_file_;
    }
    in_fd_ = fileno(in);
    out_fd_ = fileno(out_);
    const bool have_modes = tcgetattr(in_fd_, &signal_restore.modes) == 0;

    screen_ = newterm(nullptr, out_, in);
    if (screen_ == nullptr) {
        const char* term = std::getenv("TERM");
        std::fprintf(stderr, "cannot drive the terminal (TERM=%s): no local screen or keyboard\n",
                     term != nullptr ? term : "");
        if (tty_file_ != nullptr) std::fclose(tty_file_);
        tty_file_ = nullptr;
        return;
    }
    set_term(screen_);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(kEscapeDelayMs);
    setup_colours();

    const char* leave_alternate = tigetstr("rmcup");
    leaves_alternate_screen_ = leave_alternate != nullptr &&
                               leave_alternate != reinterpret_cast<char*>(-1) &&
                               *leave_alternate != '\0';
    for (int ch = 0; ch < 256; ++ch) {
        const auto cp = static_cast<uint8_t>(ch);
        const char32_t u = cp437_to_unicode(cp);
        if (utf8_) {
            glyphs_[ch] = wcwidth(static_cast<wchar_t>(u)) == 1 ? u : U'?';
        } else if (const StandIn* s = stand_in_for(cp)) {
            glyphs_[ch] = static_cast<uint32_t>(NCURSES_ACS(s->acs));
        } else {
            glyphs_[ch] = static_cast<uint8_t>(ascii_stand_in(cp));
        }
    }
    if (have_modes) prepare_signal_restore();
}

void TerminalHost::setup_colours() {
    colours_ = TerminalColours::none;
    if (!has_colors() || start_color() == ERR) return;
    int colour_count = 0;
    if (COLORS >= 16 && COLOR_PAIRS >= 8 * 16) {
        colours_ = TerminalColours::sixteen;
        colour_count = 16;
    } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
        colours_ = TerminalColours::eight;
        colour_count = 8;
    } else {
        return;
    }
    // Pair 0 cannot be changed; when every combination needs a pair, white
    // on black, the colours curses gives pair 0, takes it.
    pair_zero_used_ = COLOR_PAIRS <= 8 * colour_count;
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < colour_count; ++fg) {
            const int pair = colour_pair(fg, bg);
            if (pair != 0)
                init_pair(static_cast<short>(pair), static_cast<short>(fg), static_cast<short>(bg));
        }
    }
}

// fg and bg are curses colour numbers.
int TerminalHost::colour_pair(int fg, int bg) const {
    const int count = colours_ == TerminalColours::sixteen ? 16 : 8;
    const int index = bg * count + fg;
    return pair_zero_used_ ? (index ^ 7) : index + 1;
}

void TerminalHost::prepare_signal_restore() {
    TextOut text{signal_restore.leave, signal_restore.leave + sizeof signal_restore.leave - 1};
    const char* sequences[] = {tigetstr("sgr0"), tigetstr("cnorm"), tigetstr("rmkx"),
                               tigetstr("rmcup")};
    for (const char* s : sequences) {
        if (s != nullptr && s != reinterpret_cast<char*>(-1)) text.put(s);
    }
    if (!leaves_alternate_screen_) {
        // The frame stays where it is; put the cursor below it.
        text.put("\x1b[");
        text.put_number(std::min(LINES, kScreenRows));
        text.put(";1H\r\n");
    }
    signal_restore.leave_size = static_cast<size_t>(text.at - signal_restore.leave);
    signal_restore.fd = out_fd_;
    signal_restore.colours = colours_;
    signal_restore.utf8 = utf8_;
    signal_restore.host = this;
}

void TerminalHost::restore_terminal_from_signal() {
    TerminalHost* host = signal_restore.host;
    if (host == nullptr) return;
    signal_restore.host = nullptr;
    write_all(signal_restore.fd, signal_restore.leave, signal_restore.leave_size);
    if (host->leaves_alternate_screen_ && host->shadow_valid_) {
        const size_t n =
            format_frame_as_text(host->shadow_, host->shadow_monochrome_, signal_restore.colours,
                                 signal_restore.utf8, frame_text, sizeof frame_text);
        write_all(signal_restore.fd, frame_text, n);
    }
    tcsetattr(host->in_fd_, TCSANOW, &signal_restore.modes);
}

// After endwin, which has left the alternate screen where the frame was:
// the frame again as text on the normal screen, so that it stays readable
// (after the program, or above the shell).
void TerminalHost::show_frame_on_normal_screen() {
    if (!leaves_alternate_screen_ || !shadow_valid_) return;
    std::fflush(out_);
    const size_t n = format_frame_as_text(shadow_, shadow_monochrome_, colours_, utf8_, frame_text,
                                          sizeof frame_text);
    write_all(out_fd_, frame_text, n);
}

void TerminalHost::close_display() {
    if (screen_ == nullptr) return;
    signal_restore.host = nullptr;
    set_term(screen_);
    endwin();
    show_frame_on_normal_screen();
    delscreen(screen_);
    screen_ = nullptr;
    if (tty_file_ != nullptr) std::fclose(tty_file_);
    tty_file_ = nullptr;
    shadow_valid_ = false;
}

uint64_t TerminalHost::monotonic_us() {
    return start_us_ + (clock_us(CLOCK_MONOTONIC) - start_us_) * clock_rate_;
}

uint64_t TerminalHost::wall_us() {
    // At the real rate the time of day follows the host's clock as it is set;
    // a faster clock runs on from the real time at the start.
    return clock_rate_ == 1 ? clock_us(CLOCK_REALTIME)
                            : start_wall_us_ + (monotonic_us() - start_us_);
}

int64_t TerminalHost::utc_seconds() {
    return static_cast<int64_t>(wall_us() / 1'000'000);
}

LocalTime TerminalHost::local_time() {
    const timespec now = timespec_of(wall_us());
    tm t{};
    localtime_r(&now.tv_sec, &t);
    LocalTime local;
    local.year = t.tm_year + 1900;
    local.month = t.tm_mon + 1;
    local.day = t.tm_mday;
    local.weekday = t.tm_wday;
    local.hour = t.tm_hour;
    local.minute = t.tm_min;
    local.second = std::min(t.tm_sec, 59);  // a leap second is shown as :59
    local.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
    return local;
}

timespec TerminalHost::real_span(uint64_t us) const {
    return timespec_of((us + clock_rate_ - 1) / clock_rate_);
}

void TerminalHost::sleep_us(uint64_t us) {
    timespec left = real_span(us);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void TerminalHost::wait_for_input(uint32_t timeout_ms) {
    if (!keys_.empty()) return;
    for (const WaitSource* source : sources_) {
        if (source->input_ready()) return;
    }
    poll_fds_.clear();
    if (screen_ != nullptr) poll_fds_.push_back(pollfd{in_fd_, POLLIN, 0});
    for (const WaitSource* source : sources_) {
        if (source->wait_fd() >= 0) poll_fds_.push_back(pollfd{source->wait_fd(), POLLIN, 0});
        // A line whose next bytes wait for its rate is looked at again when they are due.
        const int64_t due_ms = source->due_in_ms();
        if (due_ms >= 0) timeout_ms = std::min(timeout_ms, static_cast<uint32_t>(due_ms));
    }
    const timespec timeout = real_span(static_cast<uint64_t>(timeout_ms) * 1000);
    const int ready = ppoll(poll_fds_.data(), poll_fds_.size(), &timeout, nullptr);
    if (ready > 0 && screen_ != nullptr &&
        (poll_fds_[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // The terminal is gone: run on without a display instead of waking
        // up at once on every wait.
        close_display();
        terminal_closed_ = true;
    }
}

std::optional<BiosKey> TerminalHost::poll_key() {
    if (keys_.empty() && screen_ != nullptr) read_terminal_input();
    if (keys_.empty()) return std::nullopt;
    const BiosKey key = keys_.front();
    keys_.pop_front();
    return key;
}

// Takes everything curses has read, so that no key waits inside curses
// while the machine blocks in poll().
void TerminalHost::read_terminal_input() {
    set_term(screen_);
    wint_t code = 0;
    int kind = 0;
    while (keys_.size() < kMaxWaitingKeys && (kind = wget_wch(stdscr, &code)) != ERR) {
        const bool function_key = kind == KEY_CODE_YES;
        const int input = static_cast<int>(code);
        if (function_key && input == KEY_RESIZE) {
            redraw_all();
            continue;
        }
        if (!function_key && input == 0x1B) {
            // ESC and a character at once is Alt+character; ESC alone (curses
            // has waited the escape delay) is the Esc key.
            wint_t next = 0;
            const int next_kind = wget_wch(stdscr, &next);
            if (next_kind == OK) {
                if (const std::optional<BiosKey> alt = alt_bios_key_for(static_cast<int>(next))) {
                    keys_.push_back(*alt);
                    continue;
                }
                unget_wch(static_cast<wchar_t>(next));
            } else if (next_kind == KEY_CODE_YES) {
                ungetch(static_cast<int>(next));
            }
            keys_.push_back(kEscKey);
            continue;
        }
        if (const std::optional<BiosKey> key = bios_key_for_input(input, function_key)) {
            keys_.push_back(*key);
        }
    }
}

void TerminalHost::draw_cell(int row, int col, uint8_t ch, uint8_t attr, bool monochrome) {
    if (row >= LINES || col >= COLS) return;
    const CellStyle style = cell_style(attr, monochrome);
    attr_t attrs = A_NORMAL;
    int pair = 0;
    if (style.blink) attrs |= A_BLINK;
    if (style.underline) attrs |= A_UNDERLINE;
    if (style.reverse) attrs |= A_REVERSE;
    if (colours_ == TerminalColours::none) {
        if (style.bright) attrs |= A_BOLD;
        if (style.bg != 0) attrs |= A_REVERSE;
    } else {
        int fg = ansi_colour(style.fg);
        if (style.bright) {
            if (colours_ == TerminalColours::sixteen) {
                fg += 8;
            } else {
                attrs |= A_BOLD;
            }
        }
        pair = colour_pair(fg, ansi_colour(style.bg));
    }
    const uint8_t shown = style.invisible ? ' ' : ch;
    if (utf8_) {
        const wchar_t text[2] = {static_cast<wchar_t>(glyphs_[shown]), L'\0'};
        cchar_t cell{};
        setcchar(&cell, text, attrs, static_cast<short>(pair), nullptr);
        mvadd_wchnstr(row, col, &cell, 1);
    } else {
        const chtype cell =
            static_cast<chtype>(glyphs_[shown]) | attrs | static_cast<chtype>(COLOR_PAIR(pair));
        mvaddchnstr(row, col, &cell, 1);
    }
}

void TerminalHost::present(const DisplayFrame& frame) {
    if (screen_ == nullptr || frame.cells == nullptr) return;
    set_term(screen_);
    bool changed = false;
    const bool all = !shadow_valid_ || frame.monochrome != shadow_monochrome_;
    if (all || std::memcmp(shadow_, frame.cells, sizeof shadow_) != 0) {
        for (int i = 0; i < kScreenCells; ++i) {
            const uint8_t ch = frame.cells[i * 2];
            const uint8_t attr = frame.cells[i * 2 + 1];
            if (!all && shadow_[i * 2] == ch && shadow_[i * 2 + 1] == attr) continue;
            draw_cell(i / kScreenColumns, i % kScreenColumns, ch, attr, frame.monochrome);
        }
        std::memcpy(shadow_, frame.cells, sizeof shadow_);
        shadow_valid_ = true;
        shadow_monochrome_ = frame.monochrome;
        changed = true;
    }
    const int visible = frame.cursor_visible ? 1 : 0;
    if (visible != shown_cursor_visible_) {
        curs_set(visible);
        shown_cursor_visible_ = visible;
        changed = true;
    }
    const int row = std::clamp(frame.cursor_row, 0, kScreenRows - 1);
    const int col = std::clamp(frame.cursor_col, 0, kScreenColumns - 1);
    if (row != shown_cursor_row_ || col != shown_cursor_col_) {
        shown_cursor_row_ = row;
        shown_cursor_col_ = col;
        changed = true;
    }
    if (!changed) return;
    wmove(stdscr, row, col);
    wrefresh(stdscr);
}

// After a resize curses keeps what it can; paint the whole frame again.
void TerminalHost::redraw_all() {
    if (!shadow_valid_) return;
    for (int i = 0; i < kScreenCells; ++i) {
        draw_cell(i / kScreenColumns, i % kScreenColumns, shadow_[i * 2], shadow_[i * 2 + 1],
                  shadow_monochrome_);
    }
    clearok(curscr, TRUE);
    wmove(stdscr, std::min(shown_cursor_row_, LINES - 1), std::min(shown_cursor_col_, COLS - 1));
    wrefresh(stdscr);
}

int TerminalHost::run_shell(const char* host_cwd) {
    if (screen_ == nullptr) return -ENOTTY;
    set_term(screen_);
    // The terminal is the shell's until it ends: its original modes, the
    // normal screen, the cursor shown. A fatal signal meanwhile leaves it so.
    SignalRestore* const restore = signal_restore.host == this ? &signal_restore : nullptr;
    signal_restore.host = nullptr;
    def_prog_mode();
    endwin();
    show_frame_on_normal_screen();  // what the program left for the sysop to read
    const int result =
        run_program_on_terminal(host_shell(), host_cwd, in_fd_, out_fd_, hangup_requested);
    reset_prog_mode();
    resume_display();
    if (restore != nullptr) restore->host = this;
    return result;
}

// Takes the terminal back after the shell: curses' modes, and the whole
// frame and cursor drawn again over whatever the shell left.
void TerminalHost::resume_display() {
    keypad(stdscr, TRUE);
    if (shown_cursor_visible_ >= 0) curs_set(shown_cursor_visible_);
    if (shadow_valid_) {
        redraw_all();
    } else {
        clearok(curscr, TRUE);
        wrefresh(stdscr);
    }
}

void TerminalHost::beep() {
    if (screen_ == nullptr) return;
    set_term(screen_);
    ::beep();
}

void TerminalHost::write_console(std::string_view text) {
    if (!console_utf8_) console_utf8_ = environment_is_utf8();
    const std::string shown = console_text_for_host(text, *console_utf8_);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
}

bool TerminalHost::read_console_line(char* buffer, size_t size) {
    if (size > 0) buffer[0] = '\0';
    if (terminal_unusable_) return false;  // said so when the display failed
    size_t length = 0;
    bool any = false;
    for (;;) {
        // Looked at between short polls, so that a hang-up request ends the
        // wait however the signal met the poll.
        if (hangup_requested()) return false;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&in, 1, kConsolePollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        char ch = 0;
        const ssize_t n = ready > 0 ? ::read(STDIN_FILENO, &ch, 1) : -1;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of input, or no standard input to read
        any = true;
        if (ch == '\n') break;
        if (length + 1 < size) buffer[length++] = ch;
    }
    if (length > 0 && buffer[length - 1] == '\r') --length;
    if (size > 0) buffer[length] = '\0';
    return any;
}

FileHost& TerminalHost::files() {
    return posix_file_host();
}

void TerminalHost::add_wait_source(WaitSource* source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
        sources_.push_back(source);
    }
}

void TerminalHost::remove_wait_source(WaitSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

}  // namespace pc
