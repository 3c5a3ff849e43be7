// The text screen of the 80-column modes that every layer draws on: 25 rows
// of 80 cells, each a character and an attribute byte. The door keeps rows
// 1-23 as the window it shares with the caller and rows 24-25 for the
// sysop's status line, which never reaches the caller.
#pragma once

namespace pc {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenCells = kScreenRows * kScreenColumns;
inline constexpr int kCellBytes = 2;  // character, attribute
inline constexpr int kScreenRowBytes = kScreenColumns * kCellBytes;
inline constexpr int kScreenBytes = kScreenCells * kCellBytes;

// Rows, 1-based, of the door's window and of its status line.
inline constexpr int kWindowLastRow = 23;
inline constexpr int kStatusFirstRow = kWindowLastRow + 1;
inline constexpr int kStatusLastRow = kScreenRows;

}  // namespace pc
