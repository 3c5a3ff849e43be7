// INT 10h: the video BIOS functions the console uses, for the adapter the
// machine was booted with.
#include <cstdint>

#include "pc/bios.h"
#include "pc/machine.h"
#include "pc/machine_internal.h"
#include "pc/memory.h"
#include "pc/screen_geometry.h"

namespace pc::detail {
namespace {

struct ModeInfo {
    uint8_t columns;
    uint8_t mode_control;  // value the BIOS writes to the CRT mode-control port
};

// Text modes only; graphics modes are not part of this machine.
bool mode_info(uint8_t mode, ModeInfo& info) {
    switch (mode) {
        case 0:
            info = {40, 0x2C};
            return true;
        case 1:
            info = {40, 0x28};
            return true;
        case 2:
            info = {80, 0x2D};
            return true;
        case 3:
            info = {80, 0x29};
            return true;
        case 7:
            info = {80, 0x29};
            return true;
        default:
            return false;
    }
}

bool adapter_supports(uint8_t mode) {
    switch (machine_config().adapter) {
        case VideoAdapter::monochrome:
            return mode == 7;
        case VideoAdapter::cga:
            return mode != 7;
        case VideoAdapter::ega_vga:
            return true;
    }
    return false;
}

uint8_t columns() {
    return mem_read8(kBdaColumns);
}

[[gnu::noinline]] void set_mode(uint8_t mode) {
    ModeInfo info{};
    if (!mode_info(mode, info) || !adapter_supports(mode)) return;
    mem_write8(kBdaVideoMode, mode);
    mem_write16(kBdaColumns, info.columns);
    mem_write16(kBdaPageSize, static_cast<uint16_t>(info.columns * kScreenRows * 2));
    for (uint32_t page = 0; page < 8; ++page) mem_write16(kBdaCursorPos + page * 2, 0);
    mem_write8(kBdaActivePage, 0);
    mem_write8(kBdaCrtModeControl, info.mode_control);
    const bool mono = mode == 7;
    mem_write8(kBdaCursorStart, mono ? 11 : 6);
    mem_write8(kBdaCursorEnd, mono ? 12 : 7);
    const uint32_t base = static_cast<uint32_t>(text_segment()) << 4;
    for (uint32_t cell = 0; cell < kTextMemoryBytes / 2; ++cell)
        mem_write16(base + cell * 2, 0x0720);
}

// Cursor of page 0 (the only page the console uses); the row and column
// are kept 0-based as the BIOS does.
uint8_t cursor_row() {
    return mem_read8(kBdaCursorPos + 1);
}
uint8_t cursor_col() {
    return mem_read8(kBdaCursorPos);
}
void set_cursor(uint8_t row, uint8_t col) {
    mem_write8(kBdaCursorPos, col);
    mem_write8(kBdaCursorPos + 1, row);
}

void scroll_whole_screen_up() {
    const uint32_t base = static_cast<uint32_t>(text_segment()) << 4;
    const uint32_t row_bytes = static_cast<uint32_t>(columns()) * 2;
    const uint32_t last_row = base + row_bytes * (kScreenRows - 1);
    const uint8_t blank_attr = mem_read8(last_row + 1);
    for (uint32_t at = base; at < last_row; ++at) mem_write8(at, mem_read8(at + row_bytes));
    for (uint32_t at = 0; at < row_bytes; at += 2)
        mem_write16(last_row + at, static_cast<uint16_t>(blank_attr << 8 | ' '));
}

// Function 0Eh: writes the character, keeping the cell's attribute, and
// moves on as a terminal does; scrolls the whole screen at the bottom.
[[gnu::noinline]] void teletype(uint8_t ch) {
    uint8_t row = cursor_row();
    uint8_t col = cursor_col();
    switch (ch) {
        case 0x07:
            host().beep();
            return;
        case 0x08:
            if (col > 0) --col;
            break;
        case 0x0D:
            col = 0;
            break;
        case 0x0A:
            ++row;
            break;
        default: {
            const uint32_t cell = (static_cast<uint32_t>(text_segment()) << 4) +
                                  (static_cast<uint32_t>(row) * columns() + col) * 2;
            mem_write8(cell, ch);
            if (++col >= columns()) {
                col = 0;
                ++row;
            }
        }
    }
    if (row >= kScreenRows) {
        scroll_whole_screen_up();
        row = kScreenRows - 1;
    }
    set_cursor(row, col);
}

// Kept out of line, so that the cursor calls made for every character stay
// small.
[[gnu::noinline, gnu::cold]] void present_if_due() {
    present_screen_if_due();
}

void video_service(Regs& r) {
    switch (r.ah()) {
        case 0x00:
            set_mode(r.al() & 0x7F);
            break;
        case 0x01:
            mem_write8(kBdaCursorStart, r.ch());
            mem_write8(kBdaCursorEnd, r.cl());
            break;
        case 0x02:
            if (r.bh() == 0) set_cursor(r.dh(), r.dl());
            break;
        case 0x03:
            // Whole words: the caller reads DX and CX at once.
            r.dx = mem_read16(kBdaCursorPos);  // DH row, DL column
            r.cx =
                static_cast<uint16_t>(mem_read8(kBdaCursorStart) << 8 | mem_read8(kBdaCursorEnd));
            break;
        case 0x05:
            mem_write8(kBdaActivePage, r.al());
            break;
        case 0x0E:
            teletype(r.al());
            break;
        case 0x0F:
            r.set_al(mem_read8(kBdaVideoMode));
            r.set_ah(columns());
            r.set_bh(mem_read8(kBdaActivePage));
            break;
        case 0x12:
            // Alternate select, EGA information: only an EGA or VGA answers.
            if (r.bl() == 0x10 && machine_config().adapter == VideoAdapter::ega_vga) {
                r.set_bh(mem_read8(kBdaVideoMode) == 7 ? 1 : 0);
                r.set_bl(0x03);  // 256 KiB
                r.cx = 0;
            }
            break;
        default:
            break;
    }
    // Reading the host clock costs more than the call itself: look at it
    // only every 64th call, which is still far more often than every 20 ms
    // while the door writes.
    static uint32_t calls = 0;
    if ((++calls & 63) == 0) present_if_due();
}

}  // namespace

void install_video_bios() {
    setvect(kIntVideo, install_code(video_service));
    const MachineConfig& config = machine_config();
    uint8_t mode = config.video_mode;
    if (!adapter_supports(mode)) mode = config.adapter == VideoAdapter::monochrome ? 7 : 3;
    set_mode(mode);
}

}  // namespace pc::detail
