// The TriBBS record types, byte for byte as they lie in the files. Bytes the
// door does not interpret have fields of their own ("other_NNN" at offset
// NNN), so a record read, changed and written back keeps them as they were.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbsdata/le_types.h"

// An 80-bit flag set: bit b is bit b mod 8 of byte b / 8.
inline constexpr int kFlagSetSize = 10;

// SYSDAT1.DAT: the board's settings and statistics, one record.
struct SYSDAT1DATA {
    uint8_t other_0[81] = {};
    char board_name[41] = {};
    char sysop[61] = {};
    char archive_type[4] = {};
    char other_187[16] = {};
    char scan_command[81] = {};
    char archiver_commands[14][81] = {};  // pairs of add and extract commands
    char system_date[9] = {};
    le16 other_1427[2] = {};
    le16 system_messages;
    le16 other_1433[2] = {};
    le16 other_1437;
    le16 other_1439;
    le16 other_1441;
    le16 upper_level;
    le16 lower_level;
    le16 other_1447;
    le16 other_1449;
    le16 other_1451[5] = {};
    uint8_t system_flags[kFlagSetSize] = {};  // bits 0-18 in use, 19-79 reserved
    uint8_t reserved[2625] = {};
};
static_assert(sizeof(SYSDAT1DATA) == 4096);
static_assert(offsetof(SYSDAT1DATA, board_name) == 81);
static_assert(offsetof(SYSDAT1DATA, sysop) == 122);
static_assert(offsetof(SYSDAT1DATA, archive_type) == 183);
static_assert(offsetof(SYSDAT1DATA, other_187) == 187);
static_assert(offsetof(SYSDAT1DATA, scan_command) == 203);
static_assert(offsetof(SYSDAT1DATA, archiver_commands) == 284);
static_assert(offsetof(SYSDAT1DATA, system_date) == 1418);
static_assert(offsetof(SYSDAT1DATA, other_1427) == 1427);
static_assert(offsetof(SYSDAT1DATA, system_messages) == 1431);
static_assert(offsetof(SYSDAT1DATA, other_1433) == 1433);
static_assert(offsetof(SYSDAT1DATA, other_1437) == 1437);
static_assert(offsetof(SYSDAT1DATA, other_1439) == 1439);
static_assert(offsetof(SYSDAT1DATA, other_1441) == 1441);
static_assert(offsetof(SYSDAT1DATA, upper_level) == 1443);
static_assert(offsetof(SYSDAT1DATA, lower_level) == 1445);
static_assert(offsetof(SYSDAT1DATA, other_1447) == 1447);
static_assert(offsetof(SYSDAT1DATA, other_1449) == 1449);
static_assert(offsetof(SYSDAT1DATA, other_1451) == 1451);
static_assert(offsetof(SYSDAT1DATA, system_flags) == 1461);
static_assert(offsetof(SYSDAT1DATA, reserved) == 1471);

// MWORK\USERS.DAT: one record per user. Each text field here is the text
// and the rest of its room up to the next named field.
struct USERSDATA {
    char name[324] = {};
    char phone_number[31] = {};
    char birthdate[53] = {};
    le16 security;
    uint8_t other_410[38] = {};
    le32 messages_posted;
    uint8_t other_452[6] = {};
    uint8_t user_flags[kFlagSetSize] = {};  // bits 0-9 in use, 10-79 reserved
    uint8_t reserved[556] = {};
};
static_assert(sizeof(USERSDATA) == 1024);
static_assert(offsetof(USERSDATA, phone_number) == 324);
static_assert(offsetof(USERSDATA, birthdate) == 355);
static_assert(offsetof(USERSDATA, security) == 408);
static_assert(offsetof(USERSDATA, other_410) == 410);
static_assert(offsetof(USERSDATA, messages_posted) == 448);
static_assert(offsetof(USERSDATA, other_452) == 452);
static_assert(offsetof(USERSDATA, user_flags) == 458);
static_assert(offsetof(USERSDATA, reserved) == 468);

