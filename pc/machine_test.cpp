// The machine's core: memory, ports, vectors, software and hardware
// interrupts, the clock.
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/testing/fake_host.h"

namespace pc {
namespace {

TEST(Memory, WordsAreLittleEndianAndSegmentsOverlap) {
    testing::TestMachine m;
    // 2000:0010 is linear 20010h, which takes the low byte EFh; BEh goes to 20011h, and 2001:0001
    // is that same address.
    pokew(0x2000, 0x0010, 0xBEEF);
    EXPECT_EQ(peekb(0x2000, 0x0010), 0xEF);
    EXPECT_EQ(peekb(0x2001, 0x0001), 0xBE);  // same linear address, other segment
    pokew(0xFFFF, 0xFFFF, 0x1234);           // the top of the high memory area
    EXPECT_EQ(peekw(0xFFFF, 0xFFFF), 0x1234);
}

TEST(Memory, EveryBootStartsFromClearedMemory) {
    testing::TestMachine m;
    pokeb(0x5000, 0x0000, 0xAA);    // conventional memory no service uses
    pokew(0xFFFF, 0xFFFE, 0x1234);  // the top of the high memory area
    boot(m.host());
    EXPECT_EQ(peekb(0x5000, 0x0000), 0);
    EXPECT_EQ(peekw(0xFFFF, 0xFFFE), 0);
    // The second round catches a clear that forgets to track new writes to a page it has already
    // cleared once.
    pokeb(0x5000, 0x0000, 0x55);  // and again after a boot that cleared
    boot(m.host());
    EXPECT_EQ(peekb(0x5000, 0x0000), 0);
}

TEST(Memory, SpanLeavingTheAddressSpaceAborts) {
    testing::TestMachine m;
    EXPECT_EQ(memory_span(0xB800, 0, kTextMemoryBytes).size(), kTextMemoryBytes);
    // FFFF:FFF0 is linear 10FFE0h, and 100h bytes from there run to 1100DFh, past 10FFEFh, the
    // highest address a segment and offset can form.
    EXPECT_DEATH((void)memory_span(0xFFFF, 0xFFF0, 0x100), "leaves the address space");
}

// Answers 5Ah so that a read that reached the device differs from the FFh of a floating port, and
// logs the accesses in order.
class RecordingPort : public PortDevice {
  public:
    uint8_t read_port(uint16_t port) override {
        reads.push_back(port);
        return 0x5A;
    }
    void write_port(uint16_t port, uint8_t value) override { writes.push_back({port, value}); }
    std::vector<uint16_t> reads;
    std::vector<std::pair<uint16_t, uint8_t>> writes;
};

TEST(Ports, DispatchToTheDeviceThatClaimedThemAndFloatElsewhere) {
    testing::TestMachine m;
    RecordingPort device;
    map_ports(0x2F8, 0x2FF, &device);
    EXPECT_EQ(inp(0x2FD), 0x5A);
    outp(0x2F8, 0x41);
    EXPECT_EQ(inp(0x3F8), 0xFF);
    unmap_ports(&device);
    EXPECT_EQ(inp(0x2FD), 0xFF);
    // Three reads were made, but just the one between mapping and unmapping, at a claimed port,
    // may reach the device.
    EXPECT_EQ(device.reads, std::vector<uint16_t>{0x2FD});
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0], std::make_pair(uint16_t{0x2F8}, uint8_t{0x41}));
}

