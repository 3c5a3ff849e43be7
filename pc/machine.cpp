/*
 * Holds the state of the one running machine and gives the rest of the program its clock, its
 * pauses and its screen refresh. Booting replaces that state as a whole, then resets memory, ports
 * and interrupts before the BIOS and DOS services go in. Pauses and idle waits share one path:
 * serial output goes out, the screen is shown, the host sleeps or waits, and pending interrupts
 * are delivered. Hang-up requests arrive through a separate flag, which the sliced delays and the
 * grace countdown consult. Most calls need a booted host and abort without one.
 */
#include "pc/machine.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "pc/bios.h"
#include "pc/machine_internal.h"
#include "pc/memory.h"
#include "pc/pic.h"
#include "pc/ports.h"

namespace pc {
namespace {

// The PIT runs the BIOS clock at 1193182 / 65536 ticks a second.
constexpr uint64_t kPitHz = 1193182;
// 1573040 ticks make one day at about 18.2 a second; the counter in the BIOS data area wraps to 0
// here.
constexpr uint64_t kTicksPerDay = 0x1800B0;
constexpr uint32_t kPresentIntervalUs = 20'000;
constexpr uint32_t kIdleWaitMs = 20;
constexpr uint32_t kTickMs = 54;  // a BIOS tick is 54.9 ms

// start_machine() assigns a fresh one, so a field added here returns to its initialiser at each
// boot; only config is carried over.
struct MachineState {
    Host* host = nullptr;
    MachineConfig config;
    uint64_t boot_us = 0;
    uint64_t boot_seconds_of_day = 0;
    uint64_t last_present_us = 0;
    bool presented_once = false;
    void (*serial_flush)() = nullptr;
    StayCheck stay_check = nullptr;
    int stay_holds = 0;
    std::optional<uint32_t> hangup_seen_ms;  // millis() when a wait first saw the request
    std::string end_reason;
};

MachineState machine;

Host& require_host() {
    if (machine.host == nullptr) {
        std::fputs("machine: used before boot\n", stderr);
        std::abort();
    }
    return *machine.host;
}

void init_bios_data_area() {
    // Keyboard buffer: empty, head and tail at its start.
    detail::mem_write16(detail::kBdaKbdHead, detail::kKbdBufferStart);
    detail::mem_write16(detail::kBdaKbdTail, detail::kKbdBufferStart);
    // Equipment word: 80x25 colour or monochrome display.
    const bool mono = machine.config.adapter == VideoAdapter::monochrome;
    detail::mem_write16(detail::kBdaBase + 0x10, mono ? 0x0030 : 0x0020);
}

// Status port of the display adapter: the retrace bits cycle as the CRT
// scans, so that a program waiting for them sees each edge.
class VideoStatusPort : public PortDevice {
  public:
    // The phase advances per read, not with time, so a polling loop ends after a bounded number of
    // reads. Phases 1, 3, 5 and 7 set display enable and 7 adds vertical retrace: of eight reads
    // in a row, four show the first bit and one shows both. The two status addresses share the
    // phase.
    uint8_t read_port(uint16_t port) override {
        if (port != kCgaStatusPort && port != 0x3BA) return 0xFF;
        phase_ = (phase_ + 1) % 8;
        uint8_t status = (phase_ % 2 == 1) ? kCgaStatusDisplayEnable : 0;
        if (phase_ == 7) status |= kCgaStatusVerticalRetrace;
        return status;
    }
    void write_port(uint16_t, uint8_t) override {}

