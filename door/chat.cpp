// Chat reads both sides' keys through the input loop (so the time limit,
// carrier and the sysop's other keys keep working) and keeps them apart by
// where each key came from: a byte from the caller is never taken for the
// sysop's, so the caller can never end the chat.
#include "door/chat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/multitasker.h"
#include "console/screen.h"
#include "door/colors.h"
#include "door/input.h"
#include "door/output.h"
#include "door/repaint.h"
#include "door/session.h"
#include "pc/machine.h"

namespace {

constexpr int kLastTypedColumn = 79;
constexpr int kRuleRow = 11;
constexpr int kRuleChar = 205;
constexpr uint32_t kEndPauseMs = 1000;
constexpr size_t kPaneTextBytes = 256;
constexpr int kKeptRows = 4;  // the rows a pane keeps when it scrolls

struct Pane {
    int colour;
    int top;           // first row
    int scroll_row;    // the row after the last, which scrolls the pane
    int continue_row;  // where typing goes on after a scroll
    int col = 1;
    int row = top;
};

// What chat remembers at its start to put back at its end.
struct ChatEntry {
    int row = 1, col = 1;
    int fg = 7, bg = 0;
};

// The characters of columns 1-79 of the local screen's `row`, after the
// whole row (80 cells) has been copied into the four-row image.
void read_row(int row, char* text) {
    uint8_t* cells = door_images.chat_rows;
    scr_save(row, 1, row, pc::kScreenColumns, cells);
    for (int col = 0; col < kLastTypedColumn; ++col) text[col] = static_cast<char>(cells[col * 2]);
    text[kLastTypedColumn] = '\0';
}

// The column of the last blank of `line` from column 79 down to `lowest`,
// 0 when there is none.
int last_blank(const char* line, int lowest) {
    for (int col = kLastTypedColumn; col >= lowest; --col) {
        if (line[col - 1] == ' ') return col;
    }
    return 0;
}

ChatEntry enter_chat() {
    door_session.in_chat = 1;
    ChatEntry entry{scr_cursor_row(), scr_cursor_col(), door_current_fg(), door_current_bg()};
    scr_save(1, 1, 25, pc::kScreenColumns, door_images.chat_screen);
    return entry;
}

// --- split screen ---

void pane_new_line(Pane& pane) {
    ++pane.row;
    pane.col = 1;
    if (pane.row == pane.scroll_row) {
        door_chat_scroll(pane.colour);
        pane.row = pane.continue_row;
    }
    door_gotoxy(1, pane.row);
}

void pane_carry(Pane& pane, int key) {
    char line[kPaneTextBytes];
    char carry[kPaneTextBytes];
    read_row(pane.row, line);
    door_chat_carry(line, carry, key);
    pane_new_line(pane);
    door_puts(carry);
    pane.col = static_cast<int>(std::strlen(carry)) + 1;
}

// One key typed into `pane`; false when it ends the chat.
bool pane_key(Pane& pane, Pane*& current, int key, bool sysop) {
    if (key == kFormFeed || (sysop && key == 0)) return true;
    if (current != &pane) {
        current = &pane;
        door_color(pane.colour, 0);
        door_gotoxy(pane.col, pane.row);
    }
    if (sysop && key == kKeyEsc) return false;
    if (key == kKeyEnter || (key == ' ' && pane.col == kLastTypedColumn)) {
        pane_new_line(pane);
    } else if (key == kKeyBackspace) {
        if (pane.col != 1) {
            door_puts("\b \b");
            --pane.col;
        }
    } else if (pane.col != pc::kScreenColumns) {
        door_putc(key);
        ++pane.col;
    } else {
        pane_carry(pane, key);
    }
    return true;
}

void draw_split_screen() {
    door_clear();
    door_gotoxy(1, kRuleRow);
    door_color(kYellow, 0);
    for (int col = 1; col <= pc::kScreenColumns; ++col) door_putc(kRuleChar);
    door_gotoxy(33, kRuleRow);
    door_putc('[');
    door_color(kLightGreen, 0);
    door_puts(" Chat Mode ");
    door_color(kYellow, 0);
    door_putc(']');
    door_gotoxy(1, 1);
    door_color(kSysopPaneColour, 0);
}

void split_screen_chat(const ChatEntry& entry) {
    draw_split_screen();
    Pane sysop{kSysopPaneColour, 1, 11, 5};
    Pane caller{kCallerPaneColour, 12, 22, 16};
    Pane* current = nullptr;
    for (bool chatting = true; chatting;) {
        if (door_key_waiting() != 0) {
            KeySide side = KeySide::local;
            const int key = door_getkey_from(side);
            const bool from_sysop = side == KeySide::local;
            chatting = pane_key(from_sysop ? sysop : caller, current, key, from_sysop);
        } else {
            door_end_if_hung_up();
            mt_release();
        }
    }
    door_session.in_chat = 0;
    door_color(entry.fg, entry.bg);
    door_cls();
    door_repaint(door_images.chat_screen);
    door_color(entry.fg, entry.bg);
    door_puts(" \b");
    door_gotoxy(entry.col, entry.row);
}

// --- line mode ---

// One key of either side; false when it ends the chat.
bool line_key(int key, bool sysop) {
    if (sysop && key == 0) return true;
    if (sysop && key == kKeyEsc) return false;
    if (key == kKeyBackspace) {
        door_puts("\b \b");
    } else if (key == kKeyEnter) {
        door_puts("\n\n");
    } else if (key == ' ') {
        door_putc(key);
    } else {
        door_chat_putc(key);
    }
    return true;
}

void line_mode_chat(const ChatEntry& entry) {
    door_puts("\nChat mode entered..........\n");
    for (bool chatting = true; chatting;) {
        door_end_if_hung_up();
        if (door_key_waiting() != 0) {
            KeySide side = KeySide::local;
            const int key = door_getkey_from(side);
            chatting = line_key(key, side == KeySide::local);
        } else {
            mt_release();
        }
    }
    door_session.in_chat = 0;
    door_puts("\nChat mode ended..........\n");
    pc::delay_ms(kEndPauseMs);
    door_cls();
    door_repaint(door_images.chat_screen, entry.row, entry.col);
}

}  // namespace

