// The door runtime's one record of the caller, the line and its own state.
#pragma once

#include <cstdint>

inline constexpr int kDoorTextSize = 81;  // 80 characters and the terminator

struct DoorSession {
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
    int32_t baud = 0;  // 0 = local caller
    int32_t locked_baud = 0;
    void (*shell_hook)() = nullptr;
    int16_t irq = 0;
    int16_t fossil = 0;
    char dropfile_dir[kDoorTextSize] = {};
    int16_t status_shown = 1;
    int16_t status_help = 0;
    int16_t in_chat = 0;
    uint16_t com_port = 0;
    int16_t start_hour = 0, start_minute = 0, start_second = 0;
    int16_t argc = 0;
    char** argv = nullptr;
};
extern DoorSession door_session;
