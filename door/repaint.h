// Putting a saved screen back on both sides after the DOS shell or chat.
#pragma once

#include <cstdint>

// Sends the text area of a saved 25-row screen image to both sides through
// door_putc: rows 1-23 from column 1, row 23 stopping after column 78 so that
// neither screen scrolls. An ANSI caller also gets every change of attribute
// (the first one from attribute 0), and each row is placed by a cursor
// position, so that it lands right on a terminal of any width. With a stop
// cell given, the repaint ends once that cell is sent, with "\b \b", leaving
// the cursor on it.
void door_repaint(const uint8_t* image, int stop_row = 0, int stop_col = 0);
