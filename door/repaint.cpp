/*
 * Replays a saved screen image as door output, gathering characters into runs that are flushed
 * before each cursor move or colour change, so text and sequences keep their order.
 */
#include "door/repaint.h"

#include <cstddef>
#include <cstdint>

#include "console/ansi.h"
#include "door/output.h"
#include "door/session.h"
#include "pc/screen_geometry.h"

namespace {

constexpr int kLastRowColumns = 78;
constexpr int kSgrBytes = 16;

// The characters of cells that follow one another with one attribute go
// out as one run.
class CellRun {
  public:
    void add(uint8_t ch) {
        text_[length_++] = static_cast<char>(ch);
        // A full buffer goes out at once, so the next add has room.
        if (length_ == sizeof text_) flush();
    }
    void flush() {
        door_write(text_, length_);
        length_ = 0;
    }

  private:
    char text_[pc::kScreenColumns];
    size_t length_ = 0;
};

}  // namespace

void door_repaint(const uint8_t* image, int stop_row, int stop_col) {
    int last_attr = 0;
    CellRun run;
    for (int row = 1; row <= pc::kWindowLastRow; ++row) {
        const int columns = row == pc::kWindowLastRow ? kLastRowColumns : pc::kScreenColumns;
        // Without ANSI no row is placed; each full row has to wrap into the next.
        if (door_session.ansi) {
            run.flush();
            door_gotoxy(1, row);
        }
        for (int col = 1; col <= columns; ++col) {
            // Two bytes a cell, character then attribute: row 2, column 1 starts at byte 160.
            const uint8_t* cell = image + ((row - 1) * pc::kScreenColumns + (col - 1)) * 2;
            if (door_session.ansi && cell[1] != last_attr) {
                run.flush();
                char sgr[kSgrBytes] = {};
                door_puts(ansi_attr_to_sgr(cell[1], sgr));
                last_attr = cell[1];
            }
            run.add(cell[0]);
            // The default 0, 0 matches no cell, since rows and columns count from 1.
            if (row == stop_row && col == stop_col) {
                run.flush();
                door_puts("\b \b");
                return;
            }
        }
    }
    run.flush();
}