  private:
    int phase_ = 0;
};

VideoStatusPort video_status_port;

}  // namespace

namespace detail {

// Computes the count afresh from the time of day at boot plus the time elapsed, so missed
// refreshes lose no ticks. At 01:00:00 the result is 65543 (10007h): low word 0007h, high word
// 0001h. Before boot there is no clock, and the stored bytes stay as they are.
void refresh_tick_counter() {
    if (machine.host == nullptr) return;
    const uint64_t elapsed_us = machine.host->monotonic_us() - machine.boot_us;
    const uint64_t since_midnight_us = machine.boot_seconds_of_day * 1'000'000 + elapsed_us;
    const uint64_t ticks = since_midnight_us * kPitHz / 65536 / 1'000'000;
    mem_write16(kBdaTicks, static_cast<uint16_t>(ticks % kTicksPerDay));
    mem_write16(kBdaTicks + 2, static_cast<uint16_t>((ticks % kTicksPerDay) >> 16));
    if (ticks >= kTicksPerDay) mem_write8(kBdaMidnight, 1);
}

// Goes by the mode byte in the BIOS data area, not the configured adapter, so it follows a later
// change of that byte.
uint16_t text_segment() {
    return mem_read8(kBdaVideoMode) == 7 ? kMonoTextSegment : kColorTextSegment;
}

}  // namespace detail

namespace {
// Kept out of MachineState because a signal handler writes it: this type is one the language lets
// a handler store to. Replacing the state does not clear it, so start_machine() does.
volatile std::sig_atomic_t hangup_flag = 0;
}  // namespace

void note_hangup_request() {
    hangup_flag = 1;
}
bool hangup_requested() {
    return hangup_flag != 0;
}

void note_end_reason(std::string_view reason) {
    if (machine.end_reason.empty()) machine.end_reason = reason;
}
const std::string& end_reason() {
    return machine.end_reason;
}

void set_stay_check(StayCheck check) {
    machine.stay_check = check;
}

// The handler records no time, so the first call that sees the flag starts the countdown. Seen at
// 1000 ms, a call at 3500 returns 2500, and from 6000 on the result is 0. The unsigned difference
// stays right when millis() wraps in between.
uint32_t hangup_grace_left_ms() {
    if (!hangup_requested()) return kNoHangupRequested;
    const uint32_t now_ms = millis();
    if (!machine.hangup_seen_ms) machine.hangup_seen_ms = now_ms;
    const uint32_t spent_ms = now_ms - *machine.hangup_seen_ms;
    return spent_ms < kHangupGrace_ms ? kHangupGrace_ms - spent_ms : 0;
}

void check_stay(bool line_stalled) {
    (void)hangup_grace_left_ms();  // the grace runs from the first wait that sees the request
    if (machine.stay_check != nullptr && machine.stay_holds == 0) machine.stay_check(line_stalled);
}

// A count, not a flag, so holds may nest: the check resumes when the last one is gone.
StayHold::StayHold() {
    ++machine.stay_holds;
}
StayHold::~StayHold() {
    --machine.stay_holds;
}

namespace {

// delay_ms() in slices of at most one tick while `go_on()`, asked before each
// slice and after the last, holds.
template <typename GoOn>
void delay_in_slices(uint32_t ms, GoOn go_on) {
    // 120 ms runs as slices of 54, 54 and 12, with go_on() asked four times. A delay of 0 still
    // asks it once.
    while (go_on() && ms > 0) {
        const uint32_t slice = ms < kTickMs ? ms : kTickMs;
        delay_ms(slice);
        ms -= slice;
    }
}

}  // namespace

void delay_checking_stay(uint32_t ms) {
    delay_in_slices(ms, [] {
        check_stay();
        return true;
    });
}

void delay_until_hangup(uint32_t ms) {
    delay_in_slices(ms, [] { return !hangup_requested(); });
}

namespace {

// Boot on `host` with the configuration in machine.config.
void start_machine(Host& host) {
    hangup_flag = 0;
    // Moved out first, because the assignment below would wipe it along with the rest.
    MachineConfig config = std::move(machine.config);
    machine = MachineState{};
    machine.host = &host;
    machine.config = std::move(config);
    machine.boot_us = host.monotonic_us();
    const LocalTime now = host.local_time();
    machine.boot_seconds_of_day =
        static_cast<uint64_t>(now.hour * 3600 + now.minute * 60 + now.second);

    // The resets must precede the installs: clearing memory later would erase the BIOS data area,
    // and resetting ports or interrupts later would drop the devices and services just put in.
    detail::clear_memory();
    detail::reset_ports();
    detail::reset_interrupts();
    init_bios_data_area();
    map_ports(0x3DA, 0x3DA, &video_status_port);
    map_ports(0x3BA, 0x3BA, &video_status_port);
    detail::install_video_bios();
    detail::install_keyboard_bios();
    detail::install_dos_services();
    install_irq9_redirect();
    detail::refresh_tick_counter();
}

}  // namespace

void boot(Host& host, const MachineConfig& config) {
    machine.config = config;
    start_machine(host);
}

void reset_machine() {
    // Changes made through mutable_machine_config() survive, since the configuration is taken from
    // the current state.
    start_machine(require_host());
}

void HostSettings::set_drive(char letter, std::string folder) {
    // Setting bit 5 folds upper case to lower: 'C' (43h) becomes 'c' (63h), index 2.
    const int index = (letter | 0x20) - 'a';
    if (index < 0 || index >= kDriveLetters) {
        std::fprintf(stderr, "machine: no drive %c\n", letter);
        std::abort();
    }
    drives[static_cast<size_t>(index)] = std::move(folder);
}

void release_machine_heap() {
    // The host pointer stays, so booted() remains true afterwards.
    detail::reset_interrupts();
}

bool booted() {
    return machine.host != nullptr;
}
Host& host() {
    return require_host();
}
const MachineConfig& machine_config() {
    return machine.config;
}
MachineConfig& mutable_machine_config() {
    return machine.config;
}

int64_t utc_seconds() {
    return require_host().utc_seconds();
}

uint32_t millis() {
    return static_cast<uint32_t>((require_host().monotonic_us() - machine.boot_us) / 1000);
}

void delay_ms(uint32_t ms) {
    flush_serial_output();
    present_screen();  // what was written before the pause shows during it
    require_host().sleep_us(static_cast<uint64_t>(ms) * 1000);
    // Requests raised during the sleep are served before the caller goes on, so interrupt handlers
    // may have run by the time this returns.
    deliver_interrupts();
}

void idle_wait() {
    idle_wait(kIdleWaitMs);
}

void idle_wait(uint32_t timeout_ms) {
    flush_serial_output();
    present_screen();
    require_host().wait_for_input(timeout_ms);
    deliver_interrupts();
}

void set_serial_flush(void (*flush)()) {
    machine.serial_flush = flush;
}

void flush_serial_output() {
    if (machine.serial_flush != nullptr) machine.serial_flush();
}

void present_screen() {
    Host& h = require_host();
    if (!h.has_display()) return;
    const uint8_t mode = detail::mem_read8(detail::kBdaVideoMode);
    const uint16_t segment = detail::text_segment();
    DisplayFrame frame;
    // The frame points into the machine's memory rather than holding a copy of the cells.
    frame.cells = memory_span(segment, 0, kTextMemoryBytes).data();
    frame.cursor_col = detail::mem_read8(detail::kBdaCursorPos);
    frame.cursor_row = detail::mem_read8(detail::kBdaCursorPos + 1);
    // Bit 5 of the cursor start byte hides the cursor.
    frame.cursor_visible = (detail::mem_read8(detail::kBdaCursorStart) & 0x20) == 0;
    frame.monochrome = mode == 7;
    h.present(frame);
    machine.last_present_us = h.monotonic_us();
    machine.presented_once = true;
}

void present_screen_if_due() {
    Host& h = require_host();
    if (!h.has_display()) return;
    // Without the flag, a host clock that starts near 0 would hold back the first frame.
    if (!machine.presented_once ||
        h.monotonic_us() - machine.last_present_us >= kPresentIntervalUs) {
        present_screen();
    }
}

uint32_t bios_ticks() {
    // peekd() refreshes the counter before reading it, so the value is current.
    return peekd(kBiosDataSegment, kBdaTickCount);
}

void os2_idle_call() {
    idle_wait();
}

}  // namespace pc
