// doorward-data new: a new tree with the default system record, N empty
// conferences, empty user files and full-size empty name indexes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bbsdata/files.h"
#include "bbsdata/system.h"
#include "bbsdata/users.h"
#include "pc/shown_text.h"
#include "tools/data_tool/commands.h"
#include "tools/data_tool/tree.h"
#include "tools/data_tool/values.h"
#include "tools/data_tool/writing.h"

namespace data_tool {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxConferences = 9999;  // four digits of Mcccc

// A file the running command made, undone by removing it.
void note_created(const char* relative) {
    tree_undo.created(host_tree_path(relative), pc::shown_text(tree_file(relative)));
}

// Makes SYSDAT1.DAT where there was none: of several `new` at once, only
// one can, and the others find a tree.
void claim_new_tree() {
    const std::string host = host_tree_path("SYSDAT1.DAT");
    errno = 0;
    std::FILE* file = std::fopen(host.c_str(), "wbx");  // x: only if it is not there
    if (file == nullptr && errno == EEXIST) {
        refuse("%s already holds a TriBBS tree (SYSDAT1.DAT); nothing changed",
               pc::shown_text(tree_dir).c_str());
    }
    if (file == nullptr) {
        refuse("cannot create %s: %s", pc::shown_text(tree_file("SYSDAT1.DAT")).c_str(),
               std::strerror(errno));
    }
    std::fclose(file);
    note_created("SYSDAT1.DAT");
}

}  // namespace

int command_new(const Options& options) {
    const long conferences = parse_number(options.conferences, "--conferences", 1, kMaxConferences);
    const std::string sysop =
        options.sysop.empty() ? std::string() : checked_name(options.sysop, "--sysop");
    std::error_code error;
    fs::create_directories(options.dir, error);
    if (error || !fs::is_directory(options.dir))
        refuse("cannot make directory %s", pc::shown_text(options.dir).c_str());
    attach_tree(options.dir);
    for (const char* file : kTreeFiles) {
        if (tree_file_exists(file)) {
            refuse("%s already holds a TriBBS tree (%s); nothing changed",
                   pc::shown_text(options.dir).c_str(), file);
        }
    }
    claim_new_tree();
    if (!tree_file_exists("MWORK")) {
        fs::create_directory(fs::path(options.dir) / "MWORK", error);
        if (error)
            refuse("cannot make %s: %s", pc::shown_text(tree_file("MWORK")).c_str(),
                   error.message().c_str());
        note_created("MWORK");
    }

    detect_share();
    sysdat1_dat.open_file();
    set_default_system_record(sysdat1_dat.record);
    if (!sysop.empty()) set_text(sysdat1_dat.record.sysop, sysop);
    write_record(sysdat1_dat, 1);

    mconf_dat.open_file();
    note_created("MWORK\\MCONF.DAT");
    const std::vector<MCONFDATA> empty_conferences(static_cast<size_t>(conferences));
    write_records(mconf_dat, 1, empty_conferences.data(), static_cast<uint16_t>(conferences));

    farea_dat.open_file();
    note_created("MWORK\\FAREA.DAT");
    users_dat.open_file();
    note_created("MWORK\\USERS.DAT");
    users_spm.open_file();
    note_created("MWORK\\USERS.SPM");
    users_spf.open_file();
    note_created("MWORK\\USERS.SPF");
    for (int which : {0, 1}) {
        USERS_IDX& index = which == 0 ? users_idx : alias_idx;
        index.open_file(which);
        note_created(which == 0 ? "MWORK\\USERS.IDX" : "MWORK\\ALIAS.IDX");
        index.record = USERSINDEX{};
        write_record(index, kIndexSlots);  // full size: every slot there and empty
    }
    close_bbs_files();
    tree_undo.forget();
    std::printf("Created a TriBBS tree in %s: %ld conference%s, sysop %s\n",
                pc::shown_text(options.dir).c_str(), conferences, conferences == 1 ? "" : "s",
                pc::shown_field(sysdat1_dat.record.sysop).c_str());
    return kExitOk;
}

}  // namespace data_tool
