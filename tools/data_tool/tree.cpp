/*
 * Connects a command to the folder it was given and turns failures into refusals.
 * open_tree_for_reading goes through require_tree, which attaches the folder as a drive and checks
 * its files before the data layer opens them; require_user needs them open. attach_tree sets
 * tree_dir and tree_root, from which messages get back the path as the user typed it. Failures end
 * in refuse, which does not return, and the data layer's own come there through report_data_error.
 */
#include "tools/data_tool/tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bbsdata/data_layer.h"
#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "pc/dos_files.h"
#include "pc/dos_path.h"
#include "pc/machine.h"
#include "pc/shown_text.h"
#include "pc/text.h"
#include "tools/data_tool/commands.h"

namespace data_tool {

std::string tree_dir;
TreeUndo tree_undo;

namespace {

namespace fs = std::filesystem;

constexpr char kTreeDrive = 'Z';
constexpr const char* kTreeRoot = "Z:";
constexpr std::string_view kTreePrefix = "Z:\\";

// Kept without a trailing slash, so what follows it in a host path starts with '/'. It is empty
// before attach_tree, and also when the tree is the host's root.
std::string tree_root;  // the host folder of the tree's drive

}  // namespace

void refuse(const char* format, ...) {
    std::fputs("doorward-data: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    if (!tree_undo.empty()) {
        // Whatever the streams still hold goes out now, before it is undone.
        close_bbs_files();
        std::fputs(tree_undo.undo() ? "doorward-data: every change undone; the tree is as it was\n"
                                    : "doorward-data: the tree could not be put back wholly\n",
                   stderr);
    }
    std::exit(kExitRefused);
}

void report_data_error(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    pc::vformat_text(message, sizeof message, format, args);
    va_end(args);
    // The drive is replaced before escaping, because the folder's own name may hold control bytes.
    // The finished text goes through "%s", so a '%' in it is not read as a format.
    refuse("%s", pc::shown_text(with_host_paths(message)).c_str());
}

bool host_path_of(const char* dos_path, char (&host)[kHostPathSize]) {
    return pc::map_dos_path(dos_path, host, sizeof host) == pc::PathMapping::ok;
}

std::string tree_file(std::string_view relative) {
    std::string path = tree_dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string dos = std::string(kTreePrefix) + std::string(relative);
    char host[kHostPathSize];
    // With DIR "t" in /w, the host path /w/t/MWORK/USERS.DAT loses the root /w/t and becomes
    // t/MWORK/USERS.DAT. Without a mapping the name is joined to DIR as it stands.
    if (!tree_root.empty() && host_path_of(dos.c_str(), host) &&
        std::string_view(host).substr(0, tree_root.size()) == tree_root) {
        return (path == "/" ? "" : path) + (host + tree_root.size());
    }
    if (path != "/") path += '/';
    for (const char c : relative) path += c == '\\' ? '/' : c;
    return path;
}

std::string with_host_paths(std::string_view message) {
    const size_t at = message.find(kTreePrefix);
    if (at == std::string_view::npos) return std::string(message);
    const std::string_view rest = message.substr(at + kTreePrefix.size());
    // The path is taken to end at the first space, or at the end of the message; one path a
    // message is replaced.
    const size_t end = std::min(rest.find(' '), rest.size());
    return std::string(message.substr(0, at)) + tree_file(rest.substr(0, end)) +
           std::string(rest.substr(end));
}

void attach_tree(const std::string& dir) {
    tree_dir = dir;
    std::error_code error;
    const fs::path absolute = fs::absolute(dir, error);
    if (error) refuse("%s: %s", pc::shown_text(dir).c_str(), error.message().c_str());
    pc::mutable_machine_config().host.set_drive(kTreeDrive, absolute.string());
    tree_root = absolute.string();
    while (!tree_root.empty() && tree_root.back() == '/') tree_root.pop_back();
    pc::copy_text(bbs_dir, kTreeRoot);
}

std::string dos_tree_path(const char* relative) {
    return std::string(kTreePrefix) + relative;
}

std::string host_tree_path(const char* relative) {
    char host[kHostPathSize];
    if (!host_path_of(dos_tree_path(relative).c_str(), host)) {
        refuse("the path of %s is too long", pc::shown_text(tree_file(relative)).c_str());
    }
    return host;
}

int tree_file_access(const char* relative, int access) {
    // Cleared first, so that a failure which sets no errno is told from an old value and reported
    // as ENOENT.
    errno = 0;
    if (pc::dos_access(dos_tree_path(relative).c_str(), access) == 0) return 0;
    return errno != 0 ? errno : ENOENT;
}

bool tree_file_exists(const char* relative) {
    return tree_file_access(relative, 0) == 0;
}

void require_tree(const std::string& dir, bool for_writing) {
    if (!fs::is_directory(dir)) refuse("%s is not a directory", pc::shown_text(dir).c_str());
    attach_tree(dir);
    for (const char* file : kTreeFiles) {
        const int missing = tree_file_access(file, 0);
        // A missing file means this is no tree; any other reason is kept for the message below.
        // Mode 6 asks for reading and writing together, 4 for reading.
        if (missing == ENOENT)
            refuse("%s holds no TriBBS tree: %s is missing", pc::shown_text(dir).c_str(), file);
        const int refused = missing != 0 ? missing : tree_file_access(file, for_writing ? 6 : 4);
        if (refused != 0) {
            refuse("cannot %s %s: %s", for_writing ? "write" : "read",
                   pc::shown_text(tree_file(file)).c_str(), std::strerror(refused));
        }
    }
}

int32_t require_user(const std::string& given, std::string& name) {
    char normalised[256];
    pc::copy_text(normalised, given.c_str());
    capitalize_words(pc::trim_spaces(normalised));
    name = normalised;
    const int32_t user = find_user(normalised);
    if (user == -1)
        refuse("no user '%s' in USERS.IDX or ALIAS.IDX", pc::shown_text(normalised).c_str());
    // An index can name a record that is not there; stopping here keeps callers from reading
    // outside USERS.DAT.
    if (user < 1 || user > users_dat.record_count()) {
        refuse("the index names record %d, which USERS.DAT does not hold", user);
    }
    return user;
}

void open_tree_for_reading(const std::string& dir) {
    // Set before the files are opened, since the data layer opens them by this mode.
    data_file_access = DataFileAccess::read_only;
    require_tree(dir, false);
    open_bbs_files();
}

}  // namespace data_tool
