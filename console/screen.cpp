// The local screen: text memory written directly, the cursor and the video
// mode through the video BIOS (INT 10h), the keys through the keyboard BIOS
// (INT 16h). On a CGA every access to text memory is timed to the display
// retrace, which keeps the screen free of snow.
#include "console/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "console/ansi.h"
#include "console/multitasker.h"
#include "pc/bios.h"
#include "pc/console_io.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/screen_geometry.h"

ScreenState screen_state;

namespace {

constexpr uint8_t kBlank = ' ';
constexpr uint8_t kPlainAttr = 0x07;

constexpr uint8_t kModeColor40 = 0x00;  // 40 x 25 grey text
constexpr uint8_t kModeBw80 = 0x02;     // 80 x 25 grey text
constexpr uint8_t kModeColor80 = 0x03;  // 80 x 25 colour text
constexpr uint8_t kModeMono80 = 0x07;   // 80 x 25 monochrome text

constexpr uint16_t kHiddenCursorShape = 0x2000;  // start line bit 5: cursor off
constexpr uint8_t kCursorHiddenLine = 0x20;
constexpr uint8_t kCgaBlankedMode = 0x25;  // 80 x 25 text with the video signal off

constexpr int kMaxSaveBytes = 0xFFFF;  // one far block

constexpr uint8_t kEgaInfoProbe = 0x10;  // BL for INT 10h AH=12h; unchanged without an EGA

// Video BIOS functions (AH).
constexpr uint8_t kVideoSetMode = 0x00;
constexpr uint8_t kVideoSetCursorShape = 0x01;
constexpr uint8_t kVideoSetCursorPos = 0x02;
constexpr uint8_t kVideoGetCursor = 0x03;
constexpr uint8_t kVideoSelectPage = 0x05;
constexpr uint8_t kVideoGetMode = 0x0F;
constexpr uint8_t kVideoAlternateSelect = 0x12;

// Keyboard BIOS functions (AH).
constexpr uint8_t kKeyRead = 0x00;
constexpr uint8_t kKeyStatus = 0x01;
constexpr int kExtendedKeyBase = 256;

struct CursorReport {
    int row = 1, col = 1;    // 1-based
    uint8_t start_line = 0;  // CH
    uint8_t end_line = 0;    // CL
};

pc::Regs video_call(uint8_t function, uint8_t al = 0) {
    pc::Regs regs;
    regs.set_ah(function);
    regs.set_al(al);
    return regs;
}

CursorReport read_cursor() {
    pc::Regs regs = video_call(kVideoGetCursor);
    regs.set_bh(0);  // display page 0
    pc::intr(pc::kIntVideo, regs);
    return CursorReport{regs.dh() + 1, regs.dl() + 1, regs.ch(), regs.cl()};
}

void set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    pc::Regs regs = video_call(kVideoSetCursorShape);
    regs.set_ch(start_line);
    regs.set_cl(end_line);
    pc::intr(pc::kIntVideo, regs);
}

uint8_t current_video_mode() {
    pc::Regs regs = video_call(kVideoGetMode);
    pc::intr(pc::kIntVideo, regs);
    return regs.al();
}

[[nodiscard]] bool on_cga() {
    return screen_state.snow_free == 0;
}

// Offset of a cell in the text segment. Coordinates are the caller's to keep
// on the screen; like the 16-bit address arithmetic of the PC, an offset off
// the segment wraps within it.
uint16_t cell_offset(long long row, long long col) {
    return static_cast<uint16_t>((row - 1) * pc::kScreenRowBytes + (col - 1) * pc::kCellBytes);
}

std::span<uint8_t> text_run(long long row, long long col, int cells) {
    return pc::memory_span(screen_state.segment, cell_offset(row, col),
                           static_cast<size_t>(cells) * pc::kCellBytes);
}

// Rectangle operations blank the CGA display for the whole copy: wait for the
// vertical retrace, switch the video signal off, and afterwards restore the
// mode-control value that the BIOS keeps.
void begin_rectangle_access() {
    if (!on_cga()) return;
    while ((pc::inp(pc::kCgaStatusPort) & pc::kCgaStatusVerticalRetrace) == 0) {
    }
    pc::outp(pc::kCgaModeControlPort, kCgaBlankedMode);
}