TEST(Ports, ReleasingADeviceFreesOnlyThePortsItStillHoldsAndBootFreesAll) {
    testing::TestMachine m;
    RecordingPort first;
    RecordingPort second;
    map_ports(0x2F8, 0x2FF, &first);
    map_ports(0x2FC, 0x303, &second);  // takes over the upper half of first's range
    map_ports(0x2FE, 0x2FE, nullptr);  // and one port goes back to floating
    // By now first holds only 2F8h to 2FBh. Releasing it must not touch 2FCh to 303h, which second
    // took over, nor claim 2FEh back.
    unmap_ports(&first);
    EXPECT_EQ(inp(0x2F8), 0xFF);
    EXPECT_EQ(inp(0x2FC), 0x5A);
    EXPECT_EQ(inp(0x2FE), 0xFF);
    EXPECT_EQ(inp(0x303), 0x5A);
    // Both devices answer 5Ah, so the empty log is what proves that second served those reads.
    EXPECT_TRUE(first.reads.empty());
    map_ports(0x2FE, 0x2FE, &first);  // a freed port can be claimed again
    EXPECT_EQ(inp(0x2FE), 0x5A);
    EXPECT_EQ(first.reads, std::vector<uint16_t>{0x2FE});
    unmap_ports(&second);
    EXPECT_EQ(inp(0x2FC), 0xFF);
    EXPECT_EQ(inp(0x2FE), 0x5A);
    boot(m.host());
    EXPECT_EQ(inp(0x2FE), 0xFF);
    // The two reads are those of 2FEh before and after second was released; the one after boot
    // reached nobody.
    EXPECT_EQ(first.reads.size(), 2u);
}

TEST(Vectors, LiveInTheTableAtAddressZeroAndRunTheirCode) {
    testing::TestMachine m;
    int calls = 0;
    const FarPtr service = install_code([&](Regs& r) {
        ++calls;
        r.set_al(0x77);
    });
    setvect(0x60, service);
    // Each vector takes four bytes, offset first and then segment, so vector 60h starts at address
    // 180h.
    EXPECT_EQ(peekw(0, 0x60 * 4), service.offset);
    EXPECT_EQ(peekw(0, 0x60 * 4 + 2), service.segment);
    Regs r;
    intr(0x60, r);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.al(), 0x77);
    Regs untouched;
    untouched.ax = 0x1234;
    intr(0x61, untouched);  // points nowhere: a bare IRET
    EXPECT_EQ(untouched.ax, 0x1234);
}

TEST(Vectors, CodeImageBytesAreVisibleAtTheHandlerAddress) {
    testing::TestMachine m;
    const uint8_t image[8] = {0xEB, 0x06, 0, 0, 0, 0, 0x54, 0x19};
    const FarPtr p = install_code([](Regs&) {}, image);
    // Bytes 6 and 7 of the image, 54h and 19h, read as the little-endian word 1954h.
    EXPECT_EQ(peekw(p.segment, static_cast<uint16_t>(p.offset + 6)), 0x1954);
}

TEST(Vectors, ReleasingTheMachineHeapFreesTheServicesAndLeavesVectorsLeadingNowhere) {
    testing::TestMachine m;
    auto held = std::make_shared<int>(0);
    setvect(0x60, install_code([held](Regs& r) { r.set_al(0x77); }));
    // One reference is the test's own and the other belongs to the installed closure, so a count
    // of 1 later shows that the closure was destroyed.
    EXPECT_EQ(held.use_count(), 2);
    release_machine_heap();
    EXPECT_EQ(held.use_count(), 1) << "the service and what it holds are freed";
    Regs r;
    r.ax = 0x1234;
    intr(0x60, r);
    // Had the service still run, AL would be 77h and AX 1277h.
    EXPECT_EQ(r.ax, 0x1234);
    boot(m.host());
    setvect(0x60, install_code([](Regs& regs) { regs.set_al(0x55); }));
    intr(0x60, r);
    EXPECT_EQ(r.al(), 0x55) << "a new boot installs again";
}

