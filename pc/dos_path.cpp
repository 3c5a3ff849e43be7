#include "pc/dos_path.h"

#include <cstring>
#include <string>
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

// The entry of `folder` that is `name` without regard to case: the exact
// name when it exists, else the first match in byte order (so the choice does
// not depend on the directory's order), else `name` itself.
std::string find_component(const std::string& folder, const std::string& name) {
    FileHost& files = host().files();
    const std::string exact = folder + "/" + name;
    if (files.path_kind(exact.c_str()) != HostPathKind::none) return name;

    std::string best;
    (void)files.list_folder(folder.empty() ? "/" : folder.c_str(), [&](const char* entry) {
        if (!same_text_ignoring_case(entry, name.c_str())) return;
        if (best.empty() || std::strcmp(entry, best.c_str()) < 0) best = entry;
    });
    return best.empty() ? name : best;
}

}  // namespace

std::string dos_drive_folder(char letter) {
    const std::string& folder = machine_config().host.drives[letter - 'A'];
    std::string root = folder.empty() ? "/" : folder;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

PathMapping map_dos_path(const char* dos_path, char* host_path, size_t size) {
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

    // Components are resolved one by one against what exists; ".." goes back
    // one level but never above the drive's folder.
    std::string path = base;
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
        path += "/" + find_component(path, name);
    }
    if (path.empty()) path = "/";

    if (path.size() + 1 > size) return PathMapping::too_long;
    std::memcpy(host_path, path.c_str(), path.size() + 1);
    return PathMapping::ok;
}

}  // namespace pc
