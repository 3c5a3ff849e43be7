#include "pc/dos_path.h"

#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pc/dos_files.h"
#include "pc/file_host.h"
#include "pc/machine.h"
#include "pc/text.h"

namespace pc {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

std::string upper_text(std::string text) {
    for (char& c : text) c = ascii_upper(c);
    return text;
}

// What the run has learnt of the host's folders: entries that a folder scan
// found or that the door found or made by their exact name, by host folder,
// then by upper-case name (all the entries of that name, in byte order).
// Only what was there: a name missing here may have come since, so a miss is
// always looked up afresh.
using KnownEntries = std::unordered_map<std::string, std::set<std::string>>;
struct KnownFolder {
    KnownEntries entries;
    bool scanned = false;  // entries holds every entry the folder had
};
std::unordered_map<std::string, KnownFolder>& known_folders() {
    static auto* folders = new std::unordered_map<std::string, KnownFolder>;
    return *folders;
}

// The entry of a folder that is `name` without regard to case, as the rule
// picks it: the exact name when it is there, else (among all the folder's
// entries) the first match in byte order. Empty when the folder's entries
// do not tell.
std::string pick_entry(const KnownFolder& folder, const std::string& name) {
    const auto found = folder.entries.find(upper_text(name));
    if (found == folder.entries.end()) return {};
    if (found->second.count(name) != 0) return name;
    return folder.scanned ? *found->second.begin() : std::string();
}

void remember_entry(const std::string& folder, const std::string& entry) {
    known_folders()[folder].entries[upper_text(entry)].insert(entry);
}

// Reads the folder and remembers every entry of it, in place of what was
// remembered of it before. False when it cannot be read.
bool scan_folder(const std::string& folder) {
    KnownEntries entries;
    if (!host().files().list_folder(folder.empty() ? "/" : folder.c_str(), [&](const char* entry) {
            entries[upper_text(entry)].insert(entry);
        })) {
        return false;
    }
    known_folders()[folder] = KnownFolder{std::move(entries), true};
    return true;
}

// The entry of `folder` that is `name` without regard to case, looked up on
// the host: the exact name when it exists, else the first match in byte
// order (so the choice does not depend on the directory's order), else
// `name` itself. The run knows the entry afterwards. `folder_seen`: whether
// the host showed the folder to be there.
std::string find_component(const std::string& folder, const std::string& name, bool& folder_seen) {
    const std::string exact = folder + "/" + name;
    folder_seen = host().files().path_kind(exact.c_str()) != HostPathKind::none;
    if (folder_seen) {
        remember_entry(folder, name);
        return name;
    }
    folder_seen = scan_folder(folder);
    const std::string entry = folder_seen ? pick_entry(known_folders()[folder], name) : "";
    return entry.empty() ? name : entry;
}

enum class ComponentRule {
    as_written,   // each component kept as written: no host call
    known_first,  // what the run knows of a folder, else find_component
    on_the_host,  // find_component
};

struct Walk {
    std::string path;
    // The host has shown every component that the run's knowledge gave to
    // be there (or none was so given).
    bool seen = true;
};

// The host path of `rest`, component by component, under `base` by `rule`.
// ".." goes back one level but never above `base`.
Walk walk_components(const std::string& base, const char* rest, ComponentRule rule) {
    Walk walk{base};
    std::string& path = walk.path;
    std::vector<size_t> component_starts;
    while (*rest != '\0') {
        while (is_separator(*rest)) ++rest;
        const char* end = rest;
        while (*end != '\0' && !is_separator(*end)) ++end;
        const std::string name(rest, end);
        rest = end;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!component_starts.empty()) {
                path.resize(component_starts.back());
                component_starts.pop_back();
            }
            continue;
        }
        component_starts.push_back(path.size());
        if (rule == ComponentRule::as_written) {
            path += "/" + name;
            continue;
        }
        if (rule == ComponentRule::known_first) {
            const auto folder = known_folders().find(path);
            const std::string entry =
                folder == known_folders().end() ? "" : pick_entry(folder->second, name);
            if (!entry.empty()) {
                path += "/" + entry;
                walk.seen = false;
                continue;
            }
        }
        bool folder_seen = false;
        const std::string entry = find_component(path, name, folder_seen);
        if (folder_seen) walk.seen = true;
        path += "/" + entry;
    }
    if (path.empty()) path = "/";
    return walk;
}

}  // namespace

std::string dos_drive_folder(char letter) {
    const std::string& folder = machine_config().host.drives[letter - 'A'];
    std::string root = folder.empty() ? "/" : folder;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

PathMapping map_dos_path(const char* dos_path, char* host_path, size_t size, NameLookup lookup) {
    if (size > 0) host_path[0] = '\0';
    const char* rest = dos_path;
    std::string base;
    if (rest[0] != '\0' && rest[1] == ':') {
        const char letter = ascii_upper(rest[0]);
        if (letter < 'A' || letter > 'Z') return PathMapping::bad_drive;
        base = dos_drive_folder(letter);
        rest += 2;
    } else if (rest[0] == '/') {
        base = "";  // a host path, from the host's root folder
    } else if (rest[0] == '\\') {
        base = dos_drive_folder('C');
    } else {
        base = ".";
    }

    std::string path;
    if (lookup == NameLookup::as_written) {
        path = walk_components(base, rest, ComponentRule::as_written).path;
    } else if (base == ".") {
        // The current folder can change: what the run learnt does not hold.
        path = walk_components(base, rest, ComponentRule::on_the_host).path;
    } else {
        // What the run knows, while the host still shows it; else every
        // component looked up on the host afresh.
        Walk walk = walk_components(base, rest, ComponentRule::known_first);
        if (!walk.seen && host().files().path_kind(walk.path.c_str()) == HostPathKind::none)
            walk = walk_components(base, rest, ComponentRule::on_the_host);
        path = walk.path;
    }

    if (path.size() + 1 > size) return PathMapping::too_long;
    std::memcpy(host_path, path.c_str(), path.size() + 1);
    return PathMapping::ok;
}

void remember_host_file(const char* host_path) {
    const char* slash = std::strrchr(host_path, '/');
    if (slash == nullptr || slash[1] == '\0') return;
    remember_entry(std::string(host_path, static_cast<size_t>(slash - host_path)), slash + 1);
}

void forget_host_folders() {
    known_folders().clear();
}

}  // namespace pc
