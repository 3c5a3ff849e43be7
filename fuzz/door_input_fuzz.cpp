// Fuzzes the door's keyboard-driven input (line input, chat in both modes,
// the paged display) with scripted key streams from both sides: any byte
// value from the caller, any ASCII or extended key from the sysop (sysop keys
// included, so chat starts, nests and ends anywhere), bursts far longer than
// any buffer, and any timing.
//
// The first input byte picks the run: bit 0 an ANSI caller (split-screen
// chat) or not (line mode); bits 1-2 door_getline (with the buffer size from
// the second byte), door_getline entered through chat, or the paged display
// (with or without Stop) of a file whose text is the script's first part. Then steps of three
// bytes:
//   kind  bit 0 clear: a caller's burst of `value` bytes from the script
//         (bit 1 set: the burst is `value` x 16 copies of one byte; the
//         caller sends 4 KiB in all at most, the rest is cut);
//         bit 0 set: a local key, `value` as ASCII or (bit 1) as a scan code
//   value
//   delay milliseconds before it
// F9 would end the process and is taken as F10; XON/XOFF flow control is off. After the script the
// sysop presses ESC, N and Enter, which ends a chat, answers a prompt and ends the line. The runs
// keep the machine time under the inactivity limit.
//
// The machine is booted once; after each input the door, the host (clock,
// keys) and the machine (memory with the BIOS keyboard buffer and the
// screen, vectors, ports, DOS state) are reset, and every input gets a new
// line, so an input does the same alone as after any other.
//
// Each run checks that the line stays terminated within its buffer, that
// chat is over and the cursor on the screen, and that the guard bytes around
// the line buffer are untouched; ASan and UBSan catch the rest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "console/ansi.h"
#include "console/multitasker.h"
#include "console/screen.h"
#include "console/serial.h"
#include "door/display.h"
#include "door/input.h"
#include "door/session.h"
#include "door/status.h"
#include "fuzz/scratch_drive.h"
#include "fuzz/script.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace {

constexpr uint32_t kCallerTimeLimitMs = 30'000;  // well inside three idle minutes
constexpr uint32_t kEndKeysAfterMs = 500;        // after the caller's last burst
constexpr size_t kGuardBytes = 16;
// What the caller sends in one run, at most: four times the receive ring and
// sixteen times the longest line, so a run still floods every buffer, while
// no input (a 16x burst repeats one byte up to 4,080 times) asks for
// seconds of work.
constexpr size_t kMaxCallerBytes = 4096;
constexpr uint8_t kGuard = 0xA5;

fuzz_support::ScratchDrive* drive = nullptr;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "door_input_fuzz: %s\n", what);
    std::abort();
}

int local_key(uint8_t kind, uint8_t value) {
    if ((kind & 2) == 0) return value;
    const int key = kExtendedKeyBase + value;
    return key == kKeyF9 ? kKeyF10 : key;
}

pc::BiosKey bios_key(int key) {
    if (key >= kExtendedKeyBase) return {0, static_cast<uint8_t>(key - kExtendedKeyBase)};
    return {static_cast<uint8_t>(key), 0};
}

// Plays the script into the keyboard and the line; all of it is scheduled
// before the door runs.
void schedule(Script& script, pc::testing::FakeHost& host, pc::testing::MemoryLine& line) {
    uint32_t caller_ms = 0;
    size_t caller_bytes = 0;
    while (!script.done()) {
        const uint8_t kind = script.next();
        const uint8_t value = script.next();
        const uint8_t delay = script.next();
        if ((kind & 1) != 0) {
            host.push_key(bios_key(local_key(kind, value)), delay);
            continue;
        }
        caller_ms = std::min(caller_ms + delay, kCallerTimeLimitMs);
        std::string burst;
        if ((kind & 2) != 0) {
            burst.assign(static_cast<size_t>(value) * 16, static_cast<char>(script.next()));
        } else {
            for (int i = 0; i < value && !script.done(); ++i)
                burst += static_cast<char>(script.next());
        }
        burst.resize(std::min(burst.size(), kMaxCallerBytes - caller_bytes));
        caller_bytes += burst.size();
        line.inject(burst, caller_ms);
    }
    for (const int key : {27, int{'N'}, 13})
        host.push_key(bios_key(key), caller_ms + kEndKeysAfterMs);
}

void check_line(const char* buffer, size_t size) {
    if (std::memchr(buffer + kGuardBytes, '\0', size) == nullptr)
        fail("line not terminated in its buffer");
    for (size_t i = 0; i < kGuardBytes; ++i) {
        if (static_cast<uint8_t>(buffer[i]) != kGuard ||
            static_cast<uint8_t>(buffer[kGuardBytes + size + i]) != kGuard) {
            fail("a byte outside the line buffer changed");
        }
    }
}

void run_line(size_t size, bool through_chat, pc::testing::FakeHost& host) {
    if (through_chat) host.push_key(bios_key(kKeyF10), 0);
    char buffer[kGuardBytes + 256 + kGuardBytes];
    std::memset(buffer, kGuard, sizeof buffer);
    door_getline(buffer + kGuardBytes, size);
    check_line(buffer, size);
}

void write_page(Script& script) {
    std::string text;
    for (int n = script.next() * 8; n > 0 && !script.done(); --n)
        text += static_cast<char>(script.next());
    fuzz_support::write_drive_file(*drive, "page.txt", text);
}

void shell_stand_in() {}

// Each layer's reset, from the top: the door (which closes what it has open
// and resets the console), the host's clock and keys, the machine. Done
// after each input rather than before, so that what the input put on the
// heap (the folders the DOS paths learnt) is freed within it: libFuzzer runs
// an input with more allocations than frees a second time to look for a leak.
void reset_all() {
    door_reset();
    drive->host->reset();
    pc::reset_machine();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    drive = &fuzz_support::boot_on_scratch_drive("door-input-fuzz");
    reset_all();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    pc::testing::FakeHost& host = *drive->host;
    scr_init();
    scr_fill(1, 1, 25, 80, ' ', 0x07);
    scr_cursor_move(1, 1);
    std::optional<pc::testing::SerialTestPorts> ports;
    ports.emplace(1, pc::LineService::uart);

    door_session.ansi = (data[0] & 1) != 0 ? 1 : 0;
    door_session.time_limit = 30'000;
    door_session.com_port = 1;
    door_session.baud = 38400;
    door_session.shell_hook = shell_stand_in;
    com_open(1);
    com_set_params(38400, 8, 0, 1);
    // A caller's XOFF holds the door's output until XON or lost carrier;
    // flow control is the serial driver's business, not this target's.
    com_state.xon_flow = 0;

    const int run = (data[0] >> 1) & 3;
    const size_t line_size = static_cast<size_t>(data[1] % 255) + 1;
    Script script(data + 2, size - 2);
    const bool paged = run >= 2;
    if (paged) write_page(script);
    schedule(script, host, ports->line());
    if (!paged) {
        run_line(line_size, run == 1, host);
    } else if (run == 2) {
        door_display_file_stop("C:\\PAGE.TXT");
    } else {
        door_display_file("C:\\PAGE.TXT");
    }
    if (door_session.in_chat != 0) fail("chat still marked as running");
    if (scr_cursor_row() < 1 || scr_cursor_row() > 25 || scr_cursor_col() < 1 ||
        scr_cursor_col() > 80) {
        fail("cursor off the screen");
    }
    com_close();
    ports.reset();
    reset_all();
    return 0;
}
