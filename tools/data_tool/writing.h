// How new and adduser write a tree: every write through the data layer's
// locked transfer, noted for undo first, and refused (the command undone)
// when it fails.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bbsdata/files.h"
#include "pc/dos_files.h"
#include "pc/shown_text.h"
#include "pc/text.h"
#include "tools/data_tool/tree.h"

namespace data_tool {

template <size_t N>
void set_text(char (&field)[N], const std::string& text) {
    pc::copy_text(field, text.c_str());
}

// Writes `count` records from record `first` on.
template <typename T>
void write_records(DATAFILE<T>& file, int32_t first, const T* records, uint16_t count) {
    const std::string shown = pc::shown_text(with_host_paths(file.file_name));
    char host[kHostPathSize];
    if (!host_path_of(file.file_name, host)) refuse("the path of %s is too long", shown.c_str());
    const int64_t offset = int64_t{first - 1} * int64_t{sizeof(T)};
    const size_t length = sizeof(T) * count;
    if (offset < 0 || offset + static_cast<int64_t>(length) > INT32_MAX)
        refuse("%s would pass 2 GiB", shown.c_str());
    if (!tree_undo.before_write(host, shown, offset, length)) {
        refuse("cannot read %s, so a write to it could not be undone", shown.c_str());
    }
    errno = 0;
    if (file.is_open == 0 ||
        pc::dos_fseek(file.stream, static_cast<int32_t>(offset), SEEK_SET) != 0 ||
        locked_fwrite(records, static_cast<uint16_t>(sizeof(T)), count, file.stream) != count) {
        refuse("cannot write %s: %s", shown.c_str(),
               errno != 0 ? std::strerror(errno) : "not locked");
    }
}

template <typename T>
void write_record(DATAFILE<T>& file, int32_t n) {
    write_records(file, n, &file.record, 1);
}

}  // namespace data_tool
