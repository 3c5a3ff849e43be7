/*
 * Fills in a default system record, loads the stored one and counts posted messages in it. Loading
 * and counting share the buffer sysdat1_dat.record, so a count also replaces what the run held
 * there with what is on disk. Both open the file, check its size before reading and close it
 * again, but only the count takes the update lock. Setting defaults touches only the record passed
 * in and writes no file.
 */
#include "bbsdata/system.h"

#include <cstring>

#include "bbsdata/files.h"
#include "pc/text.h"

namespace {

constexpr int kFirstReservedSystemFlag = 19;

}  // namespace

void set_default_system_record(SYSDAT1DATA& record) {
    // Emptied first, so each field not set below is zero whatever the caller's record held.
    record = SYSDAT1DATA{};
    pc::copy_text(record.board_name, "Unnamed BBS");
    pc::copy_text(record.sysop, "Joe Sysop");
    pc::copy_text(record.archive_type, "ZIP");
    pc::copy_text(record.scan_command, "SCAN.EXE %F /ALL /NOMEM");
    static constexpr const char* kArchivers[14] = {
        "PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F", "ARJ.EXE a %F",        "ARJ.EXE e %F",
        "LHA.EXE a /m %F",     "LHA.EXE e %F",      "PAK.EXE a /c %F",     "PAK.EXE e %F",
        "PAK.EXE a %F",        "PAK.EXE e %F",      "PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F",
        "RAR.EXE a %F",        "RAR.EXE e %F",
    };
    for (int i = 0; i < 14; ++i) pc::copy_text(record.archiver_commands[i], kArchivers[i]);
    pc::copy_text(record.system_date, "01/01/90");
    record.other_1437 = 60;
    record.other_1439 = 5;
    record.other_1441 = 60;
    record.upper_level = 100;
    record.lower_level = 10;
    record.other_1447 = 60;
    record.other_1449 = 1;
    record.system_flags[0] = 0x01 | 0x08 | 0x10;  // bits 0, 3 and 4
}

void clear_system_reserved(SYSDAT1DATA& record) {
    // Flags 0 to 18 keep their values.
    clear_bits_from(record.system_flags, kFirstReservedSystemFlag, kFlagSetSize);
    std::memset(record.reserved, 0, sizeof record.reserved);
}

void load_system_record() {
    sysdat1_dat.open_file();
    sysdat1_dat.check_size(1);
    sysdat1_dat.read_record(1);
    sysdat1_dat.close();
}

void count_system_message() {
    sysdat1_dat.open_file();
    sysdat1_dat.check_size(1);
    {
        const UpdateLock lock(sysdat1_dat.file_name);
        if (lock.held()) {
            SYSDAT1DATA& record = sysdat1_dat.record;
            // The read must come after the lock: two nodes that both read 41 would both write 42,
            // and one message would be lost.
            const bool read = sysdat1_dat.try_read_record(1);
            if (read) {
                record.system_messages = static_cast<uint16_t>(record.system_messages + 1);
                clear_system_reserved(record);
            }
            // A failed read skips the write, so an old buffer never goes over the record on disk.
            if (!read || !sysdat1_dat.try_write_record(1)) {
                report_transfer_skipped(sysdat1_dat.file_name,
                                        "the message was not counted in the system record");
            }
        } else {
            lock.report_busy("the message was not counted in the system record");
        }
    }
    sysdat1_dat.close();
}
