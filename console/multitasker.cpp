// Multitasker detection and time-slice release. The door asks once at
// start-up which multitasker it runs under and then, on every pass of a
// waiting loop, gives the rest of its time slice back to it.
#include "console/multitasker.h"

#include <array>

#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/machine.h"

uint16_t mt_kind = MT_NONE;

namespace {

constexpr uint8_t kOs2Major = 20;      // OS/2 reports DOS version 20.xx
constexpr uint8_t kOs2IdleMinor = 10;  // 2.1 and later know the idle call

struct DosVersion {
    uint8_t major = 0, minor = 0;
};

DosVersion dos_version() {
    pc::Regs regs;
    regs.ax = 0x3000;
    pc::intr(pc::kIntDos, regs);
    return DosVersion{regs.al(), regs.ah()};
}

// DESQview answers a set-date call with an impossible date ("DESQ") that DOS
// itself rejects with AL = FFh.
bool desqview_present() {
    pc::Regs regs;
    regs.ax = 0x2B01;
    regs.cx = 0x4445;
    regs.dx = 0x5351;
    pc::intr(pc::kIntDos, regs);
    return regs.al() != 0xFF;
}

// Enhanced-mode installation check: 00h and 80h mean no Windows, 01h and 02h
// a Windows/386 that cannot be told apart; 03h and above run in enhanced
// mode, and FFh is Windows/386 2.x.
bool windows_present() {
    pc::Regs regs;
    regs.ax = 0x1600;
    pc::intr(pc::kIntMultiplex, regs);
    const uint8_t answer = regs.al();
    return answer != 0x00 && answer != 0x80 && answer != 0x01 && answer != 0x02;
}

bool os2_20_present() {
    const DosVersion version = dos_version();
    return version.major >= kOs2Major && version.minor < kOs2IdleMinor;
}

bool os2_21_present() {
    const DosVersion version = dos_version();
    return version.major >= kOs2Major && version.minor >= kOs2IdleMinor;
}

// Plain DOS has nobody to give the time slice to; on the host the idle wait
// stands in for it so that a waiting door uses no processor time.
void release_none() {
    pc::idle_wait();
}

void release_desqview() {
    pc::Regs regs;
    regs.ax = 0x101A;  // switch to DESQview's stack
    pc::intr(pc::kIntSystem, regs);
    regs.ax = 0x1000;  // give up the time slice
    pc::intr(pc::kIntSystem, regs);
    regs.ax = 0x1025;  // back to the program's stack
    pc::intr(pc::kIntSystem, regs);
}

// Windows and the OS/2 2.0 virtual DOS machine: release the current virtual
// machine's time slice.
void release_virtual_machine() {
    pc::Regs regs;
    regs.ax = 0x1680;
    pc::intr(pc::kIntMultiplex, regs);
}

// OS/2 2.1 and later: the idle call with AX = 1, DX = 0 and interrupts on.
void release_os2_idle() {
    pc::enable();
    pc::os2_idle_call();
}

using Detection = bool (*)();
using Release = void (*)();

// Tests for kinds 1 to 4, run in kind order.
constexpr std::array<Detection, 4> kDetections{desqview_present, windows_present, os2_20_present,
                                               os2_21_present};
// Release routines for kinds 0 to 4.
constexpr std::array<Release, 5> kReleases{release_none, release_desqview, release_virtual_machine,
                                           release_virtual_machine, release_os2_idle};

}  // namespace

MultitaskerKind mt_detect() {
    mt_kind = MT_NONE;
    for (size_t i = 0; i < kDetections.size(); ++i) {
        if (kDetections[i]()) {
            mt_kind = static_cast<uint16_t>(i + 1);
            break;
        }
    }
    return static_cast<MultitaskerKind>(mt_kind);
}

void mt_release(uint32_t idle_ms) {
    if (mt_kind == MT_NONE) {
        pc::idle_wait(idle_ms);
    } else {
        mt_release();
    }
}

void mt_release() {
    // mt_kind is only ever set by mt_detect; any other value counts as none.
    const size_t kind = mt_kind < kReleases.size() ? size_t{mt_kind} : size_t{MT_NONE};
    kReleases[kind]();
}
