// The local screen: direct writes into text memory, the door window (rows
// 1-23), cursor control through the video BIOS, rectangles, boxes, pop-up
// windows, and the local keyboard through the keyboard BIOS.
// Rows and columns are 1-based: rows 1-25, columns 1-80.
#pragma once

#include <cstddef>
#include <cstdint>

struct ScreenState {
    uint16_t segment = 0xB800;
    int16_t snow_free = 1;  // 0 only on a CGA: text memory access waits for retrace
    int16_t cursor_start = -1;
    int16_t cursor_end = -1;
};
extern ScreenState screen_state;

struct ScrWindow {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    int16_t attr = 0;
    int16_t style = 0;
    uint8_t* save = nullptr;  // rows x columns x 2 bytes
    int16_t cursor_row = 0, cursor_col = 0;
    int16_t cursor_visible = 0;
};

void scr_init();
void scr_fill(int top, int left, int bottom, int right, int ch, int attr);
void scr_put_cell(int row, int col, int ch, int attr);
void scr_save(int top, int left, int bottom, int right, uint8_t* buffer);
void scr_restore(int top, int left, int bottom, int right, const uint8_t* buffer);
// Whether the rectangle holds exactly the cells of `buffer` (as scr_save
// would fill it), compared in place.
[[nodiscard]] bool scr_matches(int top, int left, int bottom, int right, const uint8_t* buffer);
void scr_move(int top, int left, int bottom, int right, int dest_row, int dest_col);
void scr_puts(int row, int col, const char* text);
void scr_center(int row, int col, const char* text);
void scr_cursor_move(int row, int col);
[[nodiscard]] int scr_cursor_row();
[[nodiscard]] int scr_cursor_col();
[[nodiscard]] int scr_cursor_visible();
void scr_cursor_off();
void scr_cursor_on();
void scr_cursor_shape(int start, int end);
[[nodiscard]] int scr_is_color();
int scr_tty_putc(int ch);

// Teletype output into the door window with the cursor kept by the caller
// instead of the BIOS: scr_tty_begin reads the BIOS cursor, scr_tty_step and
// scr_tty_text write text memory at once and move only the kept copy, and
// scr_tty_end sets the BIOS cursor to it. Between begin and end the BIOS
// cursor lags behind, so the caller ends (or at least syncs with
// scr_tty_end) before anything else can look at it: a BIOS call, a screen
// present, a call into other code. scr_tty_putc is one step between the two.
struct TtyCursor {
    int row = 1;  // as the BIOS reports it: 1-256
    int col = 1;
    bool operator==(const TtyCursor&) const = default;
};
[[nodiscard]] TtyCursor scr_tty_begin();
void scr_tty_end(const TtyCursor& cursor);
void scr_tty_step(TtyCursor& cursor, int ch);
// Every byte a character cell in the current colour, as scr_tty_step of a
// character other than BS, LF and CR gives it.
void scr_tty_text(TtyCursor& cursor, const uint8_t* text, size_t length);
void scr_box(int top, int left, int bottom, int right, int style, int attr);
void scr_frame(int top, int left, int bottom, int right, int attr, int style);
[[nodiscard]] ScrWindow* scr_win_open(int top, int left, int bottom, int right, int attr,
                                      int style = 0);
ScrWindow* scr_win_close(ScrWindow* window);

[[nodiscard]] int kbd_hit();
[[nodiscard]] int kbd_getkey();
