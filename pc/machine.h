// The machine as a whole: booting it on a host, its configuration, the clock
// services and the idle wait.
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace pc {

enum class VideoAdapter { cga, ega_vga, monochrome };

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
};

// Resets memory, vectors, ports, BIOS and DOS state and starts the machine on
// `host`, which must outlive it (or the next boot).
void boot(Host& host, const MachineConfig& config = {});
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
