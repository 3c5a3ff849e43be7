// Fuzzes the configuration and drop-file readers with arbitrary files: any
// bytes, over-long lines, NULs, missing lines, short binary blocks.
//
// The first input byte picks what the rest is:
//   0-6  the drop file of one BBS family (GAP, PCB, SF, RBBS, WC, TRIBBS,
//        WWIV, in the order of the type table); for PCB the next byte splits
//        the rest into PCBOARD.SYS and USERS. Bit 7 set: no drop file at all.
//   7    the configuration file itself (beside a valid TRIBBS.SYS);
//   8    the lines typed at the local-mode name prompt;
//   9    DOOR32.SYS (bit 7 set: none).
// Files are real host files on drive C (a temporary folder), written under
// lower-case names, so the case-blind lookup is exercised as well.
//
// The door's entry points end the process on bad input. Ending (or forking a
// child per input) would lose libFuzzer's coverage and its crash reports, so
// the target runs the same reading through door_load_config, which returns
// why it stopped instead; door_read_config is that call plus the printing of
// door_load_message and exit code 1, covered by the unit tests' death tests.
// Each run then checks:
// - every text field of the session is terminated within its 81 bytes;
// - the reader's file is closed, whatever happened;
// - a failure has its message, beginning with the 0FEh bullet, which fits
//   its buffer; success has none;
// - the caller's line DOOR32.SYS hands over is terminated, and is a telnet
//   descriptor when there is one;
// - a line of any length is one line: a text drop file loads exactly when it
//   has the lines its format reads (DOOR32.SYS only when it has them);
// - a time limit beyond 16 bits is the nearest limit, kept as written.
// ASan and UBSan catch any read or write past a buffer on the way.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "door/dropfile.h"
#include "door/session.h"
#include "fuzz/scratch_drive.h"
#include "pc/machine.h"
#include "pc/testing/fake_host.h"

