// The tree's include rules: each folder's INCLUDE_RULES file says which
// folders its files may include headers from and which files may include
// the host's system headers (POSIX, ncurses). The nearest rules file governs
// a folder that has none of its own. Lines (# starts a comment):
//
//   ignore FOLDER...            subfolders that are not checked (build trees)
//   WHO include FOLDER...       WHO may include headers of these folders
//   WHO host                    WHO may include host headers
//
// WHO is "all", "tests" (files named *_test.cpp) or a file name in the
// folder. A file may always include headers of its own folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace checks {

inline constexpr const char* kRulesFileName = "INCLUDE_RULES";

struct Violation {
    std::string file;  // relative to the checked root
    int line = 0;      // 0 for a problem of the file as a whole
    std::string problem;
    friend bool operator==(const Violation&, const Violation&) = default;
};

// True for a system header of the host rather than of the C++ library: the
// POSIX and Linux headers and the curses ones.
[[nodiscard]] bool is_host_header(const std::string& name);

// Every broken rule in the tree under `root`, in file order.
[[nodiscard]] std::vector<Violation> check_include_rules(const std::filesystem::path& root);

}  // namespace checks
