// The door's configuration lines and the BBS drop files: the line reader
// they share, the dispatch on the BBS type, local mode, and one reader per
// drop-file format, all filling `door_session`.
//
// The door_read_* operations print a message on DOS standard output and end
// the program with exit code 1 when something is missing or unreadable. The
// door_load_* operations do the same reading but return why they stopped, so
// that the sysop tool and the fuzz target can see a failure without ending.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/session.h"
#include "pc/dos_files.h"

inline constexpr size_t kReaderTextSize = 256;  // a line keeps its first 255 characters
inline constexpr size_t kLineSettingSize = 32;  // "telnet:fd:" and a descriptor number

// What the readers share: the name of the file being read (the upper-cased
// configuration file name, then the full drop-file path), the last line read
// (the status line formats into it too), the configuration's BBS type
// keyword, and the open file. DOOR32.SYS adds how the caller is connected
// and the caller's line it hands over.
struct DoorReaderState {
    char file_name[kReaderTextSize] = {};
    char line[kReaderTextSize] = {};
    char bbs_type[kReaderTextSize] = {};
    pc::DosFile* file = nullptr;
    int32_t comm_type = 0;    // 0 local, 1 serial, 2 telnet
    int32_t comm_handle = 0;  // the serial handle or the socket's descriptor
    bool bad_number = false;  // a line meant as a number was none
    // COM1's line as a machine line setting ("telnet:fd:5"), for the machine
    // to take when its own setting leaves COM1 open; empty when there is none.
    char com1_line[kLineSettingSize] = {};
    // The host's reason when the file could not be opened (0: not there).
    int open_error = 0;
    // The drop file read in this run, by identity, whatever path names it
    // (the log must never be appended to it); only when `dropfile_read`.
    pc::FileIdentity dropfile;
    bool dropfile_read = false;
    // A security level the drop file gave that a signed 16-bit level cannot
    // hold, as written (0: none); the session keeps its low 16 bits.
    int32_t unfit_level = 0;
    // A time limit the drop file gave beyond what a signed 16-bit field
    // holds, in minutes as written (0: none); the session keeps the nearest
    // limit, 32767 minutes (or -32768, already used up).
    int32_t unfit_time_limit = 0;
};

// The time limit a session can hold, in minutes.
inline constexpr int32_t kLongestTimeLimit = INT16_MAX;
inline constexpr int32_t kShortestTimeLimit = INT16_MIN;
extern DoorReaderState door_reader;

// The BBS families, in the order their keywords are tested.
enum class BbsType : uint8_t { gap, pcb, sf, rbbs, wc, tribbs, wwiv, door32 };

// Why loading stopped; each failure has its one message.
enum class DoorLoadError : uint8_t {
    none,
    no_config_name,  // fewer than two command-line arguments
    config_open,     // the configuration file cannot be opened
    read,            // a file has fewer lines (or bytes) than needed
    bad_bbs_type,    // configuration line 1 names no known BBS
    not_found,       // the drop file does not exist
    open,            // the drop file cannot be opened
    no_name,         // the local keyboard ended before a name was typed
    no_terminal,     // local mode on a console nothing can be typed at
};

// --- the door's entry points: exit code 1 on any failure ---

// Reads configuration lines 1-5 and the drop file they name, or in local mode
// asks for the caller's name, using the arguments saved in door_session.
void door_read_config();
// The next line of door_reader.file without its newline.
[[nodiscard]] char* door_read_line();
void door_read_tribbs();
void door_read_gap();
void door_read_rbbs();
void door_read_wc();
void door_read_sf();
void door_read_pcb();
void door_read_wwiv();
void door_read_door32();
// Names the caller's line a drop file handed over (DOOR32.SYS's socket) to
// the machine for COM1, before the port is opened; a line the machine cannot
// use ends the program with the drop file's read error.
void door_hand_down_line();

// --- the same reading, reporting instead of ending ---

[[nodiscard]] DoorLoadError door_load_config();
[[nodiscard]] DoorLoadError door_load_dropfile(BbsType type);
[[nodiscard]] DoorLoadError door_load_hand_down_line();
// The message of `error` (with the file name or keyword it concerns) into
// `out`; returns its length, cut to size - 1.
size_t door_load_message(DoorLoadError error, char* out, size_t size);
// Prints the message of `error` and ends the program with exit code 1.
[[noreturn]] void door_load_fail(DoorLoadError error);

// --- helpers ---

// One line of `file` into `buffer` without its newline; null at end of file.
// A line is one line whatever its length: the first size - 1 characters are
// kept and the rest dropped, so a long line never moves the lines after it.
char* door_fgets(char* buffer, int size, pc::DosFile* file);
[[nodiscard]] int door_file_exists(const char* path);
// Decimal as the C library's atol reads it with a 32-bit long: leading white
// space, an optional sign, digits up to the first other character, 0 without
// any; a value beyond the range gives the nearest limit.
[[nodiscard]] int32_t door_decimal(const char* text);
// True when `text` is one decimal number and nothing else: blanks around it,
// an optional sign, at least one digit.
[[nodiscard]] bool door_is_number(const char* text);
// The first word of `name` (up to its first blank) into a door text field.
void door_first_word(char (&field)[kDoorTextSize], const char* name);
