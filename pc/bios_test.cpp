// The BIOS and DOS services of the machine, and DOS standard output/input.
#include "pc/bios.h"

#include <gtest/gtest.h>

#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/testing/fake_host.h"

namespace pc {
namespace {

// Loads the four general registers, leaves the rest of Regs at its defaults, and returns the
// registers as the service left them, flags included. AX carries the function in AH and its
// argument in AL: 0x0E41 is function 0Eh with 'A'.
Regs call(uint8_t vector, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    intr(vector, r);
    return r;
}

// One adapter and the mode it boots in. `requested` is passed whole as AX; as a single byte it
// leaves AH at 00h, the set-mode function.
struct ModeCase {
    VideoAdapter adapter;
    uint8_t boot_mode;
    uint8_t requested;
    uint8_t expected_mode;
    bool ega_answers;
};

class VideoModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(VideoModes, SetModeFollowsWhatTheAdapterCanDo) {
    const ModeCase c = GetParam();
    testing::TestMachine m(MachineConfig{.adapter = c.adapter, .video_mode = c.boot_mode});
    call(kIntVideo, c.requested);
    const Regs mode = call(kIntVideo, 0x0F00);
    EXPECT_EQ(mode.al(), c.expected_mode);
    // AH is the column count: modes 0 and 1 are 40 columns wide, the other modes in the table 80.
    EXPECT_EQ(mode.ah(), c.expected_mode <= 1 ? 40 : 80);
    const Regs ega = call(kIntVideo, 0x1200, 0x0010);
    // Function 12h with BL = 10h asks for EGA information. An adapter that does not know the call
    // leaves BL at 10h, so a changed BL is the sign of an EGA or VGA.
    EXPECT_EQ(ega.bl() != 0x10, c.ega_answers);
}

// The rows cover switches that work (1 to 3 also goes from 40 to 80 columns) and refused ones,
// where the boot mode must still be reported: monochrome asked for mode 3 stays in 7.
INSTANTIATE_TEST_SUITE_P(
    Adapters, VideoModes,
    ::testing::Values(ModeCase{VideoAdapter::ega_vga, 1, 0x0003, 3, true},
                      ModeCase{VideoAdapter::ega_vga, 3, 0x0007, 7, true},
                      ModeCase{VideoAdapter::cga, 3, 0x0007, 3, false},  // a CGA has no mode 7
                      ModeCase{VideoAdapter::cga, 1, 0x0002, 2, false},
                      ModeCase{VideoAdapter::monochrome, 7, 0x0003, 7, false},
                      ModeCase{VideoAdapter::ega_vga, 3, 0x0013, 3, true}));  // no graphics

TEST(VideoBios, ModeSetClearsTextMemoryAndKeepsTheCrtModeControlByte) {
    testing::TestMachine m;
    pokew(0xB800, 0, 0x4141);
    call(kIntVideo, 0x0003);
    // The low byte is the character and the high byte its attribute: a space (20h) in light grey
    // on black (07h).
    EXPECT_EQ(peekw(0xB800, 0), 0x0720);
    EXPECT_EQ(peekb(kBiosDataSegment, kBdaCrtModeControl), 0x29);
    call(kIntVideo, 0x0002);
    // Mode 2 is mode 3 without colour burst, which is bit 2 of the control byte: 29h + 04h = 2Dh.
    EXPECT_EQ(peekb(kBiosDataSegment, kBdaCrtModeControl), 0x2D);
}

TEST(VideoBios, CursorPositionAndShapeRoundTrip) {
    testing::TestMachine m;
    call(kIntVideo, 0x0200, 0, 0, 0x1734);  // row 23, column 52 (0-based)
    call(kIntVideo, 0x0100, 0, 0x2000);     // hidden
    Regs r = call(kIntVideo, 0x0300);
    EXPECT_EQ(r.dh(), 0x17);
    EXPECT_EQ(r.dl(), 0x34);
    EXPECT_EQ(r.ch(), 0x20);
    // BH = 1 selects the page. The read that follows asks for page 0, which must still be at
    // 1734h.
    call(kIntVideo, 0x0200, 0x0100, 0, 0x0000);  // another page: not the console's
    r = call(kIntVideo, 0x0300);
    EXPECT_EQ(r.dx, 0x1734);
}

TEST(VideoBios, TeletypeKeepsAttributesAndScrollsTheWholeScreenAtTheBottom) {
    testing::TestMachine m;
    pokew(0xB800, 0, 0x1E20);  // row 1, column 1 in yellow on blue
    call(kIntVideo, 0x0E41);
    EXPECT_EQ(m.char_at(1, 1), 'A');
    EXPECT_EQ(m.attr_at(1, 1), 0x1E);
    call(kIntVideo, 0x0200, 0, 0, 0x184F);  // row 25, column 80
    call(kIntVideo, 0x0E5A);                // wraps and scrolls
    // 'Z' lands in the bottom right cell and the cursor wraps past it, so the scroll lifts 'Z' to
    // row 24. The cursor ends at 1800h, row 24 and column 0 counted from 0.
    EXPECT_EQ(m.char_at(24, 80), 'Z');
    EXPECT_EQ(m.char_at(25, 1), ' ');
    EXPECT_EQ(call(kIntVideo, 0x0300).dx, 0x1800);
    call(kIntVideo, 0x0E07);
    EXPECT_EQ(m.host().beeps(), 1);
}

TEST(KeyboardBios, BufferHoldsFifteenKeysAndTheHostKeepsTheRestInOrder) {
    testing::TestMachine m;
    EXPECT_TRUE(call(kIntKeyboard, 0x0100).zero);
    constexpr int kPasted = 40;
    for (int i = 0; i < kPasted; ++i) {
        m.host().push_key(BiosKey{static_cast<uint8_t>('!' + i), 0x1E});
    }
    const Regs peek = call(kIntKeyboard, 0x0100);
    EXPECT_FALSE(peek.zero);
    EXPECT_EQ(peek.ax, 0x1E21);
    // The BIOS buffer (head 0040:001Ah, tail 0040:001Ch, 32 bytes) holds
    // fifteen, as DOS programs expect.
    const int used_bytes = (peekw(0x40, 0x1C) - peekw(0x40, 0x1A) + 32) % 32;
    // Two bytes a key make 16 slots, but one stays empty so that head equal to tail can only mean
    // an empty buffer. Adding 32 before the remainder keeps the distance right once the tail has
    // wrapped below the head.
    EXPECT_EQ(used_bytes / 2, 15);
    // Starts again at '!', so the peek above must not have taken it. The 25 keys beyond the buffer
    // must follow without a gap.
    for (int i = 0; i < kPasted; ++i) EXPECT_EQ(call(kIntKeyboard, 0x0000).al(), '!' + i);
    EXPECT_TRUE(call(kIntKeyboard, 0x0100).zero);
    EXPECT_EQ(m.host().beeps(), 0);  // nothing was dropped
}

TEST(KeyboardBios, ReadWaitsInTheIdleWaitForAKey) {
    testing::TestMachine m;
    m.host().push_key(BiosKey{0, 0x47}, 500);  // Home, half a second from now
    const Regs r = call(kIntKeyboard, 0x0000);
    EXPECT_EQ(r.ax, 0x4700);
    // Exactly 500 shows that the read waited until the key was due and no longer.
    EXPECT_EQ(m.host().now_ms(), 500u);
}

TEST(DosServices, TimeDateAndVersionComeFromTheHostAndTheConfiguration) {
    testing::TestMachine m(MachineConfig{.dos_major = 20, .dos_minor = 30});
    m.host().set_local_time(LocalTime{1995, 12, 24, 0, 23, 59, 30, 50});
    const DosTime t = dos_gettime();
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 30);
    EXPECT_EQ(t.hundredths, 50);
    // 23:59:30 plus 40 seconds is 00:00:10 on the next day, so hour and date must both roll over.
    m.host().advance_ms(40'000);
    EXPECT_EQ(dos_gettime().hour, 0);
    EXPECT_EQ(dos_getdate().day, 25);
    const Regs v = call(kIntDos, 0x3000);
    EXPECT_EQ(v.al(), 20);
    EXPECT_EQ(v.ah(), 30);
}

TEST(DosServices, VectorsAreSetAndReadThroughFunctions25hAnd35h) {
    testing::TestMachine m;
    // Built by hand because function 25h takes the vector's address in DS:DX and call() does not
    // set DS. AL = 0Ch is the vector number; function 35h returns the address in ES:BX.
    Regs set;
    set.ax = 0x250C;
    set.ds = 0x1234;
    set.dx = 0x0056;
    intr(kIntDos, set);
    const Regs got = call(kIntDos, 0x350C);
    EXPECT_EQ(got.es, 0x1234);
    EXPECT_EQ(got.bx, 0x0056);
    EXPECT_TRUE(call(kIntDos, 0x9900).carry);  // unknown function
}

TEST(DosServices, DesqviewAnswersTheSetDateCheckOnlyWhenPresent) {
    for (const bool present : {false, true}) {
        testing::TestMachine m(MachineConfig{.desqview = present});
        // CX and DX spell "DESQ", which is no valid date, so plain DOS refuses it with AL = FFh.
        EXPECT_EQ(call(kIntDos, 0x2B01, 0, 0x4445, 0x5351).al(), present ? 0x00 : 0xFF);
        EXPECT_EQ(call(kIntSystem, 0x1000).carry, !present);
    }
}

TEST(Multiplex, WindowsAndShareChecksAnswerFromTheConfiguration) {
    testing::TestMachine m(MachineConfig{.windows_answer = 0x04, .share_installed = false});
    EXPECT_EQ(call(kIntMultiplex, 0x1600).al(), 0x04);
    EXPECT_EQ(call(kIntMultiplex, 0x1000).al(), 0x00);
    // Changed while the machine runs: the answer must come from the configuration at each call,
    // not from a copy taken at start.
    mutable_machine_config().share_installed = true;
    EXPECT_EQ(call(kIntMultiplex, 0x1000).al(), 0xFF);
    const uint64_t before = m.host().now_ms();
    EXPECT_EQ(call(kIntMultiplex, 0x1680).al(), 0x00);
    EXPECT_EQ(m.host().now_ms(), before + 20);  // the release is the idle wait
}

TEST(ConsoleOutput, GoesToTextMemoryWithCrLfOrToTheHostWithoutADisplay) {
    testing::TestMachine m;
    con_printf("%s\n%d", "ab", 7);
    EXPECT_EQ(m.row_text(1, 1, 2), "ab");
    // Column 1 depends on the CR that con_write puts before the LF; with the LF alone the '7'
    // would follow "ab" in column 3.
    EXPECT_EQ(m.char_at(2, 1), '7');
    EXPECT_TRUE(m.host().console_text().empty());
    m.host().set_display(false);
    // The space after \xFE also ends the hex escape, which would otherwise take in the E. Without
    // a display the text must arrive unchanged, with no CR added and the bell still in it.
    con_write("\xFE ERROR\a\n");
    EXPECT_EQ(m.host().console_text(), "\xFE ERROR\a\n");
    EXPECT_EQ(m.char_at(3, 1), ' ');
}

TEST(ConsoleInput, EditsTheLineWithBackspaceAndCutsItToTheBuffer) {
    testing::TestMachine m;
    // Backspace removes the 'x' and Esc, a control key below 20h, is ignored. The six characters
    // left just fill the seven-byte buffer with its terminator.
    m.host().push_ascii("Jox\bhn Q\x1b\r");
    char line[7];
    ASSERT_TRUE(con_getline(line, sizeof line));
    EXPECT_STREQ(line, "John Q");
    m.host().push_ascii("abcdefghij\r");
    ASSERT_TRUE(con_getline(line, sizeof line));
    // From 'g' on, each key is refused with a beep but still consumed up to the CR, so the excess
    // does not spill into the next line.
    EXPECT_STREQ(line, "abcdef");
    m.host().set_display(false);
    m.host().push_console_line("Sysop");
    ASSERT_TRUE(con_getline(line, sizeof line));
    EXPECT_STREQ(line, "Sysop");
    EXPECT_FALSE(con_getline(line, sizeof line));  // end of input
}

// A hang-up request or the sysop's terminal gone ends the line at once,
// however many keys wait, on the screen's keyboard and on the host's console.
TEST(ConsoleInput, EndsAtAHangupRequestOrAClosedTerminal) {
    const struct {
        const char* name;
        bool display;
        void (*end)(testing::FakeHost&);
    } cases[] = {
        {"hang-up request, screen", true, [](testing::FakeHost&) { note_hangup_request(); }},
        {"hang-up request, console", false, [](testing::FakeHost&) { note_hangup_request(); }},
        {"terminal closed", true, [](testing::FakeHost& host) { host.close_console(); }},
    };
    for (const auto& c : cases) {
        testing::TestMachine m;
        m.host().set_display(c.display);
        m.host().push_ascii("Sam\r");
        // Input waits on both paths, keys for the screen and a line for the console, so a false
        // return cannot come from having nothing to read.
        m.host().push_console_line("Sam");
        EXPECT_FALSE(con_closed()) << c.name;
        c.end(m.host());
        char line[8] = "x";
        EXPECT_FALSE(con_getline(line, sizeof line)) << c.name;
        // The buffer started as "x": con_getline empties it before it looks for an end, so callers
        // never see stale text.
        EXPECT_STREQ(line, "") << c.name;
        // The four are S, a, m and CR. On the screen path read_key must test for the end before it
        // asks the keyboard BIOS.
        EXPECT_EQ(m.host().keys_left(), 4u) << c.name << ": no key was taken";
    }
}

}  // namespace
}  // namespace pc
