// The system record, record 1 of SYSDAT1.DAT: loaded at start-up into the
// SYSDAT1_DAT object's buffer and kept there for the run.
#pragma once

#include "bbsdata/records.h"

// The system record TriBBS starts a board with (the sysop tool writes it).
void set_default_system_record(SYSDAT1DATA& record);

// Reads record 1 into sysdat1_dat.record. A SYSDAT1.DAT shorter than one
// record ends the run with "Possibly Corrupted Data File: %s".
void load_system_record();

// Reads the record afresh, counts one posted message (wrapping at 16 bits),
// clears its reserved parts and writes it back, all under the update lock of
// SYSDAT1.DAT (nodes posting into other conferences count at the same time).
// A lock not granted within its minute is reported on the console and the
// count is not made.
void count_system_message();

// The reserved parts every writer clears: system_flags from bit 19 on and
// bytes 1471-4095.
void clear_system_reserved(SYSDAT1DATA& record);
