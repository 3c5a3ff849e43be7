/*
 * Drives the screen and keyboard routines on a simulated PC and judges them from outside: text
 * memory is copied whole, and the cursor and video mode are asked of the BIOS directly. A Console
 * boots the machine, resets the console records and then runs scr_init, in that order, because
 * those records are globals that outlive a machine. Rectangle and scroll tests paint distinct
 * cells, take a snapshot, run one operation and compare the entire screen, so that stray writes
 * show as well as missing ones. CGA tests lay a recording device over the status and mode ports
 * after the console is up, and read the order of port accesses and memory writes from its log.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "console/ansi.h"
#include "console/console.h"
#include "console/multitasker.h"
#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/memory.h"
#include "pc/ports.h"
#include "pc/testing/fake_host.h"

namespace {

using pc::MachineConfig;
using pc::VideoAdapter;
using pc::testing::TestMachine;

// The test has its own literals for both ports, so a changed constant in pc/ports.h does not
// silently move the recorder along with it.
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint16_t kModePort = 0x3D8;

// Everything but the adapter and the mode in force before scr_init keeps the default of
// MachineConfig.
MachineConfig adapter(VideoAdapter kind, uint8_t mode) {
    MachineConfig config;
    config.adapter = kind;
    config.video_mode = mode;
    return config;
}

// The BIOS's own view of the cursor, read past the code under test.
struct BiosCursor {
    int row, col;  // 1-based
    uint8_t start_line, end_line;
};

// Function 03h reports row and column from 0 in DH and DL, hence the + 1, and the shape lines in
// CH and CL. Going round scr_cursor_row and its kin keeps an error in them from confirming itself.
BiosCursor bios_cursor() {
    pc::Regs r;
    r.set_ah(0x03);
    pc::intr(pc::kIntVideo, r);
    return BiosCursor{r.dh() + 1, r.dl() + 1, r.ch(), r.cl()};
}

// Changes the shape behind the back of screen_state, so cursor_start and cursor_end keep what they
// held. The cursor tests need that to tell a saved shape from the current one.
void bios_set_shape(uint8_t start, uint8_t end) {
    pc::Regs r;
    r.set_ah(0x01);
    r.set_ch(start);
    r.set_cl(end);
    pc::intr(pc::kIntVideo, r);
}

uint8_t bios_mode() {
    pc::Regs r;
    r.set_ah(0x0F);
    pc::intr(pc::kIntVideo, r);
    return r.al();
}

// A copy of the 80 x 25 text memory.
using Screen = std::array<uint8_t, pc::kTextMemoryBytes>;

// Reads through screen_state.segment, so it is meaningful only once scr_init has chosen B000h or
// B800h. Characters stand at even indexes and attributes at odd ones.
Screen snapshot() {
    Screen s{};
    const auto text = pc::memory_span(screen_state.segment, 0, s.size());
    std::memcpy(s.data(), text.data(), s.size());
    return s;
}

// Byte offset of a cell's character; its attribute is one further. For row 5, column 10 that is (4
// * 80 + 9) * 2 = 658. Unlike cell_offset in the code under test this does not wrap at 64 KiB, so
// as an index into a Screen it needs a cell on the screen.
size_t at(int row, int col) {
    return static_cast<size_t>(((row - 1) * 80 + (col - 1)) * 2);
}

// Fills the whole screen with cells that differ from each other: the
// character tells the column, the attribute the row.
void paint_distinct_cells() {
    // The largest character code is 20h + 80 = 70h, so it never carries into the row byte, and
    // rows give 01h to 19h. Cell 10,78 becomes 0A6Eh, stored low byte first: character, then
    // attribute.
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            pc::pokew(screen_state.segment, static_cast<uint16_t>(at(row, col)),
                      static_cast<uint16_t>((row << 8) | (0x20 + col)));
        }
    }
}

// A machine booted with the given adapter, console state at its start values
// and the screen initialised.
class Console {
  public:
    // The machine has to exist before the body runs, since scr_init calls the BIOS. The reset has
    // to come before scr_init, which only ever sets snow_free to 0 and never back to 1: without it
    // a test after a CGA test would still wait for retraces. It also forgets the cursor shape
    // saved by the previous test.
    explicit Console(const MachineConfig& config = {}) : machine_(config) {
        console_reset();
        scr_init();
    }
    TestMachine& machine() { return machine_; }

  private:
    TestMachine machine_;
};

// ---------------------------------------------------------------------------
// Initialisation

struct InitCase {
    const char* name;
    VideoAdapter kind;
    uint8_t boot_mode;
    uint8_t expected_mode;
    uint16_t expected_segment;
    int16_t expected_snow_free;
};

class ScreenInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(ScreenInit, PicksTextModePageSegmentAndRetraceWaits) {
    const InitCase& c = GetParam();
    // A bare machine instead of a Console, whose constructor would run scr_init before page 1
    // could be put on show.
    TestMachine machine(adapter(c.kind, c.boot_mode));
    console_reset();
    pc::Regs page;
    page.ax = 0x0501;  // leave page 1 showing: scr_init must go back to page 0
    pc::intr(pc::kIntVideo, page);

    scr_init();

    EXPECT_EQ(bios_mode(), c.expected_mode);
    EXPECT_EQ(pc::peekb(pc::kBiosDataSegment, 0x62), 0) << "active display page";
    EXPECT_EQ(screen_state.segment, c.expected_segment);
    EXPECT_EQ(screen_state.snow_free, c.expected_snow_free);
}

// Modes 2, 3 and 7 are kept and the 40-column modes 0 and 1 are replaced by 3. Retrace waits
// (snow_free 0) need two things: the EGA probe leaves BL unchanged and the mode is not 7. That is
// why the monochrome adapter expects 1 although it is no EGA.
INSTANTIATE_TEST_SUITE_P(
    Adapters, ScreenInit,
    ::testing::Values(InitCase{"CgaMode1To3", VideoAdapter::cga, 1, 3, 0xB800, 0},
                      InitCase{"CgaMode0To3", VideoAdapter::cga, 0, 3, 0xB800, 0},
                      InitCase{"CgaMode2Stays", VideoAdapter::cga, 2, 2, 0xB800, 0},
                      InitCase{"CgaMode3", VideoAdapter::cga, 3, 3, 0xB800, 0},
                      InitCase{"EgaMode1To3", VideoAdapter::ega_vga, 1, 3, 0xB800, 1},
                      InitCase{"EgaMode3", VideoAdapter::ega_vga, 3, 3, 0xB800, 1},
                      InitCase{"EgaMode7", VideoAdapter::ega_vga, 7, 7, 0xB000, 1},
                      InitCase{"MonochromeMode7", VideoAdapter::monochrome, 7, 7, 0xB000, 1}),
    [](const ::testing::TestParamInfo<InitCase>& p) { return std::string(p.param.name); });

TEST(ScreenIsColor, GreyAndMonochromeModesAreNotColour) {
    // No reset and no scr_init are needed, because scr_is_color asks the BIOS for the mode on each
    // call and uses nothing from screen_state.
    TestMachine machine;
    const struct {
        uint8_t mode;
        int colour;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {7, 0}};
    for (const auto& c : cases) {
        pc::Regs r;
        r.ax = c.mode;  // AH = 00h set mode
        pc::intr(pc::kIntVideo, r);
        EXPECT_EQ(scr_is_color(), c.colour) << "mode " << int{c.mode};
    }
}

// ---------------------------------------------------------------------------
// Retrace synchronisation on a CGA

// Stands in for the CGA's status and mode-control ports: plays a script of
// status values (then a steady display-enable/retrace cycle), and records
// every access with the interrupt flag and one watched cell of text memory.
class RecordingCga : public pc::PortDevice {
  public:
    // One port access with the state of the machine at that moment. Since memory writes leave no
    // entry of their own, watched_cell is what tells whether the cell had been written before or
    // after the access.
    struct Access {
        bool write;
        uint16_t port;
        uint8_t value;
        bool interrupts_on;
        uint16_t watched_cell;
    };

    // Create it after the Console: scr_init's own work then stays out of the log,
    // screen_state.segment is already right for the watched cell, and the destructor unmaps the
    // ports while the machine still exists.
    explicit RecordingCga(uint16_t watched_offset = 0) : watched_(watched_offset) {
        pc::map_ports(kModePort, kModePort, this);
        pc::map_ports(kStatusPort, kStatusPort, this);
    }
    ~RecordingCga() override { pc::unmap_ports(this); }

    void script(std::initializer_list<uint8_t> values) { script_.assign(values); }

    uint8_t read_port(uint16_t port) override {
        uint8_t value = 0xFF;
        if (port == kStatusPort) {
            if (!script_.empty()) {
                value = script_.front();
                script_.pop_front();
            } else {
                // The steady cycle reads 01h, 00h, 09h, 00h and so on. Bit 0 changes with every
                // read and bit 3 comes once in four, so both the horizontal and the vertical wait
                // always end; a constant value would leave one of the polling loops spinning for
                // good.
                phase_ = (phase_ + 1) % 4;
                value = static_cast<uint8_t>((phase_ & 1) | (phase_ == 3 ? 0x08 : 0));
            }
        }
        record(false, port, value);
        return value;
    }
    void write_port(uint16_t port, uint8_t value) override { record(true, port, value); }

    const std::vector<Access>& log() const { return log_; }
    size_t script_left() const { return script_.size(); }
    std::vector<uint8_t> mode_writes() const {
        std::vector<uint8_t> values;
        for (const Access& a : log_) {
            if (a.write && a.port == kModePort) values.push_back(a.value);
        }
        return values;
    }
    // Drops the accesses only. A remaining script and the phase of the steady cycle carry on, so
    // the number of status reads in the next wait can differ; compare mode writes rather than log
    // sizes after it.
    void clear() { log_.clear(); }

  private:
    void record(bool write, uint16_t port, uint8_t value) {
        // Flag and cell are sampled before the access returns to the code under test, so a write
        // that follows a status read shows up in the next entry at the earliest.
        log_.push_back(Access{write, port, value, pc::interrupts_enabled(),
                              pc::peekw(screen_state.segment, watched_)});
    }

    uint16_t watched_;
    std::deque<uint8_t> script_;
    std::vector<Access> log_;
    int phase_ = 0;
};

// Single writes poll only the status port, with interrupts off; the count of
// horizontal retraces whose start they saw (bit 0 going from 0 to 1).
size_t retrace_starts_waited_for(const RecordingCga& cga) {
    size_t edges = 0;
    // Starting as if already in a retrace keeps a first reading of 1 from counting as an edge. For
    // three cells the steady cycle gives 1,0,1 then 0,1 then 0,1, which is three edges. A cell
    // written in the retrace that was still running from the one before would add no edge and make
    // the count too small.
    uint8_t previous = 0x01;
    for (const auto& a : cga.log()) {
        EXPECT_EQ(a.port, kStatusPort);
        EXPECT_FALSE(a.interrupts_on);
        if ((previous & 1) == 0 && (a.value & 1) != 0) ++edges;
        previous = a.value;
    }
    return edges;
}

// The script walks both loops of the single write: 1, 1, 0 ends the wait for the running retrace
// to pass, then 0, 1 ends the wait for the next to begin. Code that accepted a retrace already
// under way would write after the first read and leave four values unread.
TEST(ScreenRetrace, SingleWriteWaitsForTheStartOfAHorizontalRetrace) {
    Console console(adapter(VideoAdapter::cga, 3));
    const uint16_t cell = static_cast<uint16_t>(at(5, 10));
    RecordingCga cga(cell);
    // Two reads still in a retrace, two in the display, then the retrace begins.
    cga.script({0x01, 0x01, 0x00, 0x00, 0x01});

    scr_put_cell(5, 10, 'Q', 0x1E);

    // An empty script does not rule out further reads, since these would be answered by the steady
    // cycle. The log size below settles that.
    EXPECT_EQ(cga.script_left(), 0u);
    ASSERT_EQ(cga.log().size(), 5u) << "no read after the retrace edge was seen";
    for (const auto& a : cga.log()) {
        EXPECT_FALSE(a.write);
        EXPECT_EQ(a.port, kStatusPort);
        EXPECT_FALSE(a.interrupts_on) << "status polled with interrupts enabled";
        EXPECT_EQ(a.watched_cell, 0x0720) << "cell written before the retrace";
    }
    // 'Q' is 51h in the low byte, the attribute 1Eh is in the high byte. Interrupts must be on
    // again afterwards, or the machine would stay deaf to them after one character.
    EXPECT_EQ(pc::peekw(0xB800, cell), 0x1E51);
    EXPECT_TRUE(pc::interrupts_enabled());
}

TEST(ScreenRetrace, StringWaitsOncePerCharacter) {
    Console console(adapter(VideoAdapter::cga, 3));
    RecordingCga cga;
    scr_puts(2, 1, "abc");
    EXPECT_EQ(retrace_starts_waited_for(cga), 3u);
    EXPECT_EQ(console.machine().row_text(2, 1, 3), "abc");
    EXPECT_TRUE(pc::interrupts_enabled());
}

TEST(ScreenRetrace, TextRunWaitsOncePerCell) {
    Console console(adapter(VideoAdapter::cga, 3));
    RecordingCga cga;
    // Two cells fit before the edge, columns 79 and 80, and the third goes to 3,1. On a CGA the
    // run is not written in one piece but through scr_put_cell, hence a wait for each.
    TtyCursor cursor{2, 79};
    const uint8_t text[] = {'a', 'b', 'c'};
    scr_tty_text(cursor, text, sizeof text);
    EXPECT_EQ(retrace_starts_waited_for(cga), 3u);
    EXPECT_EQ(console.machine().row_text(2, 79, 80), "ab");
    EXPECT_EQ(console.machine().row_text(3, 1, 1), "c");
    EXPECT_TRUE(pc::interrupts_enabled());
}

TEST(ScreenRetrace, RectangleBlanksTheDisplayFromAVerticalRetraceUntilDone) {
    Console console(adapter(VideoAdapter::cga, 3));
    // The middle of the filled rectangle 2,2 - 4,4, so it changes exactly when the fill does its
    // work.
    const uint16_t cell = static_cast<uint16_t>(at(3, 3));
    RecordingCga cga(cell);
    // A value that differs from the 25h used for blanking, put in after scr_init. The final mode
    // write can match it only if it was read from the BIOS data area.
    pc::pokeb(pc::kBiosDataSegment, pc::kBdaCrtModeControl, 0x2D);  // the BIOS's value
    // Bit 0 in the second reading must not end the wait; only bit 3, the vertical retrace in the
    // fourth, may.
    cga.script({0x00, 0x01, 0x00, 0x08});

    scr_fill(2, 2, 4, 4, 'x', 0x4F);

    EXPECT_EQ(cga.script_left(), 0u);
    ASSERT_EQ(cga.log().size(), 6u);  // four status reads, two mode writes
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(cga.log()[i].write);
        EXPECT_TRUE(cga.log()[i].interrupts_on) << "rectangles keep interrupts on";
    }
    const auto& blank = cga.log()[4];
    const auto& unblank = cga.log()[5];
    EXPECT_TRUE(blank.write);
    EXPECT_EQ(blank.port, kModePort);
    EXPECT_EQ(blank.value, 0x25);
    EXPECT_EQ(blank.watched_cell, 0x0720) << "copied before the display was off";
    EXPECT_TRUE(unblank.write);
    EXPECT_EQ(unblank.port, kModePort);
    EXPECT_EQ(unblank.value, 0x2D);
    // 4F78h is 'x' (78h) in attribute 4Fh: the copy was complete before the picture came back.
    EXPECT_EQ(unblank.watched_cell, 0x4F78) << "display back on before the copy ended";
}

TEST(ScreenRetrace, EveryRectangleOperationBlanksOnceOnACga) {
    Console console(adapter(VideoAdapter::cga, 3));
    RecordingCga cga;
    const uint8_t bios_value = pc::peekb(pc::kBiosDataSegment, pc::kBdaCrtModeControl);
    // Three rows of four cells at two bytes each. The save entry runs before the restore entry, so
    // the latter puts back cells that were really on the screen.
    std::vector<uint8_t> buffer(3 * 4 * 2);
    const struct {
        const char* name;
        void (*run)(uint8_t*);
    } operations[] = {
        {"fill", [](uint8_t*) { scr_fill(1, 1, 3, 4, ' ', 7); }},
        {"save", [](uint8_t* b) { scr_save(1, 1, 3, 4, b); }},
        {"restore", [](uint8_t* b) { scr_restore(1, 1, 3, 4, b); }},
        {"move", [](uint8_t*) { scr_move(1, 1, 3, 4, 5, 5); }},
    };
    // Exactly two mode writes mean one blanking for the whole rectangle. Blanking for each of the
    // three rows would give six.
    for (const auto& op : operations) {
        cga.clear();
        op.run(buffer.data());
        EXPECT_EQ(cga.mode_writes(), (std::vector<uint8_t>{0x25, bios_value})) << op.name;
    }
}

TEST(ScreenRetrace, NoWaitingOnOtherAdapters) {
    for (const MachineConfig& config :
         {adapter(VideoAdapter::ega_vga, 3), adapter(VideoAdapter::ega_vga, 7),
          adapter(VideoAdapter::monochrome, 7)}) {
        Console console(config);
        // The recorder is mapped although no CGA is there, so that a status read or mode write by
        // mistake would land in the log.
        RecordingCga cga;
        std::vector<uint8_t> buffer(2 * 2 * 2);
        scr_fill(1, 1, 2, 2, 'a', 7);
        scr_put_cell(3, 3, 'b', 7);
        scr_puts(4, 1, "cd");
        scr_save(1, 1, 2, 2, buffer.data());
        scr_restore(1, 1, 2, 2, buffer.data());
        scr_move(1, 1, 2, 2, 5, 5);
        scr_tty_putc('e');
        EXPECT_TRUE(cga.log().empty());
        EXPECT_EQ(console.machine().char_at(3, 3), 'b');
        // Cell 6,6 is where the move to 5,5 puts the filled cell 2,2, one row and one column
        // further on.
        EXPECT_EQ(console.machine().char_at(6, 6), 'a');
    }
}

// ---------------------------------------------------------------------------
// Rectangles and strings

TEST(ScreenRectangles, FillWritesOnlyTheRectangle) {
    Console console;
    const Screen before = snapshot();
    // Three columns are not whole rows, so each row is a run of its own. Its 6 bytes are filled by
    // doubling: the first cell is set, 2 bytes are copied to make 4, then the last 2, cut to what
    // is left so that the copy does not run past column 7.
    scr_fill(3, 5, 4, 7, 'x', 0x1E);
    const Screen after = snapshot();
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const bool inside = row >= 3 && row <= 4 && col >= 5 && col <= 7;
            const size_t i = at(row, col);
            EXPECT_EQ(after[i], inside ? 'x' : before[i]) << row << "," << col;
            EXPECT_EQ(after[i + 1], inside ? 0x1E : before[i + 1]) << row << "," << col;
        }
    }
}

TEST(ScreenRectangles, SaveHoldsRowsTopFirstAndRestorePutsThemBack) {
    Console console;
    paint_distinct_cells();
    const Screen original = snapshot();
    // Two rows of three cells at two bytes each. The rows follow each other without a gap, which
    // scr_restore and scr_matches rely on when they step through the buffer.
    std::vector<uint8_t> buffer(2 * 3 * 2);
    scr_save(10, 78, 11, 80, buffer.data());
    const std::vector<uint8_t> expected{
        0x20 + 78, 10, 0x20 + 79, 10, 0x20 + 80, 10, 0x20 + 78, 11, 0x20 + 79, 11, 0x20 + 80, 11,
    };
    EXPECT_EQ(buffer, expected);

    // With everything blank, a cell restored outside the rectangle would bring its painted value
    // back and be noticed.
    scr_fill(1, 1, 25, 80, ' ', 0x07);
    scr_restore(10, 78, 11, 80, buffer.data());
    const Screen restored = snapshot();
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const bool inside = row >= 10 && row <= 11 && col >= 78;
            const size_t i = at(row, col);
            EXPECT_EQ(restored[i], inside ? original[i] : ' ');
            EXPECT_EQ(restored[i + 1], inside ? original[i + 1] : 0x07);
        }
    }
}

TEST(ScreenRectangles, MatchesOnlyWhileEveryCellOfTheRectangleIsAsSaved) {
    Console console;
    paint_distinct_cells();
    std::vector<uint8_t> buffer(2 * 3 * 2);
    scr_save(10, 78, 11, 80, buffer.data());
    EXPECT_TRUE(scr_matches(10, 78, 11, 80, buffer.data()));
    scr_put_cell(9, 78, '!', 0x07);   // above it
    scr_put_cell(11, 77, '!', 0x07);  // left of it
    EXPECT_TRUE(scr_matches(10, 78, 11, 80, buffer.data()));
    // The character stays as painted and only the attribute goes from 11 to 18, so a comparison of
    // characters alone, or one that stopped a byte short, would miss it.
    scr_put_cell(11, 80, 0x20 + 80, 0x12);  // the last cell's attribute
    EXPECT_FALSE(scr_matches(10, 78, 11, 80, buffer.data()));
    // Puts the last cell back as painted, so that the next mismatch can come only from the first
    // cell.
    scr_put_cell(11, 80, 0x20 + 80, 11);
    // The mismatch is in the first row and the second row matches again. The result must stay
    // false all the same: a later row may not overwrite what an earlier one found.
    scr_put_cell(10, 78, '!', 10);  // the first cell's character
    EXPECT_FALSE(scr_matches(10, 78, 11, 80, buffer.data()));
}

TEST(ScreenRectangles, InvertedRectangleChangesNothing) {
    Console console;
    paint_distinct_cells();
    const Screen before = snapshot();
    scr_fill(5, 5, 4, 10, 'x', 0x1E);
    // Two rows but no columns: the fill is handed two empty runs and has to leave before it sets a
    // first cell, which here would be 5,10 and 6,10. The call above has no rows, so it gets no run
    // at all.
    scr_fill(5, 10, 6, 9, 'x', 0x1E);
    scr_move(5, 10, 6, 9, 1, 1);
    EXPECT_EQ(snapshot(), before);
}

// Whole rows lie one after another in text memory, so a rectangle of whole
// rows is filled, saved, compared and restored as one run: each gives what
// the same rows one at a time give, also for rows past the segment's end,
// which wrap one by one.
struct RowsCase {
    const char* name;
    int top, bottom, left, right;
};

class ScreenWholeRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ScreenWholeRows, AsRowByRow) {
    const RowsCase& c = GetParam();
    const int rows = c.bottom - c.top + 1;
    const size_t row_bytes = static_cast<size_t>(c.right - c.left + 1) * 2;
    // Kept outside the block so that the reference outlives the machine it was made on.
    Screen by_rows{};
    std::vector<uint8_t> saved_by_rows(static_cast<size_t>(rows) * row_bytes);
    {
        // The reference: the same rectangle through calls of one row each. The block ends this
        // machine before the second one is booted.
        Console console;
        paint_distinct_cells();
        for (int r = 0; r < rows; ++r) {
            scr_save(c.top + r, c.left, c.top + r, c.right,
                     saved_by_rows.data() + static_cast<size_t>(r) * row_bytes);
        }
        for (int r = 0; r < rows; ++r) scr_fill(c.top + r, c.left, c.top + r, c.right, 'f', 0x4E);
        by_rows = snapshot();
    }
    Console console;
    paint_distinct_cells();
    std::vector<uint8_t> saved(saved_by_rows.size());
    scr_save(c.top, c.left, c.bottom, c.right, saved.data());
    EXPECT_EQ(saved, saved_by_rows);
    EXPECT_TRUE(scr_matches(c.top, c.left, c.bottom, c.right, saved_by_rows.data()));
    // Taken before the fill, because this is the picture the restore at the end has to bring back.
    const Screen painted = snapshot();
    scr_fill(c.top, c.left, c.bottom, c.right, 'f', 0x4E);
    EXPECT_EQ(snapshot(), by_rows);
    // Painted attributes end at 19h, so no painted cell can equal the fill's 4Eh by chance.
    EXPECT_FALSE(scr_matches(c.top, c.left, c.bottom, c.right, saved_by_rows.data()));
    scr_restore(c.top, c.left, c.bottom, c.right, saved.data());
    EXPECT_EQ(snapshot(), painted);
}

// The two cases that miss column 1 or column 80 by one must go row by row. In the last case row
// 405 starts at 404 * 160 = 64640, and eight rows of 160 bytes reach 65920, past 65536, so the
// single run is refused there too. Its row 411 wraps to offset 65600 - 65536 = 64 and row 412 to
// 224, on the visible screen, where the snapshots catch them.
INSTANTIATE_TEST_SUITE_P(Rectangles, ScreenWholeRows,
                         ::testing::Values(RowsCase{"OneRow", 7, 7, 1, 80},
                                           RowsCase{"TheWindow", 1, 23, 1, 80},
                                           RowsCase{"TheWholeScreen", 1, 25, 1, 80},
                                           RowsCase{"TheStatusRows", 24, 25, 1, 80},
                                           RowsCase{"NotFromColumnOne", 3, 9, 2, 80},
                                           RowsCase{"NotToColumn80", 3, 9, 1, 79},
                                           RowsCase{"PastTheSegmentsEnd", 405, 412, 1, 80}),
                         [](const ::testing::TestParamInfo<RowsCase>& p) {
                             return std::string(p.param.name);
                         });

struct MoveCase {
    const char* name;
    int top, left, bottom, right, dest_row, dest_col;
};

class ScreenMove : public ::testing::TestWithParam<MoveCase> {};

// Every cell of the destination holds what the source held before the move;
// every other cell keeps its old value.
TEST_P(ScreenMove, CopiesExactlyWhateverTheOverlap) {
    const MoveCase& c = GetParam();
    Console console;
    paint_distinct_cells();
    const Screen before = snapshot();
    Screen expected = before;
    for (int r = 0; r <= c.bottom - c.top; ++r) {
        for (int k = 0; k <= c.right - c.left; ++k) {
            const size_t from = at(c.top + r, c.left + k);
            const size_t to = at(c.dest_row + r, c.dest_col + k);
            // Always read from the untouched copy, never from `expected`. Where source and
            // destination overlap, the latter would pass on cells that had already been replaced.
            expected[to] = before[from];
            expected[to + 1] = before[from + 1];
        }
    }
    scr_move(c.top, c.left, c.bottom, c.right, c.dest_row, c.dest_col);
    const Screen after = snapshot();
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const size_t i = at(row, col);
            ASSERT_EQ(after[i], expected[i]) << "character at " << row << "," << col;
            ASSERT_EQ(after[i + 1], expected[i + 1]) << "attribute at " << row << "," << col;
        }
    }
}

// The copy direction follows the address of the top-left cells. BlockDownLeft goes from offset 338
// (3,10) to 482 (4,2), so it starts at the bottom row; BlockUpRight goes from 482 to 338 and
// starts at the top. WholeRowsOntoColumnTwo has a source of whole rows but cannot use the single
// move, and the last cell of each row lands in column 1 of the next. WindowUpOneLine is the very
// move that a line feed on row 23 makes.
INSTANTIATE_TEST_SUITE_P(Overlaps, ScreenMove,
                         ::testing::Values(MoveCase{"WindowUpOneLine", 2, 1, 23, 80, 1, 1},
                                           MoveCase{"WindowDownOneLine", 1, 1, 22, 80, 2, 1},
                                           MoveCase{"WholeRowsDownThree", 1, 1, 20, 80, 4, 1},
                                           MoveCase{"WholeRowsUpNine", 10, 1, 25, 80, 1, 1},
                                           MoveCase{"WholeRowsOntoColumnTwo", 1, 1, 3, 80, 5, 2},
                                           MoveCase{"RowRightTenColumns", 5, 1, 5, 70, 5, 11},
                                           MoveCase{"RowLeftTenColumns", 5, 11, 5, 80, 5, 1},
                                           MoveCase{"BlockDownRight", 3, 3, 12, 40, 5, 7},
                                           MoveCase{"BlockUpLeft", 5, 7, 14, 44, 3, 3},
                                           MoveCase{"BlockDownLeft", 3, 10, 12, 40, 4, 2},
                                           MoveCase{"BlockUpRight", 4, 2, 13, 32, 3, 10},
                                           MoveCase{"OntoItself", 1, 1, 25, 80, 1, 1},
                                           MoveCase{"Apart", 1, 1, 2, 10, 20, 60}),
                         [](const ::testing::TestParamInfo<MoveCase>& p) {
                             return std::string(p.param.name);
                         });

TEST(ScreenStrings, PutsWritesCharactersAndKeepsAttributes) {
    Console console;
    // An attribute unlike the usual 07h, so that a string write touching the odd bytes would be
    // seen.
    scr_fill(1, 1, 25, 80, '.', 0x3A);
    scr_puts(7, 78, "abcde");  // runs on into row 8
    EXPECT_EQ(console.machine().row_text(7, 77, 80), ".abc");
    EXPECT_EQ(console.machine().row_text(8, 1, 3), "de.");
    for (int col = 77; col <= 80; ++col) EXPECT_EQ(console.machine().attr_at(7, col), 0x3A);
    EXPECT_EQ(console.machine().attr_at(8, 1), 0x3A);
}

TEST(ScreenStrings, EmptyStringChangesNothing) {
    Console console;
    paint_distinct_cells();
    const Screen before = snapshot();
    scr_puts(5, 5, "");
    scr_center(5, 40, "");
    EXPECT_EQ(snapshot(), before);
}

TEST(ScreenStrings, CenterStartsHalfTheLengthLeftOfTheColumn) {
    Console console;
    // Half the length is rounded down: 4 / 2 and 5 / 2 are both 2, so both strings start in column
    // 38 and the odd character ends up on the right.
    scr_center(24, 40, "abcd");
    scr_center(25, 40, "abcde");
    EXPECT_EQ(console.machine().row_text(24, 37, 42), " abcd ");
    EXPECT_EQ(console.machine().row_text(25, 37, 43), " abcde ");
}

TEST(ScreenCells, PutCellWritesCharacterAndAttribute) {
    Console console;
    scr_put_cell(25, 80, 0xDB, 0x8C);
    EXPECT_EQ(console.machine().char_at(25, 80), 0xDB);
    EXPECT_EQ(console.machine().attr_at(25, 80), 0x8C);
}

TEST(ScreenCells, MonochromeTextMemoryIsAtB000) {
    Console console(adapter(VideoAdapter::monochrome, 7));
    scr_put_cell(1, 2, 'M', 0x70);
    // Offset 2 is the second cell of row 1, and 704Dh is 'M' (4Dh) in attribute 70h. The segment
    // is written out here so that a wrong one in screen_state cannot hide.
    EXPECT_EQ(pc::peekw(0xB000, 2), 0x704D);
    EXPECT_EQ(console.machine().char_at(1, 2), 'M');
}

// ---------------------------------------------------------------------------
// Cursor

TEST(ScreenCursor, MoveAndReadGoThroughTheBios) {
    Console console;
    const std::pair<int, int> positions[] = {{1, 1}, {12, 40}, {25, 80}};
    for (const auto& [row, col] : positions) {
        scr_cursor_move(row, col);
        // The same error of one in setting and reading would cancel out in scr_cursor_row and
        // scr_cursor_col; the BIOS's answer exposes it.
        const BiosCursor bios = bios_cursor();
        EXPECT_EQ(bios.row, row);
        EXPECT_EQ(bios.col, col);
        EXPECT_EQ(scr_cursor_row(), row);
        EXPECT_EQ(scr_cursor_col(), col);
    }
}

TEST(ScreenCursor, OffHidesAndOnRestoresTheShapeSavedTheFirstTime) {
    Console console;
    bios_set_shape(6, 7);
    EXPECT_EQ(scr_cursor_visible(), 1);

    scr_cursor_off();
    // The hidden shape 2000h goes out as CH = 20h and CL = 00h. A start line of 20h or more is
    // what counts as hidden.
    EXPECT_EQ(bios_cursor().start_line, 0x20);
    EXPECT_EQ(bios_cursor().end_line, 0x00);
    EXPECT_EQ(scr_cursor_visible(), 0);
    // The shape has to be saved before the cursor is hidden. Saved afterwards it would be 20h, and
    // scr_cursor_on would only hide the cursor again.
    EXPECT_EQ(screen_state.cursor_start, 6);
    EXPECT_EQ(screen_state.cursor_end, 7);

    bios_set_shape(1, 2);  // someone else changes it: the saved shape stays
    scr_cursor_on();
    EXPECT_EQ(bios_cursor().start_line, 6);
    EXPECT_EQ(bios_cursor().end_line, 7);
    EXPECT_EQ(scr_cursor_visible(), 1);
}

TEST(ScreenCursor, OnFirstSavesTheCurrentShape) {
    Console console;
    bios_set_shape(3, 4);
    // Nothing has been saved yet, so both fields are -1. Without the save at this point the -1s
    // would be cut to FFh and sent to the BIOS as the shape.
    scr_cursor_on();
    EXPECT_EQ(screen_state.cursor_start, 3);
    EXPECT_EQ(screen_state.cursor_end, 4);
    EXPECT_EQ(bios_cursor().start_line, 3);
}

TEST(ScreenCursor, ShapeIsStoredAndShown) {
    Console console;
    scr_cursor_off();
    scr_cursor_shape(0, 13);
    EXPECT_EQ(screen_state.cursor_start, 0);
    EXPECT_EQ(screen_state.cursor_end, 13);
    EXPECT_EQ(bios_cursor().start_line, 0);
    EXPECT_EQ(bios_cursor().end_line, 13);
    // Hiding a second time must not save again, so the shape 0 to 13 is still there for
    // scr_cursor_on.
    scr_cursor_off();
    scr_cursor_on();
    EXPECT_EQ(bios_cursor().end_line, 13);
}

// ---------------------------------------------------------------------------
// Teletype output into the door window

TEST(ScreenTeletype, CharacterTakesTheInterpreterColourAndAdvances) {
    Console console;
    ansi_state.fg = 14;
    ansi_state.bg = 1;
    scr_cursor_move(4, 9);
    EXPECT_EQ(scr_tty_putc('A'), 'A');
    EXPECT_EQ(console.machine().char_at(4, 9), 'A');
    // Background times 16 plus foreground: 1 * 16 + 14 = 30, which is 1Eh.
    EXPECT_EQ(console.machine().attr_at(4, 9), 0x1E);
    EXPECT_EQ(scr_cursor_row(), 4);
    EXPECT_EQ(scr_cursor_col(), 10);
}

// Row 23 is missing from the table because a line feed there scrolls, which has its own test. A
// backspace in column 1 goes up to column 80, at 1,1 it stays put, and a line feed keeps its
// column.
TEST(ScreenTeletype, ControlCharactersMoveTheCursor) {
    const struct {
        const char* name;
        int ch, row, col, expected_row, expected_col;
    } cases[] = {
        {"backspace at 1,1", '\b', 1, 1, 1, 1}, {"backspace at column 1", '\b', 5, 1, 4, 80},
        {"backspace", '\b', 5, 10, 5, 9},       {"carriage return", '\r', 7, 40, 7, 1},
        {"line feed", '\n', 10, 33, 11, 33},    {"line feed on row 22", '\n', 22, 80, 23, 80},
    };
    for (const auto& c : cases) {
        Console console;
        paint_distinct_cells();
        const Screen before = snapshot();
        scr_cursor_move(c.row, c.col);
        EXPECT_EQ(scr_tty_putc(c.ch), c.ch) << c.name;
        EXPECT_EQ(scr_cursor_row(), c.expected_row) << c.name;
        EXPECT_EQ(scr_cursor_col(), c.expected_col) << c.name;
        EXPECT_EQ(snapshot(), before) << c.name << ": nothing is drawn or erased";
    }
}

// Scrolling the door window: rows 2-23 move up to 1-22, row 23 is blank in
// 07h, rows 24-25 keep what they had.
void expect_window_scrolled(const Screen& before) {
    // The ASSERT checks below leave only this helper when they fail; the calling test goes on with
    // its own checks of the cursor.
    const Screen after = snapshot();
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const size_t i = at(row, col);
            if (row <= 22) {
                ASSERT_EQ(after[i], before[at(row + 1, col)]) << row << "," << col;
                ASSERT_EQ(after[i + 1], before[at(row + 1, col) + 1]) << row << "," << col;
            } else if (row == 23) {
                ASSERT_EQ(after[i], ' ') << col;
                ASSERT_EQ(after[i + 1], 0x07) << col;
            } else {
                ASSERT_EQ(after[i], before[i]) << row << "," << col;
                ASSERT_EQ(after[i + 1], before[i + 1]) << row << "," << col;
            }
        }
    }
}

TEST(ScreenTeletype, LineFeedOnRow23ScrollsTheWindowOnly) {
    Console console;
    ansi_state.fg = 12;  // the current colour does not colour the new line
    ansi_state.bg = 4;
    paint_distinct_cells();
    const Screen before = snapshot();
    scr_cursor_move(23, 37);
    scr_tty_putc('\n');
    expect_window_scrolled(before);
    EXPECT_EQ(scr_cursor_row(), 23);
    EXPECT_EQ(scr_cursor_col(), 37);
}

TEST(ScreenTeletype, Column80WrapsToTheNextRow) {
    Console console;
    scr_cursor_move(5, 80);
    scr_tty_putc('Z');
    EXPECT_EQ(console.machine().char_at(5, 80), 'Z');
    EXPECT_EQ(scr_cursor_row(), 6);
    EXPECT_EQ(scr_cursor_col(), 1);
}

TEST(ScreenTeletype, Column80OnRow23WrapsAndScrolls) {
    Console console;
    paint_distinct_cells();
    scr_put_cell(23, 80, 'Z', 0x07);  // what the teletype will write there
    // Taken with the 'Z' already in place, so that the scrolled picture expected in row 22
    // includes it. The character must be drawn before the scroll, or it would be left standing in
    // row 23.
    const Screen before = snapshot();
    scr_cursor_move(23, 80);
    scr_tty_putc('Z');
    expect_window_scrolled(before);
    EXPECT_EQ(console.machine().char_at(22, 80), 'Z');
    EXPECT_EQ(scr_cursor_row(), 23);
    EXPECT_EQ(scr_cursor_col(), 1);
}

// A run of text cells from a kept cursor gives text memory and cursor as
// scr_tty_putc of each byte does: across column 80, the scroll on row 23,
// and from a column past 80 or a row past 25 that someone else left.
TEST(ScreenTeletype, TextRunAsCharacterByCharacter) {
    // From 22,70 the 200 cells take 11 on row 22, then twice 80 on row 23 with a scroll after
    // each, and 29 more, ending at 23,30. Past column 80 there is no wrap at the edge: from 10,200
    // the column climbs to 256, returns to 1 on the same row and ends at 14. Likewise 23,256 goes
    // to column 1 without a scroll, and a line feed from row 256 leads to row 1.
    const struct {
        int row, col;
        size_t length;
    } cases[] = {
        {5, 10, 3},    {5, 79, 5},   {22, 70, 200}, {23, 1, 80}, {23, 80, 1},
        {10, 200, 70}, {23, 256, 3}, {24, 75, 10},  {25, 80, 2}, {256, 78, 5},
    };
    std::string text;
    // Letters mixed with a byte above 7Fh, which must not suffer from a signed char. Keep
    // backspace, line feed and carriage return out: scr_tty_putc obeys them while scr_tty_text
    // draws them as cells, so the two runs would rightly differ.
    for (int i = 0; i < 200; ++i) text += static_cast<char>(i % 3 == 0 ? 0xB1 : 'A' + i % 26);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (const auto& c : cases) {
        const std::string where = std::to_string(c.row) + "," + std::to_string(c.col);
        Console console;
        ansi_state.fg = 11;
        ansi_state.bg = 5;
        paint_distinct_cells();
        scr_cursor_move(c.row, c.col);
        for (size_t i = 0; i < c.length; ++i) scr_tty_putc(bytes[i]);
        const Screen one_by_one = snapshot();
        const BiosCursor after = bios_cursor();

        // Brings picture and cursor back to where the first run began. The colours need no repeat,
        // as neither run changes them.
        paint_distinct_cells();
        scr_cursor_move(c.row, c.col);
        TtyCursor cursor = scr_tty_begin();
        scr_tty_text(cursor, bytes, c.length);
        EXPECT_EQ(bios_cursor().row, c.row) << where << ": the BIOS cursor waits for the end";
        scr_tty_end(cursor);
        EXPECT_EQ(snapshot(), one_by_one) << where;
        EXPECT_EQ(bios_cursor().row, after.row) << where;
        EXPECT_EQ(bios_cursor().col, after.col) << where;
    }
}

// ---------------------------------------------------------------------------
// Borders and frames

struct BorderGlyphs {
    uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};
// The test's own copy of the glyphs, in the field order of the table in scr_box, so that a slip in
// either one shows.
constexpr BorderGlyphs kSingleLine{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
constexpr BorderGlyphs kDoubleLine{0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};

// The rectangle 3,10 - 7,20: the border on its edge, `inside` in its interior.
void expect_border(TestMachine& m, const BorderGlyphs& g, uint8_t attr, uint8_t inside) {
    EXPECT_EQ(m.char_at(3, 10), g.top_left);
    EXPECT_EQ(m.char_at(3, 20), g.top_right);
    EXPECT_EQ(m.char_at(7, 10), g.bottom_left);
    EXPECT_EQ(m.char_at(7, 20), g.bottom_right);
    for (int col = 11; col <= 19; ++col) {
        EXPECT_EQ(m.char_at(3, col), g.horizontal) << col;
        EXPECT_EQ(m.char_at(7, col), g.horizontal) << col;
    }
    for (int row = 4; row <= 6; ++row) {
        EXPECT_EQ(m.char_at(row, 10), g.vertical) << row;
        EXPECT_EQ(m.char_at(row, 20), g.vertical) << row;
        // Only the characters of the interior are checked. Its attribute is left to the caller,
        // because scr_box does not touch it and scr_frame sets it.
        for (int col = 11; col <= 19; ++col) EXPECT_EQ(m.char_at(row, col), inside);
    }
    for (int row = 3; row <= 7; ++row) {
        EXPECT_EQ(m.attr_at(row, 10), attr);
        EXPECT_EQ(m.attr_at(row, 20), attr);
    }
    EXPECT_EQ(m.attr_at(3, 15), attr);
    EXPECT_EQ(m.attr_at(7, 15), attr);
}

// Style 2 draws a single border here although scr_frame takes it for no border; scr_box itself
// only tells 0 from the rest. The dots expected inside show that it leaves the interior alone.
TEST(ScreenBorders, BoxStyleZeroIsDoubleAnyOtherSingle) {
    const std::pair<int, BorderGlyphs> styles[] = {
        {0, kDoubleLine}, {1, kSingleLine}, {2, kSingleLine}, {7, kSingleLine}};
    for (const auto& [style, glyphs] : styles) {
        SCOPED_TRACE(style);
        Console console;
        scr_fill(1, 1, 25, 80, '.', 0x07);
        scr_box(3, 10, 7, 20, style, 0x1F);
        expect_border(console.machine(), glyphs, 0x1F, '.');
        EXPECT_EQ(console.machine().char_at(2, 10), '.');
        EXPECT_EQ(console.machine().char_at(3, 21), '.');
    }
}

TEST(ScreenBorders, FrameClearsAndDrawsTheStyleLowTwoBitsGive) {
    // Only the low two bits count, so 4 & 3 = 0 gives the double border, while 3 stays single.
    const std::pair<int, BorderGlyphs> styles[] = {
        {0, kDoubleLine}, {1, kSingleLine}, {3, kSingleLine}, {4, kDoubleLine}};
    for (const auto& [style, glyphs] : styles) {
        SCOPED_TRACE(style);
        Console console;
        scr_fill(1, 1, 25, 80, '.', 0x07);
        scr_frame(3, 10, 7, 20, 0x4E, style);
        expect_border(console.machine(), glyphs, 0x4E, ' ');
        EXPECT_EQ(console.machine().attr_at(5, 15), 0x4E);
    }
}

TEST(ScreenBorders, FrameStyleTwoOnlyClears) {
    // Both have 2 in the low two bits (6 & 3 = 2), so the rectangle is cleared up to its edge and
    // no border follows.
    for (int style : {2, 6}) {
        Console console;
        scr_fill(1, 1, 25, 80, '.', 0x07);
        scr_frame(3, 10, 7, 20, 0x2F, style);
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 80; ++col) {
                const bool inside = row >= 3 && row <= 7 && col >= 10 && col <= 20;
                EXPECT_EQ(console.machine().char_at(row, col), inside ? ' ' : '.');
                EXPECT_EQ(console.machine().attr_at(row, col), inside ? 0x2F : 0x07);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Pop-up windows

TEST(ScreenWindows, AttributeZeroSavesAndMovesTheCursorButDrawsNothing) {
    Console console;
    paint_distinct_cells();
    const Screen before = snapshot();
    scr_cursor_move(20, 30);
    const uint8_t shape_start = bios_cursor().start_line;

    // With attribute 0 the rectangle is still saved, the cursor hidden and moved to the top-left
    // cell; only the frame is skipped. The style 1 given here is dropped.
    ScrWindow* window = scr_win_open(5, 10, 8, 30, 0, 1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(window->style, 0) << "style is taken only with an attribute";
    EXPECT_EQ(scr_cursor_row(), 5);
    EXPECT_EQ(scr_cursor_col(), 10);
    EXPECT_EQ(scr_cursor_visible(), 0);

    scr_fill(5, 10, 8, 30, '#', 0x70);  // the window's owner draws in it
    EXPECT_EQ(scr_win_close(window), nullptr);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(scr_cursor_row(), 20);
    EXPECT_EQ(scr_cursor_col(), 30);
    EXPECT_EQ(bios_cursor().start_line, shape_start);
}

TEST(ScreenWindows, FramedWindowRecordsItsRectangleAndDraws) {
    Console console;
    ScrWindow* window = scr_win_open(3, 10, 7, 20, 0x1F, 1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->top, 3);
    EXPECT_EQ(window->left, 10);
    EXPECT_EQ(window->bottom, 7);
    EXPECT_EQ(window->right, 20);
    EXPECT_EQ(window->attr, 0x1F);
    EXPECT_EQ(window->style, 1);
    expect_border(console.machine(), kSingleLine, 0x1F, ' ');
    // Closing frees both the record and its save area. Assigning the null it returns leaves no
    // pointer to freed memory behind.
    window = scr_win_close(window);
    EXPECT_EQ(window, nullptr);
}

TEST(ScreenWindows, NestedWindowsCloseBackToTheExactScreen) {
    Console console;
    paint_distinct_cells();
    const Screen original = snapshot();
    scr_cursor_move(12, 44);

    ScrWindow* outer = scr_win_open(2, 5, 15, 60, 0x1F, 0);
    scr_puts(3, 6, "outer text");
    const Screen with_outer = snapshot();
    // The two share rows 10-15, columns 40-60, so the inner save area holds cells of the outer
    // window. Windows must therefore close in reverse order: closing the outer one first would let
    // the inner one paint part of it back.
    ScrWindow* inner = scr_win_open(10, 40, 20, 75, 0x4E, 1);  // overlaps outer
    scr_puts(11, 41, "inner text");
    EXPECT_NE(snapshot(), with_outer);

    inner = scr_win_close(inner);
    EXPECT_EQ(inner, nullptr);
    EXPECT_EQ(snapshot(), with_outer);
    // Opening the outer window put the cursor at 2,5, and scr_puts writes text memory without
    // moving it, so that is what the inner window recorded.
    EXPECT_EQ(scr_cursor_row(), 2);  // where the outer window left it
    EXPECT_EQ(scr_cursor_col(), 5);
    EXPECT_EQ(scr_cursor_visible(), 0) << "it was hidden when inner opened";

    outer = scr_win_close(outer);
    EXPECT_EQ(snapshot(), original);
    EXPECT_EQ(scr_cursor_row(), 12);
    EXPECT_EQ(scr_cursor_col(), 44);
    // The outer window was the one that found the cursor visible, so only its close turns it on
    // again.
    EXPECT_EQ(scr_cursor_visible(), 1);
}

TEST(ScreenWindows, HiddenCursorStaysHiddenAfterClose) {
    Console console;
    scr_cursor_off();
    // The window records that the cursor was hidden when it opened. Turning it on at every close
    // would make a cursor appear that the program had switched off.
    ScrWindow* window = scr_win_open(1, 1, 3, 3, 0x07, 0);
    window = scr_win_close(window);
    EXPECT_EQ(scr_cursor_visible(), 0);
}

TEST(ScreenWindows, ClosingNoWindowDoesNothing) {
    Console console;
    paint_distinct_cells();
    const Screen before = snapshot();
    EXPECT_EQ(scr_win_close(nullptr), nullptr);
    EXPECT_EQ(snapshot(), before);
}

TEST(ScreenWindowsDeathTest, NoMemoryForTheSaveAreaEndsTheProgram) {
    // std::atexit takes a plain function, so the handler cannot capture the machine and reaches it
    // through this static. The pointer is still good when it runs, because std::exit does not
    // destroy local objects.
    static TestMachine* dying = nullptr;
    Console console;
    console.machine().host().set_display(false);  // the message goes to the console
    dying = &console.machine();
    // The inverted rectangle has no rows, which counts as a save area that cannot be had, so no
    // heap needs to be exhausted. The message is written to the fake host's console; the exit
    // handler copies it to stderr, the stream that EXPECT_EXIT searches.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs(dying->host().console_text().c_str(), stderr); });
            (void)scr_win_open(10, 1, 5, 80, 0x1F, 0);  // bottom above top
        },
        ::testing::ExitedWithCode(1), "Not enough memory to open window");
}

// ---------------------------------------------------------------------------
// Keyboard

TEST(ScreenKeyboard, HitReportsAWaitingKeyWithoutTakingIt) {
    Console console;
    EXPECT_EQ(kbd_hit(), 0);
    console.machine().host().push_key(pc::BiosKey{'a', 0x1E});
    EXPECT_EQ(kbd_hit(), 1);
    // Asked twice, because a status call that removed the key would answer yes only once.
    EXPECT_EQ(kbd_hit(), 1);
    EXPECT_EQ(kbd_getkey(), 'a');
    EXPECT_EQ(kbd_hit(), 0);
}

TEST(ScreenKeyboard, ExtendedKeysAre256PlusTheScanCode) {
    Console console;
    // A key with character code 0 is told by its scan code: Home is 256 + 47h (71) = 327. Enter
    // and Escape have a character code, so their scan codes are dropped. All keys are queued
    // before the first is read, which also checks that they come out in order.
    const struct {
        const char* name;
        pc::BiosKey key;
        int expected;
    } cases[] = {
        {"Home", {0x00, 0x47}, 327},  {"Enter", {0x0D, 0x1C}, 13},  {"F1", {0x00, 0x3B}, 315},
        {"Alt-D", {0x00, 0x20}, 288}, {"Escape", {0x1B, 0x01}, 27},
    };
    for (const auto& c : cases) console.machine().host().push_key(c.key);
    for (const auto& c : cases) EXPECT_EQ(kbd_getkey(), c.expected) << c.name;
}

TEST(ScreenKeyboard, GetkeyWaitsIdlyForALateKey) {
    Console console;
    pc::testing::FakeHost& host = console.machine().host();
    // The key is held back for 3000 ms, so kbd_hit fails until then and each failed look goes
    // through mt_release. No multitasker is set after the reset, which makes that an idle wait;
    // 3000 / 20 + 2 allows 152 of them.
    host.push_key(pc::BiosKey{'z', 0x2C}, 3000);
    EXPECT_EQ(kbd_getkey(), 'z');
    EXPECT_GE(host.now_ms(), 3000u);
    // The wait is idle waits of about 20 ms each, not a spin on the keyboard.
    EXPECT_LE(host.total_wait_calls(), 3000u / 20 + 2);
}

}  // namespace
