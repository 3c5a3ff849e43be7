// The tree a doorward-data command works on, reached as a DOS drive of its
// own (Z:), so its path length never matters to the 80-character data-file
// paths; messages show the folder as the user gave it instead. A command
// that is refused says why, puts back what it had written and exits 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/tree_undo.h"

namespace data_tool {

inline constexpr size_t kHostPathSize = 4096;

extern std::string tree_dir;  // DIR as the user gave it
extern TreeUndo tree_undo;    // what the running command has written so far

// Every file the door opens; the data layer would create a missing one.
inline constexpr const char* kTreeFiles[] = {
    "SYSDAT1.DAT",      "MWORK\\MCONF.DAT", "MWORK\\FAREA.DAT", "MWORK\\USERS.DAT",
    "MWORK\\USERS.SPM", "MWORK\\USERS.SPF", "MWORK\\USERS.IDX", "MWORK\\ALIAS.IDX"};

// Says why, puts back whatever the command had written, and exits 1. Every
// text from outside reaches it through shown_text.
[[noreturn]] void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The data layer's fatal errors, as the tool's own.
void report_data_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The host file a DOS path names.
[[nodiscard]] bool host_path_of(const char* dos_path, char (&host)[kHostPathSize]);

// A file of the tree by the host path the user gave, in the letter case
// found on the host: DIR/MWORK/USERS.DAT.
[[nodiscard]] std::string tree_file(std::string_view relative);

// A data-layer message with the tree's drive shown as the user's folder.
[[nodiscard]] std::string with_host_paths(std::string_view message);

// Makes `dir` the tree's drive and the data layer's BBS folder.
void attach_tree(const std::string& dir);

// The DOS path of a file of the tree, and the host path it maps to.
[[nodiscard]] std::string dos_tree_path(const char* relative);
[[nodiscard]] std::string host_tree_path(const char* relative);

// 0 when `relative` is there and allows `access` (DOS access mode: 0
// existence, 2 writing, 4 reading), else the host's reason.
[[nodiscard]] int tree_file_access(const char* relative, int access);
[[nodiscard]] bool tree_file_exists(const char* relative);

// An existing tree: refused unless every file the door opens is there, and
// may be read (and, `for_writing`, written).
void require_tree(const std::string& dir, bool for_writing);

// The record the door finds for `given` (trimmed, its words capitalised as
// the door normalises the caller's name, into `name`), or refused.
[[nodiscard]] int32_t require_user(const std::string& given, std::string& name);

// The tree opened as the door opens it, but only for reading: nothing is
// created or written, and a file that cannot be opened is refused at once.
void open_tree_for_reading(const std::string& dir);

}  // namespace data_tool