// Dirties each kind of state first (ports, vectors, memory, screen, keys, console, file faults and
// clock), then checks that one reset brings it all back while the configuration stays.
TEST(Boot, AResetMachineIsTheBootedOneAgainOnItsHostAndConfiguration) {
    MachineConfig config = testing::drive_c_on("/srv/bbs");
    config.dos_major = 5;
    testing::TestMachine m(config);
    testing::FakeHost& host = m.host();
    const LocalTime booted_at = host.local_time();
    // Read from the fresh machine, so the test need not assume what boot puts in an empty cell.
    const uint8_t blank_cell = peekb(kColorTextSegment, 0);
    RecordingPort device;
    map_ports(0x2F8, 0x2FF, &device);
    auto held = std::make_shared<int>(0);
    setvect(0x60, install_code([held](Regs& r) { r.set_al(0x77); }));
    pokeb(0x2000, 0x0010, 0xAB);
    pokeb(kColorTextSegment, 0, 'X');
    // Only the tail moves: from 1Eh to 22h is four bytes, two entries of two bytes each.
    pokew(kBiosDataSegment, 0x1C, 0x22);  // two keys in the BIOS buffer
    host.push_key(BiosKey{'a', 0x1E}, 500);
    host.write_console("text");
    host.files().inject(testing::FileFault::failed_open(EACCES));
    delay_ms(90'000);

    // The host goes first, because reset_machine() takes its boot time and time of day from the
    // host's clock. In the other order the clock would jump back behind the boot time and millis()
    // would not be 0.
    host.reset();
    reset_machine();
    EXPECT_EQ(held.use_count(), 1) << "the services installed since are freed";
    EXPECT_EQ(inp(0x2F8), 0xFF);
    Regs r;
    r.ax = 0x1234;
    intr(0x60, r);
    EXPECT_EQ(r.ax, 0x1234);
    EXPECT_EQ(peekb(0x2000, 0x0010), 0);
    EXPECT_EQ(peekb(kColorTextSegment, 0), blank_cell);
    EXPECT_EQ(peekw(kBiosDataSegment, 0x1A), peekw(kBiosDataSegment, 0x1C));
    EXPECT_EQ(host.now_ms(), 0u);
    EXPECT_EQ(millis(), 0u);
    EXPECT_EQ(host.keys_left(), 0u);
    EXPECT_EQ(host.console_text(), "");
    const std::string file = ::testing::TempDir() + "/reset_machine_file";
    std::ofstream(file) << "x";
    // An injected fault that survived the reset would make this open fail.
    const int handle = host.files().open(file.c_str(), HostOpenMode{.read = true});
    EXPECT_GE(handle, 0) << "no file fault is left";
    if (handle >= 0) host.files().close(handle);
    std::remove(file.c_str());
    const LocalTime now = host.local_time();
    EXPECT_EQ(std::tie(now.day, now.hour, now.minute, now.second),
              std::tie(booted_at.day, booted_at.hour, booted_at.minute, booted_at.second));
    EXPECT_EQ(machine_config().dos_major, 5) << "the configuration stays";
    EXPECT_EQ(machine_config().host.drives[2], "/srv/bbs");
    // INT 21h with AH=30h returns the DOS major version in AL, which shows both that the service
    // runs and that it uses the kept configuration.
    r.ax = 0x3000;
    intr(0x21, r);
    EXPECT_EQ(r.al(), 5) << "DOS is installed again";
}

// A reset clears only the pages written since the last clear: a write
// through a span, one that crosses a page edge and a byte store all count.
TEST(Boot, AResetClearsWhatWasWrittenThroughASpanAndAcrossAPageEdge) {
    testing::TestMachine m;
    const std::span<uint8_t> span = memory_span(0x3000, 0x0000, 16);
    // These stores go through the span and not through the poke functions, so the machine does not
    // see them one by one.
    std::fill(span.begin(), span.end(), uint8_t{0x5A});
    pokew(0x1000, 0x0FFF, 0xBEEF);  // bytes 10FFFh and 11000h: two pages
    pokeb(0x8000, 0x0001, 0x11);
    reset_machine();
    for (uint16_t offset = 0; offset < 16; ++offset) EXPECT_EQ(peekb(0x3000, offset), 0) << offset;
    EXPECT_EQ(peekb(0x1000, 0x0FFF), 0);
    EXPECT_EQ(peekb(0x1000, 0x1000), 0);
    EXPECT_EQ(peekb(0x8000, 0x0001), 0);
}

void program_handler() {}

TEST(Vectors, AProgramHandlerKeepsOneAddress) {
    testing::TestMachine m;
    const FarPtr first = code_address(program_handler);
    EXPECT_FALSE(first.is_null());
    EXPECT_EQ(code_address(program_handler), first);
}

// Hands out its vector once for each count in pending, then answers nullopt, which tells the
// machine that nothing is waiting.
class OneShotController : public InterruptController {
  public:
    std::optional<uint8_t> acknowledge() override {
        if (pending == 0) return std::nullopt;
        --pending;
        return vector;
    }
    int pending = 0;
    uint8_t vector = 0x0C;
};

TEST(HardwareInterrupts, AreDeliveredAtDefinedPointsOnlyWhileEnabled) {
    testing::TestMachine m;
    OneShotController pic;
    set_interrupt_controller(&pic);
    int runs = 0;
    // Starts as true, so the false expected below can only come from the handler having run.
    bool flag_inside = true;
    setvect(0x0C, install_code([&](Regs&) {
                ++runs;
                flag_inside = interrupts_enabled();
                (void)inp(0x3FD);  // a port access inside the handler delivers nothing more
            }));
    disable();
    pic.pending = 2;
    (void)inp(0x3FD);
    EXPECT_EQ(runs, 0);
    enable();  // enabling is a defined point
    // Both requests arrive in the one enable() call: delivery goes on until the controller has no
    // more to give.
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(flag_inside);
    // The flag was off inside the handler and has to be on again after it returns.
    EXPECT_TRUE(interrupts_enabled());
    pic.pending = 1;
    idle_wait();
    EXPECT_EQ(runs, 3);
    // The controller is a local that is destroyed before m, so the machine must let go of its
    // pointer first.
    set_interrupt_controller(nullptr);
}

TEST(Clock, TicksAndMillisecondsFollowTheHostClock) {
    testing::TestMachine m;
    m.host().set_local_time(LocalTime{1994, 6, 15, 3, 0, 0, 0, 0});
    // The time of day is read only at boot, so the new host time needs a second boot to count.
    boot(m.host());  // at midnight
    EXPECT_EQ(bios_ticks(), 0u);
    EXPECT_EQ(millis(), 0u);
    delay_ms(1000);
    EXPECT_EQ(millis(), 1000u);
    EXPECT_EQ(bios_ticks(), 18u);  // 18.2 a second
    // A plain memory read must show the same count as the call, since programs read the counter in
    // the data area directly.
    EXPECT_EQ(peekw(kBiosDataSegment, kBdaTickCount), 18u);
    m.host().advance_ms(3600 * 1000);
    // 3601 * 1193182 / 65536 is 65561.6, cut to 65561: high word 1, low word 25.
    EXPECT_EQ(bios_ticks(), 65561u);  // 3601 s: past 16 bits, the high word counts on
}

TEST(Clock, IdleWaitReturnsAtOnceWhenAKeyIsWaitingAndAfter20msOtherwise) {
    testing::TestMachine m;
    idle_wait();
    EXPECT_EQ(m.host().now_ms(), 20u);
    m.host().push_key(BiosKey{'a', 0x1E});
    idle_wait();
    // The clock has not moved: the waiting key ended the wait at once.
    EXPECT_EQ(m.host().now_ms(), 20u);
    // This key is due at 20 + 50 = 70 ms. The poll after it takes the earlier key away, which
    // would otherwise end each of the next waits at once.
    m.host().push_key(BiosKey{'b', 0x30}, 50);
    (void)m.host().poll_key();
    // The three waits end at 40, 60 and 70 ms, the last one cut short by the key.
    idle_wait();
    idle_wait();
    idle_wait();
    EXPECT_EQ(m.host().now_ms(), 70u);  // woken by the key due at 70 ms
}

TEST(Clock, ALongerIdleWaitSleepsThatLongUnlessAKeyComes) {
    testing::TestMachine m;
    idle_wait(1000);
    EXPECT_EQ(m.host().now_ms(), 1000u);
    m.host().push_key(BiosKey{'a', 0x1E}, 250);
    idle_wait(1000);
    // The key came 250 ms into the wait; without it the clock would stand at 2000.
    EXPECT_EQ(m.host().now_ms(), 1250u);
}

}  // namespace
}  // namespace pc
