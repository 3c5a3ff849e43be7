// Users: the record number of a name through the hashed indexes USERS.IDX
// (full names) and ALIAS.IDX (aliases), and the normalising of names that
// callers apply before a look-up.
#pragma once

#include <cstdint>

#include "bbsdata/files.h"

// Each index file is a hash table of this many slots, slot s being record s.
inline constexpr int32_t kIndexSlots = 65521;

// A probe reads the index a block of slots at a time, under one lock of the
// block's bytes (so a node writing any slot of it waits for the read): first
// the home slot and the few after it, then blocks of just under 64 KiB.
inline constexpr int32_t kFirstIndexBlockSlots = 16;
inline constexpr int32_t kIndexBlockSlots = 1008;  // 65,520 bytes

// Letters a-z count as A-Z; the byte FFh counts as -1, so a name holding it
// can hash below 0. Otherwise 0 ... 65520.
[[nodiscard]] int32_t name_hash(const char* name);

// Where a name's probe sequence starts (name_hash + 1, brought into
// 1 ... 65521 for a negative hash) and how it goes on (linear, 65521 wraps to 1).
[[nodiscard]] int32_t home_slot(const char* name);
[[nodiscard]] int32_t next_slot(int32_t slot);

// Letters compared without regard to case, all other bytes exactly; the
// index side is bounded by its 61-byte field.
[[nodiscard]] bool index_name_matches(const USERSINDEX& entry, const char* name);

// The slot holding `name` in `index`, 0 when absent. Stops at an empty slot,
// at a slot beyond the end of the file, or after one pass over every slot.
// The entry found stays in index.record (an empty record when absent).
[[nodiscard]] int32_t find_name(USERS_IDX& index, const char* name);
// find_name that also tells where the name would go: the empty slot (or the
// slot past the end of the file) the probe stopped at, 0 when it met none.
[[nodiscard]] int32_t probe_index(USERS_IDX& index, const char* name, int32_t* free_slot);

// The user's record number (the low 16 bits of the entry's user number),
// looked for in USERS.IDX first, then ALIAS.IDX; -1 when in neither.
[[nodiscard]] int32_t find_user(const char* name);

// In place: the first character of each space-separated word upper case, the
// rest lower case (letters a-z and A-Z only).
char* capitalize_words(char* text);

// Before a user record is written: user_flags from bit 10 on and bytes
// 468-1023 cleared.
void clear_user_reserved(USERSDATA& record);
// Before a USERS.SPM record is written: spm_flags from bit 2 on.
void clear_spm_reserved(USERSSUPMESSAGES& record);
