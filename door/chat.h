// Chat between the sysop and the caller, started with F10 and ended by the
// sysop's ESC. An ANSI caller gets a split screen (the sysop's pane on rows
// 1-10 in white, a yellow rule on row 11, the caller's pane on rows 12-21 in
// light cyan, each scrolling by itself with words wrapping whole); any other
// caller a line-mode chat with word wrap. Both screens come back afterwards.
#pragma once

inline constexpr int kSysopPaneColour = 15;
inline constexpr int kCallerPaneColour = 11;

void door_chat();

// Clears the pane of `colour` (kSysopPaneColour or kCallerPaneColour) and
// shows its last four rows on its first four; typing goes on on its fifth.
void door_chat_scroll(int colour);

// Word carry for a key that did not fit after column 79: `line` holds the 79
// characters of the full row and is cut before its last word; `carry` (at
// least 81 bytes) receives that word followed by `key`, and the word is
// erased on screen. A blank key carries nothing; a row without a blank stays
// whole and only `key` is carried.
void door_chat_carry(char* line, char* carry, int key);

// Line-mode output of one typed character: at the right margin the last word
// moves to a new line first.
void door_chat_putc(int key);