void door_chat() {
    const ChatEntry entry = enter_chat();
    if (door_session.ansi) {
        split_screen_chat(entry);
    } else {
        line_mode_chat(entry);
    }
}

void door_chat_scroll(int colour) {
    const bool sysop = colour == kSysopPaneColour;
    const int top = sysop ? 1 : 12;
    const int kept_from = top + 6;
    scr_save(kept_from, 1, kept_from + kKeptRows - 1, pc::kScreenColumns, door_images.chat_rows);
    door_gotoxy(1, top);
    for (int row = 0; row < 10; ++row) door_puts("\x1b[K\n");
    door_color(colour, 0);
    // Each kept row is placed by position, right on a terminal of any width.
    char kept[pc::kScreenColumns];
    for (int row = 0; row < kKeptRows; ++row) {
        const uint8_t* cells = door_images.chat_rows + row * pc::kScreenRowBytes;
        for (int col = 0; col < pc::kScreenColumns; ++col)
            kept[col] = static_cast<char>(cells[col * 2]);
        door_gotoxy(1, top + row);
        door_write(kept, sizeof kept);
    }
}

void door_chat_carry(char* line, char* carry, int key) {
    carry[0] = '\0';
    if (key == ' ') return;
    const int blank = last_blank(line, 1);
    if (blank == 0) {
        door_puts("\n");
        carry[0] = static_cast<char>(key);
        carry[1] = '\0';
        return;
    }
    for (int i = 0; i < pc::kScreenColumns - blank; ++i) door_puts("\b \b");
    const int word = kLastTypedColumn - blank;
    std::memcpy(carry, line + blank, static_cast<size_t>(word));
    carry[word] = static_cast<char>(key);
    carry[word + 1] = '\0';
    line[blank - 1] = '\0';
}

void door_chat_putc(int key) {
    if (scr_cursor_col() == pc::kScreenColumns) {
        char line[kPaneTextBytes];
        read_row(scr_cursor_row(), line);
        const int blank = last_blank(line, 2);  // a blank in column 1 keeps nothing on the row
        if (blank != 0) {
            for (int i = 0; i < kLastTypedColumn - blank; ++i) door_puts("\b \b");
            door_puts(" \n");
            for (int col = blank + 1; col <= kLastTypedColumn; ++col)
                door_putc(static_cast<unsigned char>(line[col - 1]));
        }
    }
    door_putc(key);
}
