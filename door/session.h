// The door runtime's one record of the caller, the line and its own state.
#pragma once

#include <cstdint>

#include "console/serial.h"
#include "pc/screen_geometry.h"

inline constexpr int kDoorTextSize = 81;  // 80 characters and the terminator

// The line's baud, irq, fossil and com_port are its ComLine part, which the
// serial driver reads.
struct DoorSession : ComLine {
    char user_name[kDoorTextSize] = {};
    char first_name[kDoorTextSize] = {};
    char title[kDoorTextSize] = {};
    char location[kDoorTextSize] = {};
    char phone[kDoorTextSize] = {};
    char bbs_name[kDoorTextSize] = {};
    char sysop_name[kDoorTextSize] = {};
    char alias[kDoorTextSize] = {};
    int16_t ansi = 1;
    int16_t security_level = 0;
    int16_t time_limit = 60;  // minutes
    uint16_t node = 1;
    int16_t error_correcting = 0;
    int32_t locked_baud = 0;
    void (*shell_hook)() = nullptr;
    char dropfile_dir[kDoorTextSize] = {};
    int16_t status_shown = 1;
    int16_t status_help = 0;
    int16_t in_chat = 0;
    int16_t start_hour = 0, start_minute = 0, start_second = 0;
    int16_t argc = 0;
    char** argv = nullptr;
    // The caller's line as the input loop reads it: the last byte taken was a
    // CR (a LF or NUL straight after it is the same Enter), and a byte taken
    // from the driver while looking past such a companion, not yet handed out
    // (-1: none).
    int16_t caller_after_cr = 0;
    int16_t caller_held = -1;
};
extern DoorSession door_session;

// True for a caller on a line, false for a local session (baud 0).
[[nodiscard]] inline bool door_remote_caller() {
    return door_session.baud != 0;
}

inline constexpr int kChatRowsImageBytes = 4 * pc::kScreenRowBytes;  // four rows

// The runtime's screen images, kept for its whole life so that the DOS shell
// and chat allocate nothing: the whole local screen for each, and four rows
// for the chat panes' scrolling and word carry.
struct DoorImages {
    uint8_t shell_screen[pc::kScreenBytes] = {};
    uint8_t chat_screen[pc::kScreenBytes] = {};
    uint8_t chat_rows[kChatRowsImageBytes] = {};
};
extern DoorImages door_images;

// Puts the door runtime back to its start: closes a file the drop-file
// readers left open, and resets their record, the session record, the screen
// images and the console layer (console_reset), whose status-line hook then
// points at the door's status line again.
void door_reset();