// MWORK\USERS.IDX and MWORK\ALIAS.IDX: one hash-table slot.
struct USERSINDEX {
    char index_name[61] = {};  // empty: a free slot
    le32 user_number;
};
static_assert(sizeof(USERSINDEX) == 65);
static_assert(offsetof(USERSINDEX, user_number) == 61);

// MWORK\USERS.SPM: one record per user per message conference.
struct USERSSUPMESSAGES {
    uint8_t other_0[8] = {};
    le16 to_user_count;
    uint8_t other_10[2] = {};
    uint8_t spm_flags = 0;  // bits 0-1 in use, 2-7 reserved
};
static_assert(sizeof(USERSSUPMESSAGES) == 13);
static_assert(offsetof(USERSSUPMESSAGES, to_user_count) == 8);
static_assert(offsetof(USERSSUPMESSAGES, other_10) == 10);
static_assert(offsetof(USERSSUPMESSAGES, spm_flags) == 12);

// MWORK\MCONF.DAT: one record per message conference.
struct MCONFDATA {
    uint8_t other_0[47] = {};
    le32 high_message;
    uint8_t other_51[2] = {};
    uint8_t conf_flags[kFlagSetSize] = {};  // bits 0-7 in use, 8-79 reserved
    uint8_t reserved[961] = {};
};
static_assert(sizeof(MCONFDATA) == 1024);
static_assert(offsetof(MCONFDATA, high_message) == 47);
static_assert(offsetof(MCONFDATA, other_51) == 51);
static_assert(offsetof(MCONFDATA, conf_flags) == 53);
static_assert(offsetof(MCONFDATA, reserved) == 63);

// MWORK\Mcccc.HDR: one header per message, in the order posted.
struct MHDRDATA {
    char from_name[61] = {};
    char to_name[61] = {};
    char subject[142] = {};
    char posted_at[15] = {};  // MM/DD/YY HH:MM
    uint8_t other_279[16] = {};
    le32 text_offset;
    le32 text_length;
    le32 message_number;
    uint8_t other_307[4] = {};
    le32 from_hash;
    le32 to_hash;
    uint8_t msg_flags[kFlagSetSize] = {};  // bits 0-7 in use, 8-79 reserved
    uint8_t reserved[695] = {};
};
static_assert(sizeof(MHDRDATA) == 1024);
static_assert(offsetof(MHDRDATA, to_name) == 61);
static_assert(offsetof(MHDRDATA, subject) == 122);
static_assert(offsetof(MHDRDATA, posted_at) == 264);
static_assert(offsetof(MHDRDATA, other_279) == 279);
static_assert(offsetof(MHDRDATA, text_offset) == 295);
static_assert(offsetof(MHDRDATA, text_length) == 299);
static_assert(offsetof(MHDRDATA, message_number) == 303);
static_assert(offsetof(MHDRDATA, other_307) == 307);
static_assert(offsetof(MHDRDATA, from_hash) == 311);
static_assert(offsetof(MHDRDATA, to_hash) == 315);
static_assert(offsetof(MHDRDATA, msg_flags) == 319);
static_assert(offsetof(MHDRDATA, reserved) == 329);

// Records of the files the door never interprets: opaque blocks of their size.
template <size_t Size>
struct OpaqueRecord {
    uint8_t bytes[Size] = {};
};
struct USERSSUPFILES : OpaqueRecord<1> {};
struct SYSDAT2DATA : OpaqueRecord<256> {};
struct NODEDATA : OpaqueRecord<4096> {};
struct NETWORKDATA : OpaqueRecord<256> {};
struct FAREADATA : OpaqueRecord<4096> {};
struct DOORSTMPDATA : OpaqueRecord<42> {};
struct WHOSONDATA : OpaqueRecord<4096> {};
struct EVENTSDATA : OpaqueRecord<256> {};
static_assert(sizeof(USERSSUPFILES) == 1);
static_assert(sizeof(SYSDAT2DATA) == 256);
static_assert(sizeof(NODEDATA) == 4096);
static_assert(sizeof(NETWORKDATA) == 256);
static_assert(sizeof(FAREADATA) == 4096);
static_assert(sizeof(DOORSTMPDATA) == 42);
static_assert(sizeof(WHOSONDATA) == 4096);
static_assert(sizeof(EVENTSDATA) == 256);