void end_rectangle_access() {
    if (!on_cga()) return;
    pc::outp(pc::kCgaModeControlPort, pc::peekb(pc::kBiosDataSegment, pc::kBdaCrtModeControl));
}

// A single byte or cell is written at the start of a horizontal retrace, with
// interrupts held off for at most that one scan line.
template <typename Write>
void single_access(Write write) {
    if (!on_cga()) {
        write();
        return;
    }
    pc::disable();
    while ((pc::inp(pc::kCgaStatusPort) & pc::kCgaStatusDisplayEnable) != 0) {
    }
    while ((pc::inp(pc::kCgaStatusPort) & pc::kCgaStatusDisplayEnable) == 0) {
    }
    write();
    pc::enable();
}

// Rows or columns from first to last inclusive. An inverted range is empty
// and left alone; no range is longer than the 64 KiB text segment.
int extent(int first, int last) {
    constexpr long long kMaxExtent = 0x10000;
    const long long count = static_cast<long long>(last) - first + 1;
    return static_cast<int>(count < 0 ? 0 : count > kMaxExtent ? kMaxExtent : count);
}

// Whole rows lie one after another in text memory: `rows` of them from
// `row` on are one run of it, unless they reach past the segment's end
// (where each row wraps on its own).
[[nodiscard]] bool whole_rows_in_one_run(long long row, int left, int cols, int rows) {
    return left == 1 && cols == pc::kScreenColumns &&
           cell_offset(row, 1) + static_cast<long long>(rows) * pc::kScreenRowBytes <= 0x10000;
}

// Hands the rectangle's text memory, top to bottom, to `visit` as runs: one
// when it is whole rows, else one a row; with the display blanked on a CGA
// meanwhile.
template <typename Visit>
void for_each_row(int top, int left, int bottom, int right, Visit visit) {
    const int rows = extent(top, bottom);
    const int cols = extent(left, right);
    begin_rectangle_access();
    if (rows > 0 && whole_rows_in_one_run(top, left, cols, rows)) {
        visit(text_run(top, left, rows * cols));
    } else {
        for (int i = 0; i < rows; ++i) visit(text_run(static_cast<long long>(top) + i, left, cols));
    }
    end_rectangle_access();
}

[[nodiscard]] bool shown(const CursorReport& cursor) {
    return cursor.start_line < kCursorHiddenLine;
}

void save_cursor_shape_once() {
    if (screen_state.cursor_start != -1 || screen_state.cursor_end != -1) return;
    const CursorReport cursor = read_cursor();
    screen_state.cursor_start = cursor.start_line;
    screen_state.cursor_end = cursor.end_line;
}

// The BIOS keeps the cursor's row and column less one in a byte each; the
// kept cursor wraps the same way.
int bios_position(int position) {
    return ((position - 1) & 0xFF) + 1;
}

// Teletype line feed into the door window: row 23 scrolls rows 1-23 up by
// one and leaves the cursor where it is.
void tty_line_feed(TtyCursor& cursor) {
    if (cursor.row == pc::kWindowLastRow) {
        scr_move(2, 1, pc::kWindowLastRow, pc::kScreenColumns, 1, 1);
        scr_fill(pc::kWindowLastRow, 1, pc::kWindowLastRow, pc::kScreenColumns, kBlank, kPlainAttr);
    } else {
        cursor.row = bios_position(cursor.row + 1);
    }
}

// After a character cell: on at column 80 to column 1 of the next row.
void tty_advance(TtyCursor& cursor) {
    if (cursor.col == pc::kScreenColumns) {
        cursor.col = 1;
        tty_line_feed(cursor);
    } else {
        cursor.col = bios_position(cursor.col + 1);
    }
}

uint8_t tty_attr() {
    return static_cast<uint8_t>(ansi_state.bg * 16 + ansi_state.fg);
}

