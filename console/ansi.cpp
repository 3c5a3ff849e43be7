// The local ANSI interpreter. `seq_len` is its whole state: 0 text, 1 after
// ESC, 2 after ESC[, 3 or more while parameters are collected. It draws on
// the door window (rows 1-23) through the local screen; rows 24-25 belong to
// the status line and are only touched when a stray cursor is put back.

#include "console/ansi.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "console/screen.h"
#include "pc/console_io.h"
#include "pc/screen_geometry.h"

AnsiState ansi_state;
void (*status_line_hook)() = nullptr;

namespace {

constexpr int kWindowTop = 1;
constexpr int kFirstCol = 1;
constexpr int kTabWidth = 8;

constexpr int kBlank = ' ';
constexpr int kPlainAttr = 0x07;
constexpr int kStatusAttr = 0x70;

constexpr int kBel = 0x07;
constexpr int kBs = 0x08;
constexpr int kTab = 0x09;
constexpr int kLf = 0x0A;
constexpr int kFf = 0x0C;
constexpr int kCr = 0x0D;
constexpr int kEsc = 0x1B;
constexpr int kDel = 0x7F;

// The named values of `seq_len`.
enum class Phase { text, escape, bracket, parameters };
constexpr int16_t kLenText = 0;
constexpr int16_t kLenEscape = 1;
constexpr int16_t kLenBracket = 2;
constexpr size_t kParamsStart = 2;  // parameters follow ESC and "["
constexpr size_t kSeqCapacity = sizeof(AnsiState::seq);

Phase phase_of(int16_t seq_len) {
    switch (seq_len) {
        case kLenEscape:
            return Phase::escape;
        case kLenBracket:
            return Phase::bracket;
        default:
            return seq_len > kLenBracket ? Phase::parameters : Phase::text;
    }
}

// PC colour order to ANSI digit; the permutation is its own inverse, so the
// two bit tables below serve the other direction.
constexpr char kAnsiDigitForPc[] = "04261537";
constexpr uint8_t kPcFgForAnsi[8] = {0x00, 0x04, 0x02, 0x06, 0x01, 0x05, 0x03, 0x07};
constexpr uint8_t kPcBgForAnsi[8] = {0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

// What each SGR code below 48 does to an attribute: the bits it keeps and
// those it sets (0 resets, 1 bright, 5 blink, 30-37 and 40-47 the colours);
// the others change nothing. A table, as ANSI art is mostly colour changes.
struct SgrEffect {
    int keep = ~0;
    int set = 0;
};
constexpr std::array<SgrEffect, 48> kSgrEffects = [] {
    std::array<SgrEffect, 48> effects{};
    effects[0] = {0, kPlainAttr};
    effects[1] = {~0, 0x08};
    effects[5] = {~0, 0x80};
    for (int i = 0; i < 8; ++i) {
        effects[30 + i] = {0xF8, kPcFgForAnsi[i]};
        effects[40 + i] = {0x8F, kPcBgForAnsi[i]};
    }
    return effects;
}();

// Stores one character of the sequence while `keep_free` places stay free
// after it; false when there is no such room (nothing is written).
[[nodiscard]] bool seq_store(int ch, size_t keep_free) {
    const auto len = static_cast<size_t>(ansi_state.seq_len);
    if (len + keep_free >= kSeqCapacity) return false;
    ansi_state.seq[len] = static_cast<char>(ch);
    ansi_state.seq_len = static_cast<int16_t>(len + 1);
    return true;
}

// Whether a byte outside a sequence is shown as a cell (scr_tty_putc of the
// byte itself): everything but the controls the text state acts on. A table,
// as runs of text are scanned a byte at a time.
constexpr std::array<bool, 256> kShownAsCell = [] {
    std::array<bool, 256> shown{};
    shown.fill(true);
    for (int control : {kBel, kBs, kTab, kLf, kFf, kCr, kEsc, kDel}) shown[control] = false;
    return shown;
}();
constexpr bool shown_as_cell(uint8_t ch) {
    return kShownAsCell[ch];
}

// Bytes per cursor sync while one long write runs: the BIOS call lets the
// machine show the screen now and then, as it does for byte-at-a-time output.
constexpr size_t kSyncBytes = 256;

// One write: the interpreter's actions on a cursor kept here rather than in
// the BIOS (see scr_tty_begin). The BIOS cursor and text memory agree with
// byte-at-a-time output at every sync: before any call out of the
// interpreter (the status-line hook, the beep on standard output), every
// kSyncBytes and at the end of the write. Nothing else runs in between: the
// hardware interrupts a CGA's port accesses let in are the serial receive's,
// which never touches the screen.
class Writer {
  public:
    explicit Writer(TtyCursor start) : cursor_(start), bios_cursor_(start) {}

    void feed(const uint8_t* text, size_t length);
    void sync() {
        if (cursor_ == bios_cursor_) return;
        scr_tty_end(cursor_);
        bios_cursor_ = cursor_;
    }

  private:
    // Before and after code that may look at or move the cursor.
    template <typename Call>
    void call_out(Call call) {
        sync();
        call();
        cursor_ = bios_cursor_ = scr_tty_begin();
    }

    void cursor_to(int row, int col);
    void clear_window();
    void put_back_stray_cursor();
    void move_relative(int final, int count, int row);
    void text_char(int ch);
    void escape_char(int ch);
    void bracket_char(int ch, int row);
    void cursor_position(const char* p);
    void run_final(int final, int row);
    void parameter_char(int ch, int row);
    const uint8_t* whole_sequence(const uint8_t* esc, const uint8_t* end);

    TtyCursor cursor_;
    TtyCursor bios_cursor_;  // where the BIOS has it
};

// Every cursor position the interpreter sets lies in the door window. A row
// or column of 0 counts as 1, as in ANSI X3.64.
void Writer::cursor_to(int row, int col) {
    cursor_.row = std::clamp(row, kWindowTop, pc::kWindowLastRow);
    cursor_.col = std::clamp(col, kFirstCol, pc::kScreenColumns);
}

void Writer::clear_window() {
    scr_fill(kWindowTop, kFirstCol, pc::kWindowLastRow, pc::kScreenColumns, kBlank, kPlainAttr);
    cursor_to(kWindowTop, kFirstCol);
}

// Something left the cursor in the status area or off the screen: scroll the
// window by one line, blank the status rows, continue at the window's last
// row and let the door draw its status line again.
void Writer::put_back_stray_cursor() {
    scr_move(kWindowTop + 1, kFirstCol, pc::kWindowLastRow, pc::kScreenColumns, kWindowTop,
             kFirstCol);
    scr_fill(pc::kWindowLastRow, kFirstCol, pc::kWindowLastRow, pc::kScreenColumns, kBlank,
             kPlainAttr);
    scr_fill(pc::kStatusFirstRow, kFirstCol, pc::kStatusLastRow, pc::kScreenColumns, kBlank,
             kStatusAttr);
    cursor_to(pc::kWindowLastRow, kFirstCol);
    if (status_line_hook != nullptr) call_out(status_line_hook);
}

// CUU, CUD, CUF, CUB: `count` rows or columns, stopping at the window's
// edge. Any other final character does nothing.
void Writer::move_relative(int final, int count, int row) {
    switch (final) {
        case 'A':
            cursor_to(row - count, cursor_.col);
            break;
        case 'B':
            cursor_to(row + count, cursor_.col);
            break;
        case 'C':
            cursor_to(row, cursor_.col + count);
            break;
        case 'D':
            cursor_to(row, cursor_.col - count);
            break;
        default:
            break;
    }
}

void Writer::text_char(int ch) {
    switch (ch) {
        case kEsc:
            ansi_state.seq[0] = static_cast<char>(kEsc);
            ansi_state.seq_len = kLenEscape;
            break;
        case kBel:
            call_out([] { pc::con_write("\a"); });
            break;
        case kBs:
        case kDel:
            scr_tty_step(cursor_, kBs);
            break;
        case kTab: {
            // Blanks up to the next tab stop (columns 9, 17, ... 73, then
            // column 1 of the next row); a TAB on a stop moves a full stop on.
            static constexpr uint8_t kTabBlanks[kTabWidth] = {' ', ' ', ' ', ' ',
                                                              ' ', ' ', ' ', ' '};
            const int blanks = kTabWidth - (cursor_.col - 1) % kTabWidth;
            scr_tty_text(cursor_, kTabBlanks, static_cast<size_t>(blanks));
            break;
        }
        case kLf:
            scr_tty_step(cursor_, kLf);
            scr_tty_step(cursor_, kCr);
            break;
        case kFf:
            clear_window();
            break;
        default:  // CR included
            scr_tty_step(cursor_, ch);
            break;
    }
}

void Writer::escape_char(int ch) {
    if (ch == '[') {
        ansi_state.seq[1] = '[';
        ansi_state.seq_len = kLenBracket;
        return;
    }
    // Not a control sequence: show the ESC glyph. A second ESC may start one.
    scr_tty_step(cursor_, kEsc);
    if (ch == kEsc) return;
    scr_tty_step(cursor_, ch);
    ansi_state.seq_len = kLenText;
}

// ESC[ followed directly by its final character.
void Writer::bracket_char(int ch, int row) {
    if (ansi_is_digit(ch)) {
        ansi_state.seq[kParamsStart] = static_cast<char>(ch);
        ansi_state.seq_len = kLenBracket + 1;
        return;
    }
    ansi_state.seq_len = kLenText;
    switch (ch) {
        case 's':  // SCP
            ansi_state.saved_row = static_cast<int16_t>(row);
            ansi_state.saved_col = static_cast<int16_t>(cursor_.col);
            break;
        case 'u':  // RCP
            cursor_to(ansi_state.saved_row, ansi_state.saved_col);
            break;
        case 'K':  // EL
            scr_fill(row, cursor_.col, row, pc::kScreenColumns, kBlank, kPlainAttr);
            break;
        case 'H':  // CUP without parameters: home
        case 'f':
            cursor_to(kWindowTop, kFirstCol);
            break;
        default:  // CUU, CUD, CUF, CUB by one; anything else is swallowed
            move_relative(ch, 1, row);
            break;
    }
}

// SGR: each parameter in turn; an empty one counts as 0.
void select_graphic_rendition(const char* p) {
    int attr = ansi_state.bg * 16 + ansi_state.fg;
    for (;;) {
        int code = 0;
        p = ansi_parse_number(p, &code);
        attr = ansi_apply_sgr(attr, code);
        if (*p != ';') break;
        ++p;
    }
    ansi_state.fg = static_cast<int16_t>(attr & 0x0F);
    ansi_state.bg = static_cast<int16_t>((attr >> 4) & 0x0F);
}

// CUP: row;column, both clamped to the window. "row;" without a column is
// not a position at all and is ignored.
void Writer::cursor_position(const char* p) {
    int row = 0;
    p = ansi_parse_number(p, &row);
    int col = kFirstCol;
    if (*p == ';') {
        if (!ansi_is_digit(p[1])) return;
        ansi_parse_number(p + 1, &col);
    }
    cursor_to(row, col);
}

// Runs ESC[ parameters final. The parameters are digits and ";" only and the
// final character follows them in `seq`, so every parse stops inside it.
void Writer::run_final(int final, int row) {
    const char* params = ansi_state.seq + kParamsStart;
    int n = 0;
    ansi_parse_number(params, &n);
    switch (final) {
        case 'H':
        case 'f':
            cursor_position(params);
            break;
        case 'J':  // ED: only "entire screen", which here is the door window
            if (n == 2) clear_window();
            break;
        case 'm':
            select_graphic_rendition(params);
            break;
        case 'n':  // DSR 6: no reply goes anywhere locally; back to the saved place
            if (n == 6) cursor_to(ansi_state.saved_row, ansi_state.saved_col);
            break;
        default:
            move_relative(final, n, row);
            break;
    }
}

void Writer::parameter_char(int ch, int row) {
    if (ansi_is_digit(ch) || ch == ';') {
        // Keep one place for the final character; without it the whole
        // sequence is abandoned and this character dropped.
        if (!seq_store(ch, 1)) ansi_state.seq_len = kLenText;
        return;
    }
    const bool stored = seq_store(ch, 0);
    ansi_state.seq_len = kLenText;
    if (stored) run_final(ch, row);
}

// Longest sequence taken at once; longer ones go byte by byte, where the
// limits of `seq` apply.
constexpr size_t kWholeSequenceMax = 64;

// ESC [ digit, more digits and ';', then a final character, all within the
// write: stored in `seq` and run as byte-at-a-time collection leaves and runs
// it. Where the sequence ends; null when it is not such a sequence, is
// longer or runs past the write, and goes byte by byte (which stores the
// bytes scanned here again, in the same places). SGR, the sequence ANSI art
// is mostly made of, is applied as its parameters are scanned.
const uint8_t* Writer::whole_sequence(const uint8_t* esc, const uint8_t* end) {
    const size_t available = static_cast<size_t>(end - esc);
    if (available < 4 || esc[1] != '[' || !ansi_is_digit(esc[2])) return nullptr;
    const uint8_t* const limit = esc + std::min(available, kWholeSequenceMax);
    int attr = ansi_state.bg * 16 + ansi_state.fg;
    uint16_t value = 0;  // 16-bit arithmetic, as ansi_parse_number has it
    char* stored = ansi_state.seq + kParamsStart;
    ansi_state.seq[0] = static_cast<char>(kEsc);
    ansi_state.seq[1] = '[';
    const uint8_t* final = esc + 2;
    for (; final < limit; ++final) {
        *stored++ = static_cast<char>(*final);
        if (ansi_is_digit(*final)) {
            value = static_cast<uint16_t>(value * 10 + (*final - '0'));
        } else if (*final == ';') {
            attr = ansi_apply_sgr(attr, value);
            value = 0;
        } else {
            break;
        }
    }
    if (final == limit) return nullptr;
    ansi_state.seq_len = kLenText;
    if (*final == 'm') {
        attr = ansi_apply_sgr(attr, value);
        ansi_state.fg = static_cast<int16_t>(attr & 0x0F);
        ansi_state.bg = static_cast<int16_t>((attr >> 4) & 0x0F);
    } else {
        run_final(*final, cursor_.row);
    }
    return final + 1;
}

// Byte by byte as ansi_putc has it, except that a run of cells goes to the
// screen at once (within it the cursor never leaves the window, so the stray
// cursor test before each of its bytes has nothing to find), and so does a
// control sequence whole within the write (the cursor does not move while
// one is collected, so its bytes after the ESC find no stray cursor either).
void Writer::feed(const uint8_t* text, size_t length) {
    const uint8_t* const end = text + length;
    while (text < end) {
        int row = cursor_.row;
        if (row > pc::kWindowLastRow) {
            put_back_stray_cursor();
            row = pc::kWindowLastRow;
        }
        const int ch = *text;
        switch (phase_of(ansi_state.seq_len)) {
            case Phase::text:
                if (shown_as_cell(*text) && cursor_.row <= pc::kWindowLastRow) {
                    const uint8_t* run_end = text + 1;
                    while (run_end < end && shown_as_cell(*run_end)) ++run_end;
                    scr_tty_text(cursor_, text, static_cast<size_t>(run_end - text));
                    text = run_end;
                    continue;
                }
                if (ch == kEsc) {
                    const uint8_t* after = whole_sequence(text, end);
                    if (after != nullptr) {
                        text = after;
                        continue;
                    }
                }
                text_char(ch);
                break;
            case Phase::escape:
                escape_char(ch);
                break;
            case Phase::bracket:
                bracket_char(ch, row);
                break;
            case Phase::parameters:
                parameter_char(ch, row);
                break;
        }
        ++text;
    }
}

}  // namespace

void ansi_putc(int ch) {
    const auto byte = static_cast<char>(ch & 0xFF);  // the byte that goes to the modem
    ansi_write(&byte, 1);
}

void ansi_puts(const char* s) {
    ansi_write(s, std::strlen(s));
}

void ansi_write(const char* text, size_t length) {
    if (length == 0) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    Writer writer(scr_tty_begin());
    for (size_t done = 0; done < length; done += kSyncBytes) {
        writer.feed(bytes + done, std::min(kSyncBytes, length - done));
        writer.sync();
    }
}

void ansi_color(int fg, int bg) {
    char sgr[16];
    ansi_puts(ansi_attr_to_sgr(fg + bg * 16, sgr));
}

char* ansi_attr_to_sgr(int attr, char* out) {
    char* p = out;
    *p++ = static_cast<char>(kEsc);
    *p++ = '[';
    *p++ = '0';  // reset first, so the string describes the whole attribute
    if ((attr & 0x80) != 0) {
        *p++ = ';';
        *p++ = '5';
    }
    if ((attr & 0x08) != 0) {
        *p++ = ';';
        *p++ = '1';
    }
    *p++ = ';';
    *p++ = '3';
    *p++ = kAnsiDigitForPc[attr & 0x07];
    *p++ = ';';
    *p++ = '4';
    *p++ = kAnsiDigitForPc[(attr >> 4) & 0x07];
    *p++ = 'm';
    *p = '\0';
    return out;
}

int ansi_apply_sgr(int attr, int code) {
    if (static_cast<unsigned>(code) >= kSgrEffects.size()) return attr;
    const SgrEffect& effect = kSgrEffects[static_cast<size_t>(code)];
    return (attr & effect.keep) | effect.set;
}

const char* ansi_parse_number(const char* p, int* n) {
    uint16_t value = 0;  // 16-bit arithmetic: larger numbers wrap
    for (; ansi_is_digit(*p); ++p) value = static_cast<uint16_t>(value * 10 + (*p - '0'));
    *n = value;
    return p;
}

int ansi_is_digit(int ch) {
    return ch >= '0' && ch <= '9' ? 1 : 0;
}

char* append_char(char* s, int ch) {
    const size_t len = std::strlen(s);
    s[len] = static_cast<char>(ch);
    s[len + 1] = '\0';
    return s;
}
