// Fuzzes find_user over arbitrary contents of USERS.IDX and ALIAS.IDX: names
// without terminators, the byte FFh, partial records, probe chains running
// into the end of the file, user numbers of any size.
//
// Input: one byte n, then n bytes of the name looked for, then two bytes
// (little-endian) giving how many of the remaining bytes are USERS.IDX; the
// rest is ALIAS.IDX. Both are real host files on drive C (a scratch folder),
// opened through the data layer as the door opens them.
//
// Each run checks that the look-up ends (libFuzzer's time-out), that the
// result is -1 or a 16-bit record number, that a found entry's name really
// is the name without regard to case, and that no fatal data-file error is
// raised (a slot past the end of a file counts as empty, so none may be).
// ASan and UBSan catch any access out of bounds on the way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "fuzz/scratch_drive.h"

namespace {

void fatal_error_is_a_bug(const char*, ...) {
    __builtin_trap();
}

// Drive C in memory where the host has it: every input writes both files
// anew, and on a disk file system rewriting a file flushes it on close.
fuzz_support::ScratchDrive* drive = nullptr;

bool matches(const USERSINDEX& entry, const char* name) {
    for (size_t i = 0; i < sizeof entry.index_name; ++i) {
        const auto upper = [](char c) {
            return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        };
        if (upper(entry.index_name[i]) != upper(name[i])) return false;
        if (name[i] == '\0') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    drive = &fuzz_support::boot_on_scratch_drive("find-user-fuzz");
    data_reset();
    data_error_hook = fatal_error_is_a_bug;
    share_installed = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t name_length = data[0];
    if (size < 1 + name_length + 2) return 0;
    char name[256] = {};
    std::memcpy(name, data + 1, name_length);  // may hold NULs: the name ends at the first
    const uint8_t* rest = data + 1 + name_length;
    size_t rest_size = size - 1 - name_length;
    const size_t users_size = std::min<size_t>(rest[0] | (rest[1] << 8), rest_size - 2);
    rest += 2;
    rest_size -= 2;
    const auto* bytes = reinterpret_cast<const char*>(rest);
    fuzz_support::write_drive_file(*drive, "USERS.IDX", std::string_view(bytes, users_size));
    fuzz_support::write_drive_file(*drive, "ALIAS.IDX",
                                   std::string_view(bytes + users_size, rest_size - users_size));

    users_idx.open("C:\\USERS.IDX");
    alias_idx.open("C:\\ALIAS.IDX");
    const int32_t user = find_user(name);
    if (user != -1) {
        if (user < 0 || user > 0xFFFF) __builtin_trap();
        const USERS_IDX& index = matches(users_idx.record, name) ? users_idx : alias_idx;
        if (!matches(index.record, name)) __builtin_trap();
        if (static_cast<int32_t>(index.record.user_number & 0xFFFF) != user) __builtin_trap();
    }
    users_idx.close();
    alias_idx.close();
    return 0;
}
