// The machine as a whole: booting it on a host, its configuration, the clock
// services and the idle wait.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/host.h"

namespace pc {

inline constexpr int kComPorts = 4;
inline constexpr int kDriveLetters = 26;

enum class VideoAdapter { cga, ega_vga, monochrome };

// Whether the sysop's terminal is the local screen.
enum class ConsoleChoice {
    automatic,  // the terminal when one is attached and it is not the caller's line
    tty,
    none,  // console text goes to standard error
};

// The character set the caller's terminal speaks; the door itself speaks CP437.
enum class CallerCharset { cp437, utf8 };

// What the machine is built from on the host, as an emulator's settings are:
// the host layer fills it from the environment at boot (pc/posix/machine_settings.h);
// tests, fuzz targets, benchmarks and tools give their own.
struct HostSettings {
    // Host folder of each DOS drive, A to Z; empty for the host's root.
    std::array<std::string, kDriveLetters> drives;
    // The line of COM1..COM4 as its setting text (a device, "stdio", "fd:N",
    // each may be preceded by "telnet:"; an empty text names no line). None:
    // the line the program names for the port (a drop file's socket), else
    // the default device /dev/ttyS0..3.
    std::array<std::optional<std::string>, kComPorts> com_lines;
    // What gave each line its setting, named in a report when the line is no
    // use ("--line" for the program's command line); empty: DOORWARD_COMn.
    std::array<std::string, kComPorts> com_line_sources;
    ConsoleChoice console = ConsoleChoice::automatic;
    CallerCharset caller_charset = CallerCharset::cp437;
    // For tests only: the host's clock, sleeps and waits run this many times
    // faster than real time, so a door's minute passes in a second at 60.
    uint32_t clock_rate = 1;

    // Drive `letter` (A-Z, either case) on `folder`.
    void set_drive(char letter, std::string folder);
};

// What the PC and its DOS answer. The host machine takes the defaults; the
// test machine picks its own to reach every branch of the console code.
struct MachineConfig {
    VideoAdapter adapter = VideoAdapter::ega_vga;
    uint8_t video_mode = 3;  // mode at boot (7 on a monochrome adapter)
    uint8_t dos_major = 6;
    uint8_t dos_minor = 22;
    bool desqview = false;          // answers INT 21h AX=2B01h and INT 15h AX=10xxh
    uint8_t windows_answer = 0x00;  // AL after INT 2Fh AX=1600h
    bool share_installed = true;    // INT 2Fh AX=1000h answers FFh
    HostSettings host{};
};

// Resets memory, vectors, ports, BIOS and DOS state and starts the machine on
// `host`, which must outlive it (or the next boot).
void boot(Host& host, const MachineConfig& config = {});
// The machine as boot left it, on the host and configuration it has: what
// boot resets, reset again (the devices installed since are gone). A process
// that runs many programs on one machine (a fuzz target) boots once and
// resets before each.
void reset_machine();
[[nodiscard]] bool booted();
// Frees what boot and the programs since put on the heap (the services and
// handlers behind the vectors), so that a process that boots machine after
// machine keeps nothing of the ones before; calls through the vectors then
// reach nothing until the next boot.
void release_machine_heap();

[[nodiscard]] Host& host();
[[nodiscard]] const MachineConfig& machine_config();
[[nodiscard]] MachineConfig& mutable_machine_config();

// The host's request to end the run as on a lost carrier: the BBS hung up
// or stops the node (SIGHUP, SIGTERM or SIGPIPE on the host). Noting it only
// sets a flag, so a signal handler may call it; from then on every serial
// line shows no carrier (pc/line.h), and a door's wait loop ends the run as
// on a lost carrier, for a local caller too. boot() clears it.
void note_hangup_request();
[[nodiscard]] bool hangup_requested();

// Why the machine itself ends the run (a line setting that names no usable
// line), noted just before it does, so that the program's exit handlers can
// report it; the first one noted holds. Empty while there is none; boot()
// clears it.
void note_end_reason(std::string_view reason);
[[nodiscard]] const std::string& end_reason();

// The program's test of the caller's stay, heard by every wait that can
// last (a transmit wait, a lock wait, the key wait) at least at every tick of
// the BIOS clock. The upper layer sets it at start-up and may end the run
// from it: on the host's hang-up request, and on the caller's time once
// `line_stalled` (the line has let a whole transmit budget pass). None by
// default; boot() clears it.
using StayCheck = void (*)(bool line_stalled);
void set_stay_check(StayCheck check);
// Runs the check, unless a StayHold lives.
void check_stay(bool line_stalled = false);
// While one lives, check_stay() does nothing: an update that must be made
// whole (a post, a level change) is made first; a hang-up ends the run at
// the next wait after it. Its waits for other nodes' locks give up once the
// hang-up grace is spent.
class StayHold {
  public:
    StayHold();
    ~StayHold();
    StayHold(const StayHold&) = delete;
    StayHold& operator=(const StayHold&) = delete;
};
// delay_ms() in slices of at most one tick, with check_stay() after each.
void delay_checking_stay(uint32_t ms);
// delay_ms() in slices of at most one tick, ended at the first slice that
// begins after a hang-up request (none at all after one already noted).
void delay_until_hangup(uint32_t ms);

// How long after the host's hang-up request the waits of a held update may
// still go on, all of them together: the hosts that run doors kill one that
// lingers (SIGKILL some ten seconds after SIGHUP), and a wait cut short
// leaves the update undone but whole, a kill possibly not.
inline constexpr uint32_t kHangupGrace_ms = 5000;
inline constexpr uint32_t kNoHangupRequested = UINT32_MAX;
// What is left of the grace: kNoHangupRequested before a hang-up request,
// then kHangupGrace_ms less the time since the first wait (or this call)
// saw it, down to 0.
[[nodiscard]] uint32_t hangup_grace_left_ms();

// The host's clock as seconds since 1970-01-01 00:00 UTC (one-time codes).
[[nodiscard]] int64_t utc_seconds();

// Milliseconds since boot (32-bit, wraps after 49 days).
[[nodiscard]] uint32_t millis();
// A plain pause of the whole machine (the host sleeps; tests advance their
// clock). The serial output goes out first.
void delay_ms(uint32_t ms);
// The idle wait: sends the serial output, shows the screen, then blocks until
// a key, line input or about 20 ms. Pending interrupts are delivered afterwards.
void idle_wait();
// The same, for a waiting loop that needs to look again only after
// `timeout_ms` (a door's clock that reads whole seconds).
void idle_wait(uint32_t timeout_ms);

// The serial ports send what the program wrote in batches: the ports install
// this flush, and the machine runs it before every pause and idle wait and
// when the program polls the keyboard (the program waits for input then).
void set_serial_flush(void (*flush)());
void flush_serial_output();

// Brings the display up to date now (also done by the idle wait and, at
// most every 20 ms, by the video services).
void present_screen();
// Shows the screen if 20 ms have passed since it was last shown.
void present_screen_if_due();

}  // namespace pc
