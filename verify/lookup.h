// Finding the caller's user record: the drop file's name, normalised as the
// TriBBS name indexes expect, looked up in USERS.IDX and then ALIAS.IDX.
#pragma once

#include <cstddef>
#include <cstdint>

// The caller's record number in MWORK\USERS.DAT (from 1), -1 until found.
// Index entries carry 16 bits of it, so it runs up to 65535.
extern int32_t caller_record;

// The drop file's name as the look-up takes it (trimmed, words capitalised)
// into `name`, at most size - 1 characters.
void caller_lookup_name(char* name, size_t size);

// Sets caller_record; a caller in neither index is reported through
// config_problem.
void lookup_caller();
