// INT 21h: the current drive and directory (functions 19h, 0Eh, 47h, 3Bh) and
// running the command interpreter (4Bh, 4Dh).
//
// The current directory of the current drive is the host's current
// directory, so relative DOS paths and the host agree; it lies inside the
// drive's host folder (see pc/dos_path.h). Each other drive keeps a current
// directory of its own, as under DOS. The only program EXEC runs is
// COMMAND.COM, the host's shell on the sysop's terminal.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/dos_path.h"
#include "pc/machine.h"
#include "pc/machine_internal.h"
#include "pc/text.h"

namespace pc {
namespace {

constexpr int kDrives = 26;             // A-Z, LASTDRIVE=Z
constexpr size_t kDirectoryBytes = 64;  // function 47h's buffer: 63 characters and NUL
constexpr size_t kPathBytes = 128;      // the longest ASCIIZ path read from the caller
constexpr size_t kHostPathBytes = 4096;

// The error codes of these functions beyond those of the file functions.
constexpr uint16_t kInsufficientMemory = 0x08;
constexpr uint16_t kInvalidDrive = 0x0F;
constexpr uint16_t kGeneralFailure = 0x1F;

struct ProcessState {
    int current_drive = -1;  // 0 = A; chosen from the host's directory when first needed
    std::array<std::string, kDrives> directories{};  // of the drives not current
    uint8_t last_exit_code = 0;
};

ProcessState state;

void fail(Regs& r, uint16_t error) {
    r.carry = true;
    r.ax = error;
}

void fail(Regs& r, DosError error) {
    fail(r, static_cast<uint16_t>(error));
}

char letter_of(int drive) {
    return static_cast<char>('A' + drive);
}

std::string host_directory() {
    char path[kHostPathBytes];
    return host().files().current_folder(path, sizeof path) == 0 ? std::string(path)
                                                                 : std::string();
}

// `host_path` as a directory of `drive` (no drive, no leading backslash),
// or nothing when it lies outside the drive's folder.
bool directory_on_drive(int drive, const std::string& host_path, std::string& directory) {
    const std::string root = dos_drive_folder(letter_of(drive));
    if (host_path == root || (root.empty() && host_path == "/")) {
        directory.clear();
        return true;
    }
    if (host_path.compare(0, root.size(), root) != 0 || host_path.size() <= root.size() ||
        host_path[root.size()] != '/') {
        return false;
    }
    directory = host_path.substr(root.size() + 1);
    for (char& c : directory) {
        if (c == '/') c = '\\';
    }
    return true;
}

// The drive whose folder holds the host's current directory: the one with
// the longest folder, C to Z before A and B on a tie (unset drives are all
// the root).
int drive_of_host_directory() {
    const std::string cwd = host_directory();
    int best = 2;
    size_t best_length = 0;
    bool found = false;
    for (int i = 0; i < kDrives; ++i) {
        const int drive = (i + 2) % kDrives;
        std::string directory;
        if (!directory_on_drive(drive, cwd, directory)) continue;
        const size_t length = dos_drive_folder(letter_of(drive)).size();
        if (!found || length > best_length) {
            best = drive;
            best_length = length;
            found = true;
        }
    }
    return best;
}

int current_drive() {
    if (state.current_drive < 0) state.current_drive = drive_of_host_directory();
    return state.current_drive;
}

// The current directory of `drive`, from the host for the current drive.
bool directory_of(int drive, std::string& directory) {
    if (drive != current_drive()) {
        directory = state.directories[drive];
        return true;
    }
    return directory_on_drive(drive, host_directory(), directory);
}

// The drive a DOS path names (0 = A), the current one when it names none, or
// -1 for a letter outside A-Z.
int drive_of(const std::string& dos_path) {
    if (dos_path.size() < 2 || dos_path[1] != ':') return current_drive();
    const int drive = ascii_upper(dos_path[0]) - 'A';
    return drive >= 0 && drive < kDrives ? drive : -1;
}

// The host path of a DOS path; a path without a drive is on the current drive.
bool host_path_of(const std::string& dos_path, std::string& host_path) {
    const int drive = drive_of(dos_path);
    if (drive < 0) return false;
    std::string path = dos_path;
    if (!(path.size() >= 2 && path[1] == ':')) path.insert(0, {letter_of(drive), ':'});
    if (path.size() == 2 || !(path[2] == '\\' || path[2] == '/')) {
        // Relative to the drive's current directory.
        std::string directory;
        if (!directory_of(drive, directory)) return false;
        path.insert(2, "\\" + directory + (directory.empty() ? "" : "\\"));
    }
    char mapped[kHostPathBytes];
    if (map_dos_path(path.c_str(), mapped, sizeof mapped) != PathMapping::ok) return false;
    host_path = mapped;
    return true;
}

// The ASCIIZ text at segment:offset, at most `limit` - 1 characters.
std::string text_at(uint16_t segment, uint16_t offset, size_t limit) {
    std::string text;
    for (size_t i = 0; i + 1 < limit; ++i) {
        const char c = static_cast<char>(peekb(segment, static_cast<uint16_t>(offset + i)));
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

uint16_t dos_error_of_errno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return static_cast<uint16_t>(DosError::file_not_found);
        case EACCES:
        case EPERM:
            return static_cast<uint16_t>(DosError::access_denied);
        case ENOMEM:
        case EAGAIN:
            return kInsufficientMemory;
        default:
            return kGeneralFailure;
    }
}

// 19h: AL = current drive (0 = A).
void get_current_drive(Regs& r) {
    r.set_al(static_cast<uint8_t>(current_drive()));
}

// 0Eh: DL = drive (0 = A) to make current; AL = the number of drives. A drive
// whose folder cannot be entered stays not current.
void select_drive(Regs& r) {
    r.set_al(kDrives);
    const int drive = r.dl();
    if (drive >= kDrives || drive == current_drive()) return;
    std::string leaving;
    const bool known = directory_of(current_drive(), leaving);
    std::string target;
    if (!host_path_of(std::string{letter_of(drive), ':', '\\'} + state.directories[drive],
                      target) ||
        host().files().change_folder(target.c_str()) != 0) {
        return;
    }
    if (known) state.directories[current_drive()] = leaving;
    state.current_drive = drive;
}

// 47h: DL = drive (0 = current, 1 = A), DS:SI = 64-byte buffer for the
// directory without drive and leading backslash. CF and AX = 0Fh for an
// invalid drive.
void get_current_directory(Regs& r) {
    const int drive = r.dl() == 0 ? current_drive() : r.dl() - 1;
    std::string directory;
    if (drive >= kDrives || !directory_of(drive, directory)) return fail(r, kInvalidDrive);
    if (directory.size() + 1 > kDirectoryBytes) return fail(r, DosError::path_not_found);
    const std::span<uint8_t> out = memory_span(r.ds, r.si, kDirectoryBytes);
    std::memcpy(out.data(), directory.c_str(), directory.size() + 1);
    r.ax = 0x0100;  // as DOS leaves it
}

// 3Bh: DS:DX = ASCIIZ path of the directory to make current on its drive. CF
// and AX = 03h when it does not exist.
void change_directory(Regs& r) {
    const std::string path = text_at(r.ds, r.dx, kPathBytes);
    const int drive = drive_of(path);
    std::string target;
    if (path.empty() || drive < 0 || !host_path_of(path, target)) {
        return fail(r, DosError::path_not_found);
    }
    std::string directory;
    if (!directory_on_drive(drive, target, directory)) return fail(r, DosError::path_not_found);
    if (drive == current_drive()) {
        if (host().files().change_folder(target.c_str()) != 0)
            return fail(r, DosError::path_not_found);
        return;
    }
    // Another drive's directory: it must exist; the host stays where it is.
    const std::string here = host_directory();
    if (host().files().change_folder(target.c_str()) != 0) return fail(r, DosError::path_not_found);
    (void)host().files().change_folder(here.c_str());
    state.directories[drive] = directory;
}

bool is_command_interpreter(const std::string& program) {
    const size_t name = program.find_last_of("\\/:");
    std::string base = program.substr(name == std::string::npos ? 0 : name + 1);
    return std::strcmp(upper_case(base.data()), "COMMAND.COM") == 0;
}

// A command tail (length byte, text, CR) that asks for more than the
// interactive shell.
bool has_command_tail(uint16_t segment, uint16_t offset) {
    if (segment == 0 && offset == 0) return false;
    const uint16_t tail_offset = peekw(segment, static_cast<uint16_t>(offset + 2));
    const uint16_t tail_segment = peekw(segment, static_cast<uint16_t>(offset + 4));
    if (tail_segment == 0 && tail_offset == 0) return false;
    const uint8_t length = peekb(tail_segment, tail_offset);
    for (uint8_t i = 0; i < length; ++i) {
        const uint8_t c = peekb(tail_segment, static_cast<uint16_t>(tail_offset + 1 + i));
        if (c != ' ' && c != '\t') return true;
    }
    return false;
}

// 4Bh AL = 00h: DS:DX = ASCIIZ program name, ES:BX = parameter block (or
// 0:0). Only COMMAND.COM, without a command tail, runs: the host's shell in
// the current directory, waited for. CF and AX = 02h for any other program,
// 01h for another subfunction or a command tail, else the error of a shell
// that could not be started.
void exec_program(Regs& r) {
    if (r.al() != 0x00) return fail(r, DosError::invalid_function);
    const std::string program = text_at(r.ds, r.dx, kPathBytes);
    if (!is_command_interpreter(program)) return fail(r, DosError::file_not_found);
    if (has_command_tail(r.es, r.bx)) return fail(r, DosError::invalid_function);
    const std::string cwd = host_directory();
    if (cwd.empty()) return fail(r, DosError::path_not_found);
    // The door waits for the shell: the caller gets what it was sent first.
    flush_serial_output();
    present_screen();
    const int result = host().run_shell(cwd.c_str());
    if (result < 0) return fail(r, dos_error_of_errno(-result));
    state.last_exit_code = static_cast<uint8_t>(result);
}

// 4Dh: AL = exit code of the last program run, AH = 00h (normal end).
void get_exit_code(Regs& r) {
    r.ax = state.last_exit_code;
}

// Where in the program's data segment the wrappers below pass their texts.
constexpr uint16_t kTransferSegment = kProgramDataSegment;
constexpr uint16_t kPathOffset = 0x0000;
constexpr uint16_t kParameterBlockOffset = 0x0100;
constexpr uint16_t kTailOffset = 0x0120;
constexpr uint16_t kDirectoryOffset = 0x0200;

void put_text(uint16_t offset, const char* text) {
    const size_t length = std::min(std::strlen(text), kPathBytes - 1);
    const std::span<uint8_t> out = memory_span(kTransferSegment, offset, length + 1);
    std::memcpy(out.data(), text, length);
    out[length] = 0;
}

Regs call(uint16_t ax, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.dx = dx;
    r.ds = kTransferSegment;
    intr(kIntDos, r);
    return r;
}

}  // namespace

int dos_getdisk() {
    return call(0x1900).al();
}

int dos_setdisk(int drive) {
    return call(0x0E00, static_cast<uint16_t>(drive & 0xFF)).al();
}

int dos_getcurdir(int drive, char directory[64]) {
    Regs r;
    r.ax = 0x4700;
    r.dx = static_cast<uint16_t>(drive & 0xFF);
    r.ds = kTransferSegment;
    r.si = kDirectoryOffset;
    intr(kIntDos, r);
    if (r.carry) return -1;
    const std::string text = text_at(kTransferSegment, kDirectoryOffset, kDirectoryBytes);
    std::memcpy(directory, text.c_str(), text.size() + 1);
    return 0;
}

int dos_chdir(const char* path) {
    put_text(kPathOffset, path);
    return call(0x3B00, kPathOffset).carry ? -1 : 0;
}

int dos_exec(const char* program, uint16_t* dos_error) {
    put_text(kPathOffset, program);
    // Parameter block: the caller's environment, an empty command tail, no FCBs.
    constexpr auto at = [](int offset) { return static_cast<uint16_t>(offset); };
    pokew(kTransferSegment, kParameterBlockOffset, 0);
    pokew(kTransferSegment, at(kParameterBlockOffset + 2), kTailOffset);
    pokew(kTransferSegment, at(kParameterBlockOffset + 4), kTransferSegment);
    pokeb(kTransferSegment, kTailOffset, 0);
    pokeb(kTransferSegment, at(kTailOffset + 1), '\r');
    Regs r;
    r.ax = 0x4B00;
    r.ds = kTransferSegment;
    r.dx = kPathOffset;
    r.es = kTransferSegment;
    r.bx = kParameterBlockOffset;
    intr(kIntDos, r);
    if (dos_error != nullptr) *dos_error = r.carry ? r.ax : 0;
    if (r.carry) return -1;
    return call(0x4D00).al();
}

namespace detail {

void install_dos_process_services() {
    state = ProcessState{};
    register_dos_function(0x0E, select_drive);
    register_dos_function(0x19, get_current_drive);
    register_dos_function(0x3B, change_directory);
    register_dos_function(0x47, get_current_directory);
    register_dos_function(0x4B, exec_program);
    register_dos_function(0x4D, get_exit_code);
}

}  // namespace detail
}  // namespace pc