namespace {

constexpr const char* kDropFileNames[] = {
    "DOOR.SYS",     "PCBOARD.SYS", "USERS",     "SFDOORS.DAT", "DORINFO1.DEF",
    "CALLINFO.BBS", "TRIBBS.SYS",  "CHAIN.TXT", "DOOR32.SYS",
};
constexpr const char* kBbsTypes[] = {"GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS", "WWIV"};
constexpr uint8_t kConfigMode = 7;
constexpr uint8_t kLocalMode = 8;
constexpr uint8_t kDoor32Mode = 9;
constexpr uint8_t kNoDropFile = 0x80;
// The lines each text format reads, by type (0: a binary format).
constexpr int kLinesRead[] = {36, 0, 24, 12, 35, 19, 21};
constexpr int kDoor32LinesRead = 11;

const char kValidTribbs[] =
    "1\r\nJohn Doe\r\nx\r\n30\r\nx\r\nY\r\n45\r\n555-1212\r\nx\r\nx\r\n2\r\n1\r\n38400\r\n"
    "x\r\nx\r\nY\r\nx\r\nx\r\nJohnny\r\n";

fuzz_support::ScratchDrive* drive = nullptr;
pc::testing::FakeHost* host = nullptr;

void fail(const char* what) {
    std::fprintf(stderr, "dropfile_fuzz: %s\n", what);
    std::abort();
}

void write_file(const char* name, std::string_view bytes) {
    fuzz_support::write_drive_file(*drive, name, bytes);
}

void write_config(std::string_view bbs_type) {
    std::string config(bbs_type);
    config += "\r\nC:\\\r\nThe Board\r\nSam Sysop\r\n19200\r\n";
    write_file("DOOR.CFG", config);
}

void remove_drop_files() {
    for (const char* name : kDropFileNames) unlink((drive->root + "/" + name).c_str());
}

// The lines of a text file as the door reads it: up to a Ctrl-Z, each
// ended by LF (CR LF reads as LF), the last one also by the end of the file.
int text_lines_in(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\x1A'));
    const auto ended = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
    return ended + (bytes.empty() || bytes.back() == '\n' ? 0 : 1);
}

void check_time_limit(const DoorSession& s) {
    const int32_t written = door_reader.unfit_time_limit;
    if (written == 0) return;
    if (written >= kShortestTimeLimit && written <= kLongestTimeLimit) fail("a fit limit as unfit");
    if (s.time_limit != (written > 0 ? kLongestTimeLimit : kShortestTimeLimit)) {
        fail("a time limit wrapped instead of kept at its nearest limit");
    }
}

void check_texts(const DoorSession& s) {
    const char* const texts[] = {s.user_name, s.first_name, s.title, s.location,    s.phone,
                                 s.bbs_name,  s.sysop_name, s.alias, s.dropfile_dir};
    for (const char* text : texts) {
        if (strnlen(text, kDoorTextSize) >= kDoorTextSize) fail("a text field lost its terminator");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    drive = &fuzz_support::boot_on_scratch_drive("dropfile-fuzz");
    host = drive->host;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    door_reset();
    host->clear_console();
    remove_drop_files();

    char local[] = "LOCAL";
    char config_name[] = "c:\\door.cfg";
    char program[] = "DOORWARD.EXE";
    char* argv[] = {program, config_name, nullptr, nullptr};
    door_session.argc = 2;
    door_session.argv = argv;

    const uint8_t type = mode & 0x7F;
    if (type < std::size(kBbsTypes)) {
        write_config(kBbsTypes[type]);
        if ((mode & kNoDropFile) == 0) {
            if (type == 1 && !rest.empty()) {
                const size_t split =
                    std::min<size_t>(static_cast<uint8_t>(rest[0]) * 2, rest.size() - 1);
                write_file("PCBOARD.SYS", rest.substr(1, split));
                write_file("USERS", rest.substr(1 + split));
            } else {
                write_file(kDropFileNames[type == 0 ? 0 : type + 1], rest);
            }
        }
    } else if (type == kConfigMode) {
        write_file("DOOR.CFG", rest);
        write_file("TRIBBS.SYS", kValidTribbs);
    } else if (type == kDoor32Mode) {
        write_config("DOOR32");
        if ((mode & kNoDropFile) == 0) write_file("DOOR32.SYS", rest);
    } else if (type == kLocalMode) {
        write_config("TRIBBS");
        argv[2] = local;
        door_session.argc = 3;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            host->push_console_line(std::string(rest.substr(0, end)));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    } else {
        return 0;
    }

    const std::string_view dropfile = rest;
    const DoorLoadError error = door_load_config();
    char unread[8];
    while (host->read_console_line(unread, sizeof unread)) {
        // lines the prompt did not take are dropped, so no run sees another's
    }
    check_texts(door_session);
    check_time_limit(door_session);
    if ((mode & kNoDropFile) == 0 && type < std::size(kLinesRead) && kLinesRead[type] != 0) {
        const bool enough = text_lines_in(dropfile) >= kLinesRead[type];
        if ((error == DoorLoadError::none) != enough) fail("a long line read as more than one");
    }
    if ((mode & kNoDropFile) == 0 && type == kDoor32Mode && error == DoorLoadError::none &&
        text_lines_in(dropfile) < kDoor32LinesRead) {
        fail("a DOOR32.SYS read with fewer lines than it has");
    }
    if (door_reader.file != nullptr) fail("the reader left a file open");
    const char* line = door_reader.com1_line;
    if (strnlen(line, kLineSettingSize) >= kLineSettingSize) fail("the line lost its terminator");
    if (line[0] != '\0' && std::strncmp(line, "telnet:fd:", 10) != 0) fail("a line not telnet");

    char message[kReaderTextSize + 80];
    const size_t length = door_load_message(error, message, sizeof message);
    if (length >= sizeof message || message[length] != '\0') fail("message past its buffer");
    if (error == DoorLoadError::none) {
        if (length != 0) fail("a message without a failure");
    } else {
        const char* bullet = message[0] == '\n' ? message + 1 : message;
        if (static_cast<uint8_t>(bullet[0]) != 0xFE) fail("a failure without its message");
    }
    return 0;
}
