// Posting into a message conference: the text appended to MWORK\Mcccc.TXT,
// the next message number from MWORK\MCONF.DAT, the header appended to
// MWORK\Mcccc.HDR, and the counters of sender, recipient and system.
#pragma once

#include <cstdint>

#include "bbsdata/records.h"
#include "pc/dos_files.h"

// The two things posting takes from the layer above, which sets these hooks
// at start-up: the configured conference ("CONF="; 0 when unset), and the
// configuration-problem report (the console when unset).
extern int16_t (*post_conference_hook)();
using ConfigProblemHook = void (*)(const char* format, ...);
extern ConfigProblemHook config_problem_hook;

// Posts `length` bytes of `text` (stored unchanged) from `sender` to
// `recipient` into the configured conference. An invalid conference is
// reported through config_problem_hook and nothing is written; a text that
// cannot be stored, or a post lock not granted, is reported on the console
// and nothing else is changed. The whole post holds the update lock of the
// conference's Mcccc.TXT, so posts into one conference from several nodes
// follow each other (unserialised, two could take the same text offset).
// The writes go text, header, conference record, counters, so a post
// stopped between any two (a node killed) leaves no header without its
// text and no count ahead of the headers; the next post numbers past both
// high_message and the last header, and writes that number back.
// Returns the number of the message stored, 0 when none was.
int32_t post_message(const char* text, uint16_t length, const char* recipient, const char* sender,
                     const char* subject);

// MWORK\Mcccc.<extension> of `conference` under bbs_dir, opened "r+b" or
// created; ends the run with "Unable to open: %s" (null if that returns).
[[nodiscard]] pc::DosFile* open_message_text(int conference, const char* extension);

// Counts the message for the sender (messages_posted) and the recipient
// (to_user_count of conference `conference`); a name in neither index, or a
// record the files do not hold, is skipped. The sender's count is changed
// under the update lock of USERS.DAT (the sender may post into another
// conference on another node at once); the recipient's record belongs to
// this conference alone, which the caller's post lock already holds.
void count_message(const char* sender, const char* recipient, int conference);

// Before a conference record is written: conf_flags from bit 8 on and bytes
// 63-1023 cleared. Likewise a header: msg_flags from bit 8, bytes 329-1023.
void clear_conference_reserved(MCONFDATA& record);
void clear_header_reserved(MHDRDATA& record);
