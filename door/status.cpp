// The status line is written straight into text memory on rows 24-25, below
// the door window the caller shares, so it never reaches the caller. The hot
// keys act on the session record and redraw it.
#include "door/status.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/screen.h"
#include "door/chat.h"
#include "door/input.h"
#include "door/session.h"
#include "door/shell.h"
#include "pc/screen_geometry.h"

namespace {

constexpr int kStatusAttr = 0x70;  // black on light grey
constexpr int kMinutesPerKey = 5;
constexpr size_t kLineBytes = 256;

// Writes `text` from `col`, cut at the end of the row (a long name or title
// must not run into the next row).
void put_text(int row, int col, const char* text) {
    col = std::max(col, 1);
    char clipped[pc::kScreenColumns + 1];
    std::snprintf(clipped, sizeof clipped, "%.*s", pc::kScreenColumns - col + 1, text);
    scr_puts(row, col, clipped);
}

int centred_at(int centre, const char* text) {
    return centre - static_cast<int>(std::strlen(text) / 2);
}

void draw_caller_facts() {
    const DoorSession& s = door_session;
    char line[kLineBytes];
    put_text(pc::kStatusFirstRow, 2, s.user_name);
    put_text(pc::kStatusFirstRow, centred_at(40, s.title), s.title);
    std::snprintf(line, sizeof line, "Time On  : %3d", door_minutes_on());
    put_text(pc::kStatusFirstRow, 66, line);
    std::snprintf(line, sizeof line, "Security Level: %d", s.security_level);
    put_text(pc::kStatusLastRow, 2, line);
    put_text(pc::kStatusLastRow, 33, "[HOME] For Help");
    if (!door_remote_caller()) {
        std::snprintf(line, sizeof line, "(LOCAL)");
    } else {
        std::snprintf(line, sizeof line, "(%ld%s)", static_cast<long>(s.baud), s.fossil ? "F" : "");
    }
    put_text(pc::kStatusLastRow, centred_at(55, line), line);
    std::snprintf(line, sizeof line, "Time Left: %3d", s.time_limit - door_minutes_on());
    put_text(pc::kStatusLastRow, 66, line);
}

void draw_help() {
    put_text(pc::kStatusFirstRow, 2, "[F6] Take 5 Minutes");
    put_text(pc::kStatusFirstRow, 30, "[ALT]+[D] Drop To DOS");
    put_text(pc::kStatusFirstRow, 65, "[F9] Quit Door");
    put_text(pc::kStatusLastRow, 2, "[F7] Give 5 Minutes");
    put_text(pc::kStatusLastRow, 30, "[F10] Chat Mode");
}

// What the status line shows, and the rows as it last drew them: a redraw
// (on every key) that would store the same cells again is left out.
struct StatusFacts {
    std::array<char, kDoorTextSize> user_name{};
    std::array<char, kDoorTextSize> title{};
    int16_t minutes_on = 0;
    int16_t security_level = 0;
    int16_t time_limit = 0;
    int32_t baud = 0;
    int16_t fossil = 0;
    bool remote = false;
    int16_t help = 0;
    friend bool operator==(const StatusFacts&, const StatusFacts&) = default;
};

constexpr size_t kStatusBytes =
    static_cast<size_t>(pc::kStatusLastRow - pc::kStatusFirstRow + 1) * pc::kScreenColumns * 2;

struct StatusDrawn {
    bool valid = false;
    StatusFacts facts;
    std::array<uint8_t, kStatusBytes> cells{};
};

StatusDrawn status_drawn;

StatusFacts current_facts() {
    const DoorSession& s = door_session;
    StatusFacts facts;
    facts.help = s.status_help;
    if (s.status_help) return facts;  // the help text depends on nothing else
    std::memcpy(facts.user_name.data(), s.user_name, sizeof s.user_name);
    std::memcpy(facts.title.data(), s.title, sizeof s.title);
    facts.minutes_on = door_minutes_on();
    facts.security_level = s.security_level;
    facts.time_limit = s.time_limit;
    facts.baud = s.baud;
    facts.fossil = s.fossil;
    facts.remote = door_remote_caller();
    return facts;
}

void save_status_rows(uint8_t* cells) {
    scr_save(pc::kStatusFirstRow, 1, pc::kStatusLastRow, pc::kScreenColumns, cells);
}

void draw_status_rows() {
    scr_fill(pc::kStatusFirstRow, 1, pc::kStatusLastRow, pc::kScreenColumns, ' ', kStatusAttr);
    if (door_session.status_help) {
        draw_help();
    } else {
        draw_caller_facts();
    }
}

// The limit stops at the ends of its field rather than wrap (F7 at 32767
// minutes would end the caller's time).
void change_time_limit(int minutes) {
    door_session.time_limit =
        static_cast<int16_t>(std::clamp(door_session.time_limit + minutes, INT16_MIN, INT16_MAX));
    door_status_line();
}

}  // namespace

void door_status_line() {
    if (!door_session.status_shown) return;
    // On a CGA every access to text memory waits for a retrace and blanks
    // the display, so there the rows are drawn as they are, without a look.
    const bool look = screen_state.snow_free != 0;
    const StatusFacts facts = look ? current_facts() : StatusFacts{};
    if (look && status_drawn.valid && facts == status_drawn.facts &&
        scr_matches(pc::kStatusFirstRow, 1, pc::kStatusLastRow, pc::kScreenColumns,
                    status_drawn.cells.data())) {
        scr_cursor_on();  // as a redraw leaves it
        return;
    }
    scr_cursor_off();
    const int row = scr_cursor_row();
    const int col = scr_cursor_col();
    draw_status_rows();
    status_drawn.valid = look;
    if (look) {
        status_drawn.facts = facts;
        save_status_rows(status_drawn.cells.data());
    }
    scr_cursor_move(row, col);
    scr_cursor_on();
}

int door_sysop_key() {
    const int key = kbd_getkey();
    switch (key) {
        case kKeyAltD:
            door_dos_shell();
            return 0;
        case kKeyF6:
            change_time_limit(-kMinutesPerKey);
            return 0;
        case kKeyF7:
            change_time_limit(kMinutesPerKey);
            return 0;
        case kKeyF9:
            door_end = DoorEnd::sysop_quit;
            std::exit(0);
        case kKeyF10:
            if (!door_session.in_chat) door_chat();
            return 0;
        case kKeyHome:
            door_session.status_help = door_session.status_help ? 0 : 1;
            door_status_line();
            return 0;
        default:
            return key;
    }
}