[[noreturn]] void window_out_of_memory() {
    constexpr const char* kMessage = "Not enough memory to open window";
    pc::con_printf("%s\n", kMessage);
    pc::note_end_reason(kMessage);
    std::exit(1);
}

}  // namespace

void scr_init() {
    uint8_t mode = current_video_mode();
    if (mode != kModeBw80 && mode != kModeColor80 && mode != kModeMono80) {
        pc::Regs regs = video_call(kVideoSetMode, kModeColor80);
        pc::intr(pc::kIntVideo, regs);
        mode = kModeColor80;
    }

    pc::Regs page = video_call(kVideoSelectPage, 0);
    pc::intr(pc::kIntVideo, page);

    screen_state.segment = mode == kModeMono80 ? pc::kMonoTextSegment : pc::kColorTextSegment;

    pc::Regs ega = video_call(kVideoAlternateSelect);
    ega.set_bl(kEgaInfoProbe);
    pc::intr(pc::kIntVideo, ega);
    if (ega.bl() == kEgaInfoProbe && mode != kModeMono80) screen_state.snow_free = 0;
}

void scr_fill(int top, int left, int bottom, int right, int ch, int attr) {
    // A run is whole cells: the first one, then the filled part copied onto
    // the rest, doubling.
    for_each_row(top, left, bottom, right, [&](std::span<uint8_t> run) {
        if (run.empty()) return;
        run[0] = static_cast<uint8_t>(ch);
        run[1] = static_cast<uint8_t>(attr);
        for (size_t filled = pc::kCellBytes; filled < run.size();) {
            const size_t count = std::min(filled, run.size() - filled);
            std::memcpy(run.data() + filled, run.data(), count);
            filled += count;
        }
    });
}

void scr_put_cell(int row, int col, int ch, int attr) {
    const uint16_t cell = static_cast<uint16_t>(((attr & 0xFF) << 8) | (ch & 0xFF));
    single_access([&] { pc::pokew(screen_state.segment, cell_offset(row, col), cell); });
}

void scr_save(int top, int left, int bottom, int right, uint8_t* buffer) {
    for_each_row(top, left, bottom, right, [&](std::span<uint8_t> run) {
        std::memcpy(buffer, run.data(), run.size());
        buffer += run.size();
    });
}

bool scr_matches(int top, int left, int bottom, int right, const uint8_t* buffer) {
    bool same = true;
    for_each_row(top, left, bottom, right, [&](std::span<uint8_t> run) {
        same = same && std::memcmp(buffer, run.data(), run.size()) == 0;
        buffer += run.size();
    });
    return same;
}

void scr_restore(int top, int left, int bottom, int right, const uint8_t* buffer) {
    for_each_row(top, left, bottom, right, [&](std::span<uint8_t> run) {
        std::memcpy(run.data(), buffer, run.size());
        buffer += run.size();
    });
}

// Copies the rectangle so that its top-left cell lands on dest_row, dest_col.
// A destination at or before the source in memory is copied forwards from the
// top row, otherwise backwards from the bottom row, so no source cell is
// overwritten before it has been copied. Within a row the same rule holds,
// which memmove gives.
void scr_move(int top, int left, int bottom, int right, int dest_row, int dest_col) {
    const int rows = extent(top, bottom);
    const int cols = extent(left, right);
    const bool forwards = cell_offset(dest_row, dest_col) <= cell_offset(top, left);
    begin_rectangle_access();
    if (rows > 0 && dest_col == 1 && whole_rows_in_one_run(top, left, cols, rows) &&
        whole_rows_in_one_run(dest_row, left, cols, rows)) {
        // Whole rows onto whole rows: one move, which memmove orders as the
        // rows would be.
        std::span<uint8_t> from = text_run(top, left, rows * cols);
        std::span<uint8_t> to = text_run(dest_row, dest_col, rows * cols);
        std::memmove(to.data(), from.data(), from.size());
        end_rectangle_access();
        return;
    }
    for (int i = 0; i < rows; ++i) {
        const int step = forwards ? i : rows - 1 - i;
        std::span<uint8_t> from = text_run(static_cast<long long>(top) + step, left, cols);
        std::span<uint8_t> to = text_run(static_cast<long long>(dest_row) + step, dest_col, cols);
        std::memmove(to.data(), from.data(), from.size());
    }
    end_rectangle_access();
}

