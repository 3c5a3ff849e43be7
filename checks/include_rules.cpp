/*
 * Checks the #include lines of a source tree against the rules files in its folders.
 * check_include_rules first walks the tree: read_rules turns a folder's rules file into a Rules
 * and adds to the shared set of ignored folders, while source paths are collected for later. A
 * second pass climbs from a source file to the nearest Rules, and check_file tests its includes as
 * plain text lines, without preprocessing. Both passes append to one list, so faults in rules
 * files come before those in sources.
 */
#include "checks/include_rules.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

namespace checks {
namespace fs = std::filesystem;
namespace {

// Matched as prefixes, so the closing slash matters: "net/" takes in "net/if.h" but not
// "network.h".
constexpr std::array<std::string_view, 6> kHostHeaderFolders = {"sys/",  "asm/", "linux/",
                                                                "arpa/", "net/", "netinet/"};
// The host's libraries count as the host: liboath and libqrencode too.
constexpr std::array<std::string_view, 26> kHostHeaders = {
    "unistd.h",          "fcntl.h",    "termios.h",   "poll.h",
    "dirent.h",          "langinfo.h", "signal.h",    "pthread.h",
    "spawn.h",           "pwd.h",      "grp.h",       "dlfcn.h",
    "sched.h",           "pty.h",      "utmp.h",      "glob.h",
    "fnmatch.h",         "wordexp.h",  "curses.h",    "ncurses.h",
    "ncursesw/curses.h", "term.h",     "semaphore.h", "syslog.h",
    "liboath/oath.h",    "qrencode.h",
};

bool is_source(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc";
}

bool is_test(const std::string& name) {
    constexpr std::string_view kSuffix = "_test.cpp";
    // The strict size test keeps the subtraction from wrapping, and means a file named just
    // "_test.cpp" is no test.
    return name.size() > kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::string tree_path(const fs::path& path, const fs::path& root) {
    // Works on the text of the paths alone, so both must have the same absolute form. With root
    // /src, /src/pc/a.h becomes "pc/a.h", and root itself becomes ".".
    return path.lexically_relative(root).generic_string();
}

// One folder's rules file.
struct Rules {
    std::string file;                                       // the rules file, relative to the root
    std::map<std::string, std::set<std::string>> includes;  // who -> folders
    std::set<std::string> host;                             // who may use host headers

    [[nodiscard]] bool may_include(const std::string& who, bool test,
                                   const std::string& folder) const {
        // Grants only add up; no rule takes one away. Folders must match whole, so a grant for
        // "pc" does not cover "pc/sub".
        for (const std::string& w : {std::string("all"), test ? std::string("tests") : "", who}) {
            const auto it = includes.find(w);
            if (it != includes.end() && it->second.contains(folder)) return true;
        }
        return false;
    }
    [[nodiscard]] bool may_use_host(const std::string& who, bool test) const {
        return host.contains("all") || (test && host.contains("tests")) || host.contains(who);
    }
};

std::vector<std::string> words_of(const std::string& line) {
    // Without a '#', find returns npos and substr keeps the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Reads `folder`'s rules file; what cannot be read as a rule is a violation.
Rules read_rules(const fs::path& folder, const fs::path& root, std::set<fs::path>& ignored,
                 std::vector<Violation>& violations) {
    Rules rules;
    rules.file = tree_path(folder / kRulesFileName, root);
    std::ifstream in(folder / kRulesFileName);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> words = words_of(line);
        if (words.empty()) continue;
        // Tested first, so a line that starts with "ignore" and names something is never read as a
        // rule about a file.
        if (words[0] == "ignore" && words.size() > 1) {
            for (size_t i = 1; i < words.size(); ++i) ignored.insert(folder / words[i]);
        } else if (words.size() > 2 && words[1] == "include") {
            // "a.cpp include pc console" adds pc and console to the set of a.cpp; a later line for
            // the same file adds to it.
            rules.includes[words[0]].insert(words.begin() + 2, words.end());
        } else if (words.size() == 2 && words[1] == "host") {
            rules.host.insert(words[0]);
        } else {
            violations.push_back({rules.file, number, "not a rule: " + line});
            continue;
        }
        const std::string& who = words[0];
        // The rule stays in force even when its file is missing; the violation is only reported
        // beside it.
        if (who != "ignore" && who != "all" && who != "tests" && !fs::exists(folder / who)) {
            violations.push_back({rules.file, number, "a rule for a missing file: " + who});
        }
    }
    return rules;
}

// Group 1 is the opening delimiter, which tells host from tree includes, and group 2 the path.
// Anchored at the line start, so an include behind // does not match, while one in an inactive #if
// branch does.
const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");

void check_file(const fs::path& path, const fs::path& root, const Rules& rules,
                std::vector<Violation>& violations) {
    const std::string file = tree_path(path, root);
    // Rules are looked up by bare name, so one for a.cpp also applies to an a.cpp in a subfolder
    // governed by the same rules file.
    const std::string name = path.filename().string();
    const std::string own_folder = tree_path(path.parent_path(), root);
    const bool test = is_test(name);
    const std::string where = " (" + rules.file + ")";
    bool uses_host = false;

    std::ifstream in(path);
    std::string line;
    std::smatch match;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!std::regex_search(line, match, kInclude)) continue;
        const std::string header = match[2];
        if (match[1] == "<") {
            // Other angle includes, such as <vector>, need no rule.
            if (!is_host_header(header)) continue;
            uses_host = true;
            if (!rules.may_use_host(name, test)) {
                violations.push_back({file, number,
                                      "includes <" + header +
                                          ">: a host header outside the host "
                                          "library" +
                                          where});
            }
            continue;
        }
        // "pc/sub/a.h" gives folder "pc/sub", which is compared with paths relative to the root; a
        // header without a slash counts as the file's own folder.
        const size_t slash = header.rfind('/');
        const std::string folder =
            slash == std::string::npos ? own_folder : header.substr(0, slash);
        if (folder != own_folder && !rules.may_include(name, test, folder)) {
            violations.push_back(
                {file, number,
                 "includes \"" + header + "\": folder " + folder + " is not allowed here" + where});
        }
    }
    // A file named as an exception that no longer needs it.
    if (!uses_host && rules.host.contains(name)) {
        violations.push_back({file, 0, "includes no host header; drop its host rule" + where});
    }
}

}  // namespace

