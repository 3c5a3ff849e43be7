// Fuzzes the local ANSI interpreter with any byte stream. The first two bytes
// place the cursor before the stream starts (also in the status rows and off
// the screen, as a stray cursor may be left); the rest goes to ansi_putc one
// byte at a time. After every byte:
// - the sequence buffer has not grown past `seq` (its length stays below the
//   buffer's size and the byte after the buffer keeps its marker);
// - the cursor is inside the door window;
// - rows 24-25 still hold their marker pattern, unless the correction of a
//   stray cursor ran (seen through the status-line hook), which must leave
//   them blank in 70h, and then only once and only for a cursor below row 23.
// After the whole stream, video memory beyond the 4000 bytes of text memory is
// unchanged, and the same stream in one write (ansi_write) gives the same
// window, cursor, interpreter state and status-line redraws.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/ansi.h"
#include "console/console.h"
#include "console/screen.h"
#include "pc/memory.h"
#include "pc/testing/fake_host.h"

namespace {

constexpr size_t kRowBytes = 160;
constexpr size_t kStatusOffset = 23 * kRowBytes;  // rows 24 and 25
constexpr size_t kStatusBytes = 2 * kRowBytes;
constexpr size_t kVideoSegmentBytes = 0x10000;
constexpr size_t kGuardBytes = kVideoSegmentBytes - pc::kTextMemoryBytes;

// The byte of AnsiState right after `seq`: padding before `seq_len`.
constexpr size_t kSeqEnd = sizeof(AnsiState::seq);
static_assert(offsetof(AnsiState, seq_len) > kSeqEnd, "a marker byte follows seq");

constexpr uint8_t kSeqMarker = 0xA5;

int status_redraws = 0;
void count_status_redraw() {
    ++status_redraws;
}

void fail(const char* what, size_t at) {
    std::fprintf(stderr, "ansi_fuzz: %s (after input byte %zu)\n", what, at);
    std::abort();
}

// The marker patterns, made once: rows 24-25 and the video memory after text memory.
struct Patterns {
    std::array<uint8_t, kStatusBytes> status{};
    std::array<uint8_t, kGuardBytes> guard{};
    Patterns() {
        for (size_t i = 0; i < status.size(); ++i) status[i] = static_cast<uint8_t>(0x30 + i % 61);
        for (size_t i = 0; i < guard.size(); ++i) guard[i] = static_cast<uint8_t>(i * 7 + 3);
    }
};
const Patterns patterns;

uint8_t* text_segment() {
    return pc::memory_span(pc::kColorTextSegment, 0, kVideoSegmentBytes).data();
}
uint8_t* status_rows() {
    return text_segment() + kStatusOffset;
}

void paint_status_rows() {
    std::memcpy(status_rows(), patterns.status.data(), kStatusBytes);
}
bool status_rows_painted() {
    return std::memcmp(status_rows(), patterns.status.data(), kStatusBytes) == 0;
}

bool status_rows_blank() {
    const uint8_t* status = status_rows();
    for (size_t i = 0; i < kStatusBytes; i += 2) {
        if (status[i] != ' ' || status[i + 1] != 0x70) return false;
    }
    return true;
}

bool guard_intact() {
    return std::memcmp(text_segment() + pc::kTextMemoryBytes, patterns.guard.data(), kGuardBytes) ==
           0;
}

uint8_t& seq_end_byte() {
    return reinterpret_cast<unsigned char*>(&ansi_state)[kSeqEnd];
}

// What the stream leaves behind, for comparing the two ways of feeding it.
// Rows 24-25 are left out: the byte-by-byte run paints them again after
// every correction.
struct Outcome {
    std::array<uint8_t, kStatusOffset> window{};
    int row = 0, col = 0;
    AnsiState ansi;
    int redraws = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome outcome() {
    Outcome o;
    std::memcpy(o.window.data(), text_segment(), o.window.size());
    o.row = scr_cursor_row();
    o.col = scr_cursor_col();
    o.ansi = ansi_state;
    o.redraws = status_redraws;
    return o;
}

void start(const uint8_t* data, size_t size) {
    console_reset();
    scr_init();
    status_line_hook = count_status_redraw;
    seq_end_byte() = kSeqMarker;
    status_redraws = 0;
    uint8_t* video = text_segment();
    for (size_t i = 0; i < pc::kTextMemoryBytes; i += 2) {
        video[i] = static_cast<uint8_t>('a' + i / kRowBytes);
        video[i + 1] = 0x1E;
    }
    std::memcpy(video + pc::kTextMemoryBytes, patterns.guard.data(), kGuardBytes);
    paint_status_rows();
    // Rows 1-25, or 0 (the BIOS then reports row 256); columns 1-80.
    const int row = size > 0 ? data[0] % 26 : 1;
    const int col = size > 1 ? 1 + data[1] % 80 : 1;
    scr_cursor_move(row, col);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static pc::testing::TestMachine machine;
    static const bool ready = [] {
        machine.host().set_display(false);  // BEL then goes to the captured console
        return true;
    }();
    (void)ready;

    const size_t skip = std::min<size_t>(size, 2);
    start(data, size);
    ansi_write(reinterpret_cast<const char*>(data) + skip, size - skip);
    const Outcome one_write = outcome();
    if (!guard_intact() || seq_end_byte() != kSeqMarker) {
        fail("write outside text memory or seq in one write", size);
    }

    start(data, size);
    for (size_t i = 2; i < size; ++i) {
        const bool stray = scr_cursor_row() > 23;
        const int redraws_before = status_redraws;
        ansi_putc(data[i]);

        if (ansi_state.seq_len < 0 || static_cast<size_t>(ansi_state.seq_len) >= kSeqEnd) {
            fail("sequence length outside seq", i);
        }
        if (seq_end_byte() != kSeqMarker) fail("write past the end of seq", i);
        const int row = scr_cursor_row();
        const int col = scr_cursor_col();
        if (row < 1 || row > 23 || col < 1 || col > 80) fail("cursor left the door window", i);

        const int redraws = status_redraws - redraws_before;
        if (redraws == 0) {
            if (!status_rows_painted()) fail("status rows changed without the correction", i);
            continue;
        }
        if (redraws != 1 || !stray) fail("status line redrawn without a stray cursor", i);
        if (!status_rows_blank()) fail("correction left the status rows not blank in 70h", i);
        paint_status_rows();
    }

    if (!guard_intact()) fail("write outside text memory", size);
    if (!(outcome() == one_write)) fail("one write differs from byte by byte", size);
    machine.host().clear_console();
    return 0;
}
