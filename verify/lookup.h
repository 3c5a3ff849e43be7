// Finding the caller's user record: the drop file's name, normalised as the
// TriBBS name indexes expect, looked up in USERS.IDX and then ALIAS.IDX.
#pragma once

#include <cstdint>

// The caller's record number in MWORK\USERS.DAT (from 1), -1 until found.
// Index entries carry 16 bits of it, so it runs up to 65535.
extern int32_t caller_record;

// Sets caller_record; a caller in neither index is reported through
// config_problem.
void lookup_caller();