void scr_puts(int row, int col, const char* text) {
    uint16_t offset = cell_offset(row, col);
    for (; *text != '\0'; ++text, offset = static_cast<uint16_t>(offset + pc::kCellBytes)) {
        const uint8_t ch = static_cast<uint8_t>(*text);
        single_access([&] { pc::pokeb(screen_state.segment, offset, ch); });
    }
}

void scr_center(int row, int col, const char* text) {
    scr_puts(row, col - static_cast<int>(std::strlen(text) / 2), text);
}

void scr_cursor_move(int row, int col) {
    pc::Regs regs = video_call(kVideoSetCursorPos);
    regs.set_bh(0);
    regs.set_dh(static_cast<uint8_t>(row - 1));
    regs.set_dl(static_cast<uint8_t>(col - 1));
    pc::intr(pc::kIntVideo, regs);
}

int scr_cursor_row() {
    return read_cursor().row;
}
int scr_cursor_col() {
    return read_cursor().col;
}
int scr_cursor_visible() {
    return shown(read_cursor()) ? 1 : 0;
}

void scr_cursor_off() {
    save_cursor_shape_once();
    set_cursor_shape(kHiddenCursorShape >> 8, kHiddenCursorShape & 0xFF);
}

void scr_cursor_on() {
    save_cursor_shape_once();
    set_cursor_shape(static_cast<uint8_t>(screen_state.cursor_start),
                     static_cast<uint8_t>(screen_state.cursor_end));
}

void scr_cursor_shape(int start, int end) {
    screen_state.cursor_start = static_cast<int16_t>(start);
    screen_state.cursor_end = static_cast<int16_t>(end);
    scr_cursor_on();
}

int scr_is_color() {
    const uint8_t mode = current_video_mode();
    return mode == kModeColor40 || mode == kModeBw80 || mode == kModeMono80 ? 0 : 1;
}

int scr_tty_putc(int ch) {
    TtyCursor cursor = scr_tty_begin();
    scr_tty_step(cursor, ch);
    scr_tty_end(cursor);
    return ch;
}

TtyCursor scr_tty_begin() {
    const CursorReport cursor = read_cursor();
    return TtyCursor{cursor.row, cursor.col};
}

void scr_tty_end(const TtyCursor& cursor) {
    scr_cursor_move(cursor.row, cursor.col);
}

void scr_tty_step(TtyCursor& cursor, int ch) {
    switch (ch) {
        case '\b':
            if (cursor.col > 1) {
                --cursor.col;
            } else if (cursor.row > 1) {
                --cursor.row;
                cursor.col = pc::kScreenColumns;
            }
            break;
        case '\n':
            tty_line_feed(cursor);
            break;
        case '\r':
            cursor.col = 1;
            break;
        default:
            scr_put_cell(cursor.row, cursor.col, ch, tty_attr());
            tty_advance(cursor);
            break;
    }
}

// Off a CGA, the cells up to column 80 go into text memory as one run; on a
// CGA each waits for its own retrace.
void scr_tty_text(TtyCursor& cursor, const uint8_t* text, size_t length) {
    const uint8_t attr = tty_attr();
    while (length > 0) {
        if (on_cga() || cursor.col > pc::kScreenColumns) {
            scr_put_cell(cursor.row, cursor.col, *text++, attr);
            tty_advance(cursor);
            --length;
            continue;
        }
        const auto cells = static_cast<int>(
            std::min(length, static_cast<size_t>(pc::kScreenColumns + 1 - cursor.col)));
        std::span<uint8_t> run = text_run(cursor.row, cursor.col, cells);
        for (int i = 0; i < cells; ++i) {
            run[static_cast<size_t>(i) * pc::kCellBytes] = text[i];
            run[static_cast<size_t>(i) * pc::kCellBytes + 1] = attr;
        }
        text += cells;
        length -= static_cast<size_t>(cells);
        cursor.col += cells - 1;  // on the run's last cell
        tty_advance(cursor);
    }
}

