/*
 * Gives the board's data files their paths and defines the global objects through which the
 * program reaches them. An open_file picks a directory, bbs_dir or node_dir, and a name, then
 * leaves the joining, the length check and the opening to open_in. The two is_board functions
 * decide whether a file belongs to the board by comparing file identities instead of path text, so
 * another spelling of the path still matches.
 */
#include "bbsdata/files.h"

#include <cstdio>
#include <cstdlib>

#include "pc/text.h"

namespace {

// The files of the BBS directory that the door opens every run.
constexpr char kSysdat1Dat[] = "SYSDAT1.DAT";
constexpr char kUsersDat[] = "MWORK\\USERS.DAT";
constexpr char kUsersIdx[] = "MWORK\\USERS.IDX";
constexpr char kAliasIdx[] = "MWORK\\ALIAS.IDX";
constexpr char kUsersSpm[] = "MWORK\\USERS.SPM";
constexpr char kUsersSpf[] = "MWORK\\USERS.SPF";
constexpr char kMconfDat[] = "MWORK\\MCONF.DAT";
constexpr char kFareaDat[] = "MWORK\\FAREA.DAT";
// SYSDAT1.DAT is the one entry outside MWORK, so the folder test in is_board_path cannot find it.
// Files of MWORK left out here, such as NETWORK.DAT, are still found by that test.
constexpr const char* kEveryRunFiles[] = {kSysdat1Dat, kUsersDat, kUsersIdx, kAliasIdx,
                                          kUsersSpm,   kUsersSpf, kMconfDat, kFareaDat};
// The board's users, conferences and message bases: every file in it is
// the board's, whether a run opens it or not.
constexpr char kMworkFolder[] = "MWORK";

}  // namespace

char node_dir[kPathSize] = {};
uint16_t conference_count = 0;
uint16_t file_area_count = 0;

// Created in this order, destroyed in reverse.
SYSDAT1_DAT sysdat1_dat;
SYSDAT2_DAT sysdat2_dat;
NODE_DAT node_dat;
USERS_DAT users_dat;
USERS_IDX users_idx;
USERS_IDX alias_idx;
USERS_SPM users_spm;
USERS_SPF users_spf;
MCONF_DAT mconf_dat;
NETWORK_DAT network_dat;
MNNNN_HDR mnnnn_hdr;
FAREA_DAT farea_dat;
DOORS_TMP doors_tmp;
WHOSON_DAT whoson_dat;
EVENTS_DAT events_dat;

// The buffer is far larger than kPathSize because the path shown may be the very one that did not
// fit. open_in asks for upper case; the callers in messages.cpp pass false and show the path as
// bbs_dir spells it.
void report_unopenable(const char* directory, const char* name, bool upper_case) {
    char shown[1024];
    (void)pc::join_dos_path(shown, sizeof shown, directory, name);
    if (upper_case) pc::upper_case(shown);
    data_error_hook("Unable to open: %s", shown);
}

int SYSDAT1_DAT::open_file() {
    return open_in(*this, bbs_dir, kSysdat1Dat);
}
int SYSDAT2_DAT::open_file() {
    return open_in(*this, node_dir, "SYSDAT2.DAT");
}
int NODE_DAT::open_file() {
    return open_in(*this, node_dir, "NODE.DAT");
}
int USERS_DAT::open_file() {
    return open_in(*this, bbs_dir, kUsersDat);
}
int USERS_SPM::open_file() {
    return open_in(*this, bbs_dir, kUsersSpm);
}
int USERS_SPF::open_file() {
    return open_in(*this, bbs_dir, kUsersSpf);
}
int MCONF_DAT::open_file() {
    return open_in(*this, bbs_dir, kMconfDat);
}
int NETWORK_DAT::open_file() {
    return open_in(*this, bbs_dir, "MWORK\\NETWORK.DAT");
}
int FAREA_DAT::open_file() {
    return open_in(*this, bbs_dir, kFareaDat);
}
int DOORS_TMP::open_file() {
    return open_in(*this, node_dir, "NWORK\\DOORS.TMP");
}
int WHOSON_DAT::open_file() {
    return open_in(*this, bbs_dir, "MWORK\\WHOSON.DAT");
}

int USERS_IDX::open_file(int which) {
    if (which == 0) return open_in(*this, bbs_dir, kUsersIdx);
    if (which == 1) return open_in(*this, bbs_dir, kAliasIdx);
    return 0;
}

// The number is padded to at least four digits, so conference 3 gives MWORK\M0003.HDR. Even the
// longest int fits the 32 bytes.
int MNNNN_HDR::open_file(int conference) {
    char name[32];
    std::snprintf(name, sizeof name, "MWORK\\M%04d.HDR", conference);
    return open_in(*this, bbs_dir, name);
}

int EVENTS_DAT::open_file(const char* name) {
    char relative[1024] = "NWORK\\";
    pc::append_text(relative, sizeof relative, name);
    return open_in(*this, node_dir, relative);
}

bool is_board_file(const pc::FileIdentity& file) {
    if (opened_by_shared_fopen(file)) return true;
    for (const char* name : kEveryRunFiles) {
        char path[kPathSize];
        pc::FileIdentity board_file;
        // A name that does not fit, or a file that is not there, has no identity to compare; it is
        // passed over and the next one tried.
        if (make_path(path, bbs_dir, name) != nullptr && pc::dos_identity(path, board_file) == 0 &&
            board_file == file) {
            return true;
        }
    }
    return false;
}

bool is_board_path(const char* path) {
    pc::FileIdentity file;
    // `file` counts only when this is true, so both tests that use it ask for `exists` first.
    const bool exists = pc::dos_identity(path, file) == 0;
    if (exists && is_board_file(file)) return true;
    char mwork[kPathSize];
    if (make_path(mwork, bbs_dir, kMworkFolder) == nullptr) return false;
    if (exists && pc::dos_folder_holds(mwork, file)) return true;
    pc::FileIdentity folder;
    pc::FileIdentity board_folder;
    // Needs no file at `path`: the folder the path lies in is compared with MWORK, which catches a
    // file still to be created.
    return pc::dos_identity(mwork, board_folder) == 0 &&
           pc::dos_folder_identity(path, folder) == 0 && folder == board_folder;
}

// Names every object defined above; one added there needs its line here too, or this step leaves
// it open.
void close_bbs_files() {
    sysdat1_dat.close();
    sysdat2_dat.close();
    node_dat.close();
    users_dat.close();
    users_idx.close();
    alias_idx.close();
    users_spm.close();
    users_spf.close();
    mconf_dat.close();
    network_dat.close();
    mnnnn_hdr.close();
    farea_dat.close();
    doors_tmp.close();
    whoson_dat.close();
    events_dat.close();
}