bool is_host_header(const std::string& name) {
    for (const std::string_view folder : kHostHeaderFolders) {
        if (name.starts_with(folder)) return true;
    }
    return std::find(kHostHeaders.begin(), kHostHeaders.end(), name) != kHostHeaders.end();
}

std::vector<Violation> check_include_rules(const fs::path& root_in) {
    const fs::path root = fs::absolute(root_in).lexically_normal();
    std::vector<Violation> violations;
    std::set<fs::path> ignored;
    std::map<fs::path, Rules> rules_of_folder;
    auto note_folder = [&](const fs::path& folder) {
        if (fs::exists(folder / kRulesFileName)) {
            rules_of_folder[folder] = read_rules(folder, root, ignored, violations);
        }
    };
    // The recursive iterator does not yield root itself, so its rules are read here, before the
    // walk needs its ignore lines.
    note_folder(root);

    std::vector<fs::path> sources;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path path = it->path().lexically_normal();
        if (it->is_directory()) {
            if (path.filename().string().starts_with(".") || ignored.contains(path)) {
                // Skips the whole subtree, rules files included.
                it.disable_recursion_pending();
            } else {
                // A folder comes up before its contents, so its ignore lines are known by the time
                // its subfolders are reached.
                note_folder(path);
            }
        } else if (it->is_regular_file() && is_source(path)) {
            sources.push_back(path);
        }
    }
    // Directory iteration order is unspecified; sorting keeps the report stable between runs.
    std::sort(sources.begin(), sources.end());

    for (const fs::path& path : sources) {
        const Rules* rules = nullptr;
        for (fs::path folder = path.parent_path();; folder = folder.parent_path()) {
            const auto it = rules_of_folder.find(folder);
            if (it != rules_of_folder.end()) {
                rules = &it->second;
                break;
            }
            // The second test ends the climb at the filesystem root, whose parent_path is itself.
            if (folder == root || !folder.has_relative_path()) break;
        }
        if (rules == nullptr) {
            violations.push_back({tree_path(path, root), 0,
                                  std::string("no ") + kRulesFileName + " in its folder or above"});
            continue;
        }
        check_file(path, root, *rules, violations);
    }
    return violations;
}

}  // namespace checks
