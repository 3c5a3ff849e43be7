// DOS paths on the host's file tree: a drive letter names a host folder
// (the machine's drive map, HostSettings::drives; default the root), backslashes and
// slashes both separate components, and each component is found without
// regard to case, so C:\TRIBBS\MWORK\USERS.DAT finds /tribbs/mwork/users.dat.
#pragma once

#include <cstddef>
#include <string>

namespace pc {

enum class PathMapping {
    ok,
    too_long,   // the host path does not fit the buffer
    bad_drive,  // a drive letter outside A-Z
};

// The host folder of drive `letter` (A-Z) in the machine's drive map, else
// the root. Without a trailing slash, so the root is the empty text.
[[nodiscard]] std::string dos_drive_folder(char letter);

enum class NameLookup {
    any_case,    // each component found without regard to case
    as_written,  // each component kept as written: no host call
};

// Maps `dos_path` into `host_path` (at most size - 1 characters). The first
// characters tell what a path is: a drive letter and a colon (C:\DOORS), a
// path on that drive; a leading backslash (\DOORS), a path from the root of
// drive C, the current drive; a leading slash (/srv/bbs), a host path from
// the host's root folder, whatever folder drive C is; anything else, a path
// relative to the host's current folder. A component that no entry matches
// (a file about to be created) is kept as written. On failure `host_path`
// holds an empty text.
// Folders are read only where needed, once for the run: what a reading
// found (and what remember_host_file adds) is used again while the path it
// gives exists, and looked up afresh once it does not.
[[nodiscard]] PathMapping map_dos_path(const char* dos_path, char* host_path, size_t size,
                                       NameLookup lookup = NameLookup::any_case);

// A file the door made at `host_path` (as map_dos_path gave it): later
// look-ups of its name in any case find it without reading its folder.
void remember_host_file(const char* host_path);
// Forgets what the run learnt of the host's folders (at boot).
void forget_host_folders();

}  // namespace pc
