// The TriBBS file set: one class per file, each knowing its place on disk,
// and one global object per file (two for the name index), created before
// the program's main work in the order below and destroyed in reverse.
#pragma once

#include <cstdint>

#include "bbsdata/datafile.h"
#include "bbsdata/records.h"

// The node directory of the files that live there. The door has no setting
// for it; it stays empty.
extern char node_dir[kPathSize];

// Whole records in MWORK\MCONF.DAT and MWORK\FAREA.DAT, counted by
// open_bbs_files.
extern uint16_t conference_count;
extern uint16_t file_area_count;

class SYSDAT1_DAT : public DATAFILE<SYSDAT1DATA> {
  public:
    int open_file();
};
class SYSDAT2_DAT : public DATAFILE<SYSDAT2DATA> {
  public:
    int open_file();
};
class NODE_DAT : public DATAFILE<NODEDATA> {
  public:
    int open_file();
};
class USERS_DAT : public DATAFILE<USERSDATA> {
  public:
    int open_file();
};
class USERS_IDX : public DATAFILE<USERSINDEX> {
  public:
    // 0: MWORK\USERS.IDX, 1: MWORK\ALIAS.IDX; any other value opens nothing (0).
    int open_file(int which);
};
class USERS_SPM : public DATAFILE<USERSSUPMESSAGES> {
  public:
    int open_file();
};
class USERS_SPF : public DATAFILE<USERSSUPFILES> {
  public:
    int open_file();
};
class MCONF_DAT : public DATAFILE<MCONFDATA> {
  public:
    int open_file();
};
class NETWORK_DAT : public DATAFILE<NETWORKDATA> {
  public:
    int open_file();
};
class MNNNN_HDR : public DATAFILE<MHDRDATA> {
  public:
    int open_file(int conference);
};
class FAREA_DAT : public DATAFILE<FAREADATA> {
  public:
    int open_file();
};
class DOORS_TMP : public DATAFILE<DOORSTMPDATA> {
  public:
    int open_file();
};
class WHOSON_DAT : public DATAFILE<WHOSONDATA> {
  public:
    int open_file();
};
class EVENTS_DAT : public DATAFILE<EVENTSDATA> {
  public:
    // `name` is a file in the node directory's NWORK folder.
    int open_file(const char* name);
};

extern SYSDAT1_DAT sysdat1_dat;
extern SYSDAT2_DAT sysdat2_dat;
extern NODE_DAT node_dat;
extern USERS_DAT users_dat;
extern USERS_IDX users_idx;  // MWORK\USERS.IDX
extern USERS_IDX alias_idx;  // MWORK\ALIAS.IDX
extern USERS_SPM users_spm;
extern USERS_SPF users_spf;
extern MCONF_DAT mconf_dat;
extern NETWORK_DAT network_dat;
extern MNNNN_HDR mnnnn_hdr;
extern FAREA_DAT farea_dat;
extern DOORS_TMP doors_tmp;
extern WHOSON_DAT whoson_dat;
extern EVENTS_DAT events_dat;

// True when `file` is one of the board's own files, by whatever path or link
// it was named: one the data layer opened in this run, or one of those in
// the BBS directory that every run opens (SYSDAT1.DAT, MWORK\USERS.DAT and
// the rest), also when the run ended before it opened them.
[[nodiscard]] bool is_board_file(const pc::FileIdentity& file);
// True when `path` names one of the board's own files as above, any file
// of the BBS directory's MWORK folder (the users, the conferences, every
// message base) by whatever link, or any path in that folder, also of a file
// not made yet (the board makes a message base there at its first post).
[[nodiscard]] bool is_board_path(const char* path);

// Closes every file still open (the exit step open_bbs_files registers).
void close_bbs_files();

// `name` joined to `directory` and opened into `file`; a path too long for
// the 81-byte buffers ends the run with "Unable to open: %s".
template <typename T>
int open_in(DATAFILE<T>& file, const char* directory, const char* name);
void report_unopenable(const char* directory, const char* name, bool upper_case);

template <typename T>
int open_in(DATAFILE<T>& file, const char* directory, const char* name) {
    char path[kPathSize];
    if (make_path(path, directory, name) == nullptr) {
        report_unopenable(directory, name, true);
        return 0;
    }
    return file.open(path);
}