void scr_box(int top, int left, int bottom, int right, int style, int attr) {
    struct Pieces {
        uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
    };
    constexpr Pieces kSingle{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
    constexpr Pieces kDouble{0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};
    const Pieces& p = style == 0 ? kDouble : kSingle;

    scr_put_cell(top, left, p.top_left, attr);
    for (int col = left + 1; col < right; ++col) scr_put_cell(top, col, p.horizontal, attr);
    scr_put_cell(top, right, p.top_right, attr);
    for (int row = top + 1; row < bottom; ++row) scr_put_cell(row, left, p.vertical, attr);
    for (int row = top + 1; row < bottom; ++row) scr_put_cell(row, right, p.vertical, attr);
    scr_put_cell(bottom, left, p.bottom_left, attr);
    for (int col = left + 1; col < right; ++col) scr_put_cell(bottom, col, p.horizontal, attr);
    scr_put_cell(bottom, right, p.bottom_right, attr);
}

void scr_frame(int top, int left, int bottom, int right, int attr, int style) {
    constexpr int kNoBorder = 2;
    scr_fill(top, left, bottom, right, kBlank, attr);
    if ((style & 3) != kNoBorder) scr_box(top, left, bottom, right, style & 3, attr);
}

ScrWindow* scr_win_open(int top, int left, int bottom, int right, int attr, int style) {
    auto* window = new (std::nothrow) ScrWindow{};
    if (window == nullptr) window_out_of_memory();
    window->top = static_cast<int16_t>(top);
    window->left = static_cast<int16_t>(left);
    window->bottom = static_cast<int16_t>(bottom);
    window->right = static_cast<int16_t>(right);
    window->attr = static_cast<int16_t>(attr);
    if (attr != 0) window->style = static_cast<int16_t>(style);

    // The save area is one far block of at most 64 KiB; an empty (inverted)
    // or larger rectangle asks for a block the heap cannot give.
    const int rows = extent(top, bottom);
    const int cols = extent(left, right);
    const bool fits = rows > 0 && cols > 0 && rows <= kMaxSaveBytes / (cols * pc::kCellBytes);
    window->save = fits ? new (std::nothrow)
                              uint8_t[static_cast<size_t>(rows) * cols * pc::kCellBytes]
                        : nullptr;
    if (window->save == nullptr) {
        delete window;
        window_out_of_memory();
    }
    scr_save(top, left, bottom, right, window->save);

    if (attr != 0) scr_frame(top, left, bottom, right, attr, style);

    const CursorReport cursor = read_cursor();
    window->cursor_row = static_cast<int16_t>(cursor.row);
    window->cursor_col = static_cast<int16_t>(cursor.col);
    window->cursor_visible = shown(cursor) ? 1 : 0;
    if (window->cursor_visible) scr_cursor_off();

    scr_cursor_move(top, left);
    return window;
}

ScrWindow* scr_win_close(ScrWindow* window) {
    if (window == nullptr) return nullptr;
    scr_restore(window->top, window->left, window->bottom, window->right, window->save);
    scr_cursor_move(window->cursor_row, window->cursor_col);
    if (window->cursor_visible) scr_cursor_on();
    delete[] window->save;
    delete window;
    return nullptr;
}

int kbd_hit() {
    pc::Regs regs;
    regs.set_ah(kKeyStatus);
    pc::intr(pc::kIntKeyboard, regs);
    return regs.zero ? 0 : 1;
}

// Waits for a key; between looks at the keyboard the rest of the time slice
// goes back to the multitasker (on the host: the idle wait), so the wait
// costs no processor time.
int kbd_getkey() {
    while (!kbd_hit()) mt_release();
    pc::Regs regs;
    regs.set_ah(kKeyRead);
    pc::intr(pc::kIntKeyboard, regs);
    return regs.al() != 0 ? regs.al() : kExtendedKeyBase + regs.ah();
}
