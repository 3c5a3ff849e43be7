/*
 * Drives the ANSI interpreter with byte streams on an emulated PC and compares what is left
 * behind: text memory, the cursor, the colours in ansi_state, hook calls and beeps. A table of
 * cases with expected screens is run byte by byte, as one write and split at each position. Longer
 * random and hand-picked streams have no expected screen; they run twice, once through ansi_putc
 * and once through ansi_write, and the two records must match after each chunk. The interpreter's
 * state and status_line_hook are global, so each run starts with a new machine, a console reset
 * and a newly installed hook, and takes the hook out again at the end.
 */
#include "console/ansi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/testing/fake_host.h"

namespace {

using pc::testing::TestMachine;

constexpr uint8_t kFillAttr = 0x1E;  // what every cell holds before a case runs

// Before each case, row r is filled with the letter 'A' + r - 1 in kFillAttr,
// so that row 24 holds 'X' and row 25 'Y'.
char fill_char(int row) {
    return static_cast<char>('A' + row - 1);
}
std::string filled_row(int row, int cols = 80) {
    return std::string(static_cast<size_t>(cols), fill_char(row));
}

// Global because the hook takes no arguments and so has no other place to count. The AnsiScreen
// constructor and the fixture's start() both set it back to zero.
int status_redraws = 0;
void count_status_redraw() {
    ++status_redraws;
}

// A machine with a known picture on it. The machine member is built before the constructor body
// runs and destroyed after the destructor body, so the console calls in between have a live
// machine under them.
class AnsiScreen {
  public:
    AnsiScreen() {
        console_reset();
        scr_init();
        status_redraws = 0;
        status_line_hook = count_status_redraw;
        // The picture is stored straight into text memory, so making it does not depend on the
        // output functions under test.
        std::span<uint8_t> text = pc::memory_span(pc::kColorTextSegment, 0, pc::kTextMemoryBytes);
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 80; ++col) {
                // A cell is two bytes, character then attribute, and a row is 160 bytes. Row 5,
                // column 10 is at 4 * 160 + 9 * 2 = 658.
                const size_t at = static_cast<size_t>((row - 1) * 160 + (col - 1) * 2);
                text[at] = static_cast<uint8_t>(fill_char(row));
                text[at + 1] = kFillAttr;
            }
        }
    }
    // The hook is global and outlives this object; left set, it would go on counting for whatever
    // runs next.
    ~AnsiScreen() { status_line_hook = nullptr; }
    AnsiScreen(const AnsiScreen&) = delete;
    AnsiScreen& operator=(const AnsiScreen&) = delete;

    // Public, as the cases read rows and attributes from it and ask its host for beeps and frames.
    TestMachine machine;
};

// Feeds bytes one by one, so that NUL and bytes above 7Fh get through as is.
void feed(const std::string& bytes) {
    for (char c : bytes) ansi_putc(static_cast<unsigned char>(c));
}

// All bytes in one call, NUL included.
void write(const std::string& bytes) {
    ansi_write(bytes.data(), bytes.size());
}

// --- the interpreter on the screen -------------------------------------------

// Characters and attributes expected in one row, from column `from` on.
struct RowCheck {
    // The length of the text decides how many columns are compared, and a single attribute has to
    // hold for each of them. Different attributes in one row need several entries.
    int row;
    int from;
    std::string text;
    int attr;  // -1: attributes not checked
};

// One stream and the state it must leave. The same expectations serve all three ways of feeding
// it, so a case must not depend on where a write ends.
struct ScreenCase {
    const char* name;
    // May lie outside the window of rows 1 to 23, to imitate a cursor moved by other code.
    int start_row, start_col;
    std::string setup;  // fed first, as one write
    std::string input;  // fed whole, then split at every position
    // Position after the last byte. A character in column 80 takes the cursor to the next row at
    // once: "abc" from column 79 ends at row 6, column 2.
    int cursor_row, cursor_col;
    // The two halves of the attribute. Bright adds 8 to fg and blink adds 8 to bg, so ESC[5m
    // followed by ESC[33m gives fg 6, bg 8 and attribute 0x86.
    int fg, bg;
    // Often starts a column early or ends a column late, so that the fill letter next to the
    // output proves that nothing spilled over. Empty when cursor and colours say enough.
    std::vector<RowCheck> rows;
    int redraws = 0;  // status-line redraws expected
};

// GoogleTest prints a parameter through this operator when a case fails; without it the message
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ScreenCase& c) {
    return os << c.name;
}

const std::string kEsc = "\x1b";
// Round brackets matter here: with braces the two values would become a string of two characters,
// not 80 blanks.
const std::string kBlanks80(80, ' ');
std::string blanks(int n) {
    return std::string(static_cast<size_t>(n), ' ');
}

// The screen after ESC[2J on the filled screen: window blank, status rows kept.
std::vector<RowCheck> cleared_window() {
    // First, middle and last row of the window stand for the whole of it. The blanks are expected
    // in 0x07 whatever colour is current, which FormFeedClearsWindow checks with red set.
    return {{1, 1, kBlanks80, 0x07},
            {12, 1, kBlanks80, 0x07},
            {23, 1, kBlanks80, 0x07},
            {24, 1, filled_row(24), kFillAttr},
            {25, 1, filled_row(25), kFillAttr}};
}

// Nothing on the screen has changed.
std::vector<RowCheck> untouched() {
    // Each row has its own letter, so a scroll by even one line changes these samples. Row 5 is
    // where most cases start and row 10 is a frequent target of cursor moves.
    return {{1, 1, filled_row(1), kFillAttr},
            {5, 1, filled_row(5), kFillAttr},
            {10, 1, filled_row(10), kFillAttr},
            {23, 1, filled_row(23), kFillAttr},
            {24, 1, filled_row(24), kFillAttr}};
}

// clang-format off
std::vector<ScreenCase> screen_cases() {
    // Numbers are kept in 16 bits before they are used or clamped: 65539 as a row becomes 3, and
    // 65538 as a count moves by 2. Parameters of one colour sequence apply from left to right, so
    // "1;;32" sets bright, resets on the empty parameter and then sets green, leaving fg 2.
    // Literals such as "\x1b" "EE" are split because a hex escape takes in every hex digit after
    // it, and E is one.
    return {
        // Text and control characters.
        {"PlainTextInCurrentColour", 5, 10, kEsc + "[0;1;33;44m", "Hi\xDB", 5, 13, 14, 1,
         {{5, 9, "EHi\xDB" "E", -1}, {5, 10, "Hi\xDB", 0x1E}}},
        {"WrapsAtColumn80", 5, 79, "", "abc", 6, 2, 7, 0, {{5, 79, "ab", 0x07}, {6, 1, "cF", -1}}},
        {"CarriageReturn", 5, 10, "", "x\ry", 5, 2, 7, 0, {{5, 1, "yEEEEEEEEx", -1}}},
        {"LineFeedIncludesCarriageReturn", 5, 10, "", "\nz", 6, 2, 7, 0, {{6, 1, "zF", -1}}},
        {"LineFeedOnRow23ScrollsWindowOnly", 23, 10, kEsc + "[31m", "\nZ", 23, 2, 4, 0,
         {{1, 1, filled_row(2), kFillAttr},
          {22, 1, filled_row(23), kFillAttr},
          {23, 1, "Z", 0x04},
          {23, 2, blanks(79), 0x07},
          {24, 1, filled_row(24), kFillAttr},
          {25, 1, filled_row(25), kFillAttr}}},
        {"BackspaceMovesWithoutErasing", 5, 10, "", "\b\b", 5, 8, 7, 0, {{5, 1, filled_row(5), kFillAttr}}},
        {"DeleteActsAsBackspace", 5, 1, "", "\x7f", 4, 80, 7, 0, {{4, 1, filled_row(4), kFillAttr}}},
        {"BackspaceAtHomeDoesNothing", 1, 1, "", "\b", 1, 1, 7, 0, {}},
        {"TabToNextStop", 5, 3, "", "\tx", 5, 10, 7, 0,
         {{5, 1, "EE" + blanks(6) + "x", -1}, {5, 3, blanks(6), 0x07}}},
        {"TabOnStopMovesFullStop", 5, 9, "", "\t", 5, 17, 7, 0, {{5, 9, blanks(8) + "E", -1}}},
        {"TabAtColumn78WrapsToNextRow", 5, 78, "", "\t", 6, 1, 7, 0,
         {{5, 77, "E   ", -1}, {5, 78, "   ", 0x07}, {6, 1, filled_row(6), kFillAttr}}},
        {"TabAtColumn73WrapsToNextRow", 5, 73, "", "\t", 6, 1, 7, 0, {{5, 73, blanks(8), 0x07}}},
        {"TabOnRow23ColumnEightyScrolls", 23, 80, "", "\t", 23, 1, 7, 0,
         {{22, 80, " ", 0x07}, {22, 1, filled_row(23, 79), kFillAttr}, {23, 1, kBlanks80, 0x07}}},
        {"FormFeedClearsWindow", 5, 10, kEsc + "[31m", "\f", 1, 1, 4, 0, cleared_window()},
        {"NulIsShownAsACharacter", 5, 10, "", std::string(1, '\0'), 5, 11, 7, 0,
         {{5, 10, std::string(1, '\0'), 0x07}}},

        // ESC not followed by "[".
        {"EscOtherShowsGlyphAndCharacter", 5, 10, "", kEsc + "x", 5, 12, 7, 0, {{5, 10, "\x1bx", 0x07}}},
        {"EscEscStartsSequenceWithSecond", 5, 10, "", kEsc + kEsc + "[2C", 5, 13, 7, 0,
         {{5, 10, "\x1b" "EE", -1}}},
        {"ThreeEscsShowTwoGlyphs", 5, 10, "", kEsc + kEsc + kEsc + "[D", 5, 11, 7, 0,
         {{5, 10, "\x1b\x1b", 0x07}}},

        // Clears.
        {"EraseDisplay2ClearsRows1To23", 5, 10, "", kEsc + "[2J", 1, 1, 7, 0, cleared_window()},
        {"EraseDisplay2WithMoreParameters", 5, 10, "", kEsc + "[2;7J", 1, 1, 7, 0, cleared_window()},
        {"EraseDisplayWithoutParameterDoesNothing", 5, 10, "", kEsc + "[J", 5, 10, 7, 0, untouched()},
        {"EraseDisplay0DoesNothing", 5, 10, "", kEsc + "[0J", 5, 10, 7, 0, untouched()},
        {"EraseDisplay1DoesNothing", 5, 10, "", kEsc + "[1J", 5, 10, 7, 0, untouched()},
        {"EraseLineInRedBlanksIn07", 5, 10, kEsc + "[31m", kEsc + "[KQ", 5, 11, 4, 0,
         {{5, 1, filled_row(5, 9), kFillAttr}, {5, 10, "Q", 0x04}, {5, 11, blanks(70), 0x07},
          {6, 1, filled_row(6), kFillAttr}}},
        {"EraseLineWithParameterIsSwallowed", 5, 10, "", kEsc + "[0K", 5, 10, 7, 0, untouched()},

        // Colours.
        {"SgrWithoutParameterDoesNothing", 5, 10, kEsc + "[31m", kEsc + "[m", 5, 10, 4, 0, untouched()},
        {"Sgr0Resets", 5, 10, kEsc + "[1;31;44;5m", kEsc + "[0m", 5, 10, 7, 0, {}},
        {"BrightRedOnBlue", 5, 10, kEsc + "[0m", kEsc + "[1;31;44mr", 5, 11, 12, 1, {{5, 10, "r", 0x1C}}},
        {"BlinkThenForegroundKeepsBlink", 5, 10, "", kEsc + "[5m" + kEsc + "[33mb", 5, 11, 6, 8,
         {{5, 10, "b", 0x86}}},
        {"ForegroundKeepsBright", 5, 10, "", kEsc + "[1m" + kEsc + "[34m", 5, 10, 9, 0, {}},
        {"BackgroundKeepsBlink", 5, 10, "", kEsc + "[5;47m" + kEsc + "[42m", 5, 10, 7, 10, {}},
        {"EmptySgrParameterCountsAsZero", 5, 10, kEsc + "[31;44m", kEsc + "[1;;32m", 5, 10, 2, 0, {}},
        {"TrailingSemicolonResets", 5, 10, kEsc + "[31;44m", kEsc + "[1;m", 5, 10, 7, 0, {}},
        {"UnknownSgrCodesIgnored", 5, 10, kEsc + "[31m", kEsc + "[4;7;38;49;99m", 5, 10, 4, 0, {}},
        {"SgrCodeWrapsAt16Bits", 5, 10, "", kEsc + "[65567m", 5, 10, 4, 0, {}},  // 65567 - 65536 = 31

        // Cursor position.
        {"CupRowAndColumn", 5, 10, "", kEsc + "[10;20H", 10, 20, 7, 0, untouched()},
        {"CupWithF", 5, 10, "", kEsc + "[10;20f", 10, 20, 7, 0, {}},
        {"CupHome", 5, 10, "", kEsc + "[H", 1, 1, 7, 0, {}},
        {"CupHomeWithF", 5, 10, "", kEsc + "[f", 1, 1, 7, 0, {}},
        {"CupRowOnlyGoesToColumn1", 5, 10, "", kEsc + "[10H", 10, 1, 7, 0, {}},
        {"CupRowClampedTo23", 5, 10, "", kEsc + "[30;1H", 23, 1, 7, 0, {}},
        {"CupColumnClampedTo80", 5, 10, "", kEsc + "[10;99H", 10, 80, 7, 0, {}},
        {"CupRowWithSemicolonOnlyIgnored", 5, 10, "", kEsc + "[10;H", 5, 10, 7, 0, {}},
        {"CupExtraParametersReadOver", 5, 10, "", kEsc + "[10;20;30H", 10, 20, 7, 0, {}},
        {"CupZerosCountAsOne", 5, 10, "", kEsc + "[0;0H", 1, 1, 7, 0, {}},
        {"CupZeroColumnCountsAsOne", 5, 10, "", kEsc + "[7;0H", 7, 1, 7, 0, {}},
        {"CupHugeRowWrapsThenClamps", 5, 10, "", kEsc + "[65539;2H", 3, 2, 7, 0, {}},  // wraps to 3
        {"CupNeverReachesStatusRows", 5, 10, "", kEsc + "[24;1HS", 23, 2, 7, 0,
         {{23, 1, "S", 0x07}, {24, 1, filled_row(24), kFillAttr}}},

        // Relative moves.
        {"UpOne", 5, 10, "", kEsc + "[A", 4, 10, 7, 0, {}},
        {"DownOne", 5, 10, "", kEsc + "[B", 6, 10, 7, 0, {}},
        {"RightOne", 5, 10, "", kEsc + "[C", 5, 11, 7, 0, {}},
        {"LeftOne", 5, 10, "", kEsc + "[D", 5, 9, 7, 0, {}},
        {"UpStopsAtRow1", 3, 10, "", kEsc + "[5A", 1, 10, 7, 0, {}},
        {"DownStopsAtRow23", 20, 10, "", kEsc + "[9B", 23, 10, 7, 0, {}},
        {"DownOneStopsAtRow23", 23, 10, "", kEsc + "[B", 23, 10, 7, 0, {}},
        {"RightStopsAtColumn80", 5, 75, "", kEsc + "[9C", 5, 80, 7, 0, {}},
        {"LeftStopsAtColumn1", 5, 4, "", kEsc + "[9D", 5, 1, 7, 0, {}},
        {"UpOneStopsAtRow1", 1, 10, "", kEsc + "[A", 1, 10, 7, 0, {}},
        {"LeftOneStopsAtColumn1", 5, 1, "", kEsc + "[D", 5, 1, 7, 0, {}},
        {"CountZeroMovesNothing", 5, 10, "", kEsc + "[0A" + kEsc + "[0C", 5, 10, 7, 0, {}},
        {"OnlyFirstParameterCounts", 10, 10, "", kEsc + "[5;3A", 5, 10, 7, 0, {}},
        {"CountWrapsAt16Bits", 5, 10, "", kEsc + "[65538C", 5, 12, 7, 0, {}},
        {"CountBeyondScreenClamps", 5, 10, "", kEsc + "[65535B", 23, 10, 7, 0, {}},

        // Saved position.
        {"SaveAndRestore", 5, 10, "", kEsc + "[sabc" + kEsc + "[u", 5, 10, 7, 0, {{5, 10, "abc", 0x07}}},
        {"DeviceStatus6ReturnsToSaved", 5, 10, "", kEsc + "[s" + kEsc + "[12;40H" + kEsc + "[6n",
         5, 10, 7, 0, {}},
        {"DeviceStatusOtherDoesNothing", 5, 10, "", kEsc + "[s" + kEsc + "[12;40H" + kEsc + "[5n",
         12, 40, 7, 0, {}},
        {"RestoreWithoutSaveGoesHome", 5, 10, "", kEsc + "[u", 1, 1, 7, 0, untouched(), 0},
        {"SaveWithParameterIsSwallowed", 5, 10, kEsc + "[s",
         kEsc + "[12;40H" + kEsc + "[1s" + kEsc + "[u", 5, 10, 7, 0, {}},

        // Sequences that end without effect and are not shown.
        {"UnknownFinalAfterBracketSwallowed", 5, 10, "", kEsc + "[zq", 5, 11, 7, 0, {{5, 10, "qE", -1}}},
        {"UnknownFinalAfterParametersSwallowed", 5, 10, "", kEsc + "[12;4zq", 5, 11, 7, 0,
         {{5, 10, "qE", -1}}},
        {"SemicolonRightAfterBracketEndsSequence", 5, 10, "", kEsc + "[;1m", 5, 12, 7, 0,
         {{5, 10, "1mE", -1}}},
        {"QuestionMarkEndsSequence", 5, 10, "", kEsc + "[?7h", 5, 12, 7, 0, {{5, 10, "7hE", -1}}},
        {"ControlCharacterEndsParameters", 5, 10, "", kEsc + "[3\nx", 5, 11, 7, 0, {{5, 10, "xE", -1}}},

        // A cursor left below the window by someone else: the next character
        // scrolls the window, blanks the status rows and redraws them.
        {"StrayCursorOnRow24IsPutBack", 24, 10, "", "Z", 23, 2, 7, 0,
         {{1, 1, filled_row(2), kFillAttr},
          {22, 1, filled_row(23), kFillAttr},
          {23, 1, "Z", 0x07},
          {23, 2, blanks(79), 0x07},
          {24, 1, kBlanks80, 0x70},
          {25, 1, kBlanks80, 0x70}},
         1},
        {"StrayCursorOnRow25BeforeSequence", 25, 1, "", kEsc + "[5;5H", 5, 5, 7, 0,
         {{24, 1, kBlanks80, 0x70}, {23, 1, kBlanks80, 0x07}}, 1},
        {"StrayCursorOffScreen", 200, 100, "", "Z", 23, 2, 7, 0, {{23, 1, "Z ", 0x07}}, 1},
    };
}
// clang-format on

class AnsiScreenTest : public ::testing::TestWithParam<ScreenCase> {
  protected:
    // The cursor is placed before the setup bytes, so text in a setup would start at the given
    // position. The stray-cursor cases need an empty setup, since any byte there would put the
    // cursor back before the input is fed.
    void start(const ScreenCase& c) {
        screen_.reset();  // one machine at a time: its destructor unhooks the status line
        screen_ = std::make_unique<AnsiScreen>();
        scr_cursor_move(c.start_row, c.start_col);
        write(c.setup);
        // Redraws caused by the setup are not the case's business; only those during the input are
        // compared.
        status_redraws = 0;
    }

    // Compares the whole outcome without stopping at the first mismatch. The text in `how` names
    // the way of feeding, which is the one thing that differs between runs of the same case.
    void expect_screen(const ScreenCase& c, const std::string& how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(scr_cursor_row(), c.cursor_row);
        EXPECT_EQ(scr_cursor_col(), c.cursor_col);
        EXPECT_EQ(ansi_state.fg, c.fg);
        EXPECT_EQ(ansi_state.bg, c.bg);
        // No sequence may be left half collected, or the next output would be taken as its
        // continuation.
        EXPECT_EQ(ansi_state.seq_len, 0);
        EXPECT_EQ(status_redraws, c.redraws);
        for (const RowCheck& check : c.rows) {
            // Last column, inclusive: "abc" from column 10 ends at 10 + 3 - 1 = 12.
            const int to = check.from + static_cast<int>(check.text.size()) - 1;
            EXPECT_EQ(screen_->machine.row_text(check.row, check.from, to), check.text)
                << "row " << check.row << " from column " << check.from;
            if (check.attr < 0) continue;
            for (int col = check.from; col <= to; ++col) {
                EXPECT_EQ(screen_->machine.attr_at(check.row, col), check.attr)
                    << "row " << check.row << " column " << col;
            }
        }
    }

    // Held by pointer because SplitWrites needs a new screen many times within one test.
    std::unique_ptr<AnsiScreen> screen_;
};

TEST_P(AnsiScreenTest, ByteByByte) {
    const ScreenCase& c = GetParam();
    start(c);
    feed(c.input);
    expect_screen(c, "byte by byte");
}

TEST_P(AnsiScreenTest, OneWrite) {
    const ScreenCase& c = GetParam();
    start(c);
    write(c.input);
    expect_screen(c, "one write");
}

// The interpreter keeps its state between calls: a sequence split between two
// writes anywhere gives the same screen.
TEST_P(AnsiScreenTest, SplitWrites) {
    const ScreenCase& c = GetParam();
    // Both parts hold at least one byte. The four bytes of ESC[2J give three splits; an input of
    // one byte gives none, and the loop body does not run.
    for (size_t split = 1; split < c.input.size(); ++split) {
        // A fresh start for each split, as the previous one has already moved the cursor and
        // changed cells and colours.
        start(c);
        write(c.input.substr(0, split));
        write(c.input.substr(split));
        expect_screen(c, "split after " + std::to_string(split) + " bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiScreenTest, ::testing::ValuesIn(screen_cases()),
                         [](const ::testing::TestParamInfo<ScreenCase>& param) {
                             // The case name becomes part of the test name, so GoogleTest needs it
                             // to be unique in the table and made of letters and digits.
                             return param.param.name;
                         });

// --- details that a table of screens does not show ----------------------------

TEST(AnsiPutc, BellBeepsAndDrawsNothing) {
    AnsiScreen screen;
    scr_cursor_move(5, 10);
    ansi_putc('\a');
    // The host belongs to this new machine, so its count starts with this test and the one beep
    // must come from the bell.
    EXPECT_EQ(screen.machine.host().beeps(), 1);
    EXPECT_EQ(screen.machine.row_text(5), filled_row(5));
    EXPECT_EQ(scr_cursor_row(), 5);
    EXPECT_EQ(scr_cursor_col(), 10);
}

TEST(AnsiPutc, SignedCharIsTakenAsItsByte) {
    AnsiScreen screen;
    scr_cursor_move(5, 10);
    // Where char is signed this arrives as -2, whose low byte is FEh. The next call has a bit set
    // above the low byte, and it must be dropped as well.
    ansi_putc(static_cast<char>(0xFE));
    ansi_putc(0x100 + 'a');
    // Two literals, because "\xFEa" would be read as a single hex escape: a is a hex digit.
    EXPECT_EQ(screen.machine.row_text(5, 10, 11),
              "\xFE"
              "a");
}

TEST(AnsiPuts, StopsAtNul) {
    AnsiScreen screen;
    scr_cursor_move(5, 10);
    ansi_puts("ab\0cd");
    // Columns 9 and 12 still hold the fill letter of row 5, so neither the NUL nor what follows it
    // was drawn.
    EXPECT_EQ(screen.machine.row_text(5, 9, 12), "EabE");
    // An empty string must leave the cursor right after "ab".
    ansi_puts("");
    EXPECT_EQ(scr_cursor_col(), 12);
}

// `seq` holds ESC, "[", at most 252 parameter characters and the final one.
TEST(AnsiPutc, LongestParameterStringStillRuns) {
    AnsiScreen screen;
    scr_cursor_move(10, 10);
    // The 3 and 251 semicolons make 252 parameter characters; with ESC and "[" that is 254, and A
    // is the 255th. Only the first number counts for a move, so row 10 becomes row 7.
    feed(kEsc + "[3" + std::string(251, ';') + "A");
    EXPECT_EQ(scr_cursor_row(), 7);
    EXPECT_EQ(ansi_state.seq_len, 0);
}

TEST(AnsiPutc, OverlongParameterStringIsAbandoned) {
    AnsiScreen screen;
    scr_cursor_move(10, 10);
    feed(kEsc + "[3" + std::string(251, ';'));
    // ESC, "[" and 252 parameter characters: full, but still waiting for its final character.
    EXPECT_EQ(ansi_state.seq_len, 254);
    feed(";");  // no room left for a final character: dropped with the sequence
    EXPECT_EQ(ansi_state.seq_len, 0);
    // With the sequence gone, A is plain text. It lands in column 10, which shows that the dropped
    // semicolon was not drawn, and J beside it is the fill letter of row 10.
    feed("A");
    EXPECT_EQ(scr_cursor_row(), 10);
    EXPECT_EQ(screen.machine.row_text(10, 10, 11), "AJ");
    EXPECT_EQ(screen.machine.row_text(11), filled_row(11));
}

TEST(AnsiPutc, VeryLongParameterStringsNeverGrowTheSequence) {
    AnsiScreen screen;
    scr_cursor_move(10, 10);
    feed(kEsc + "[");
    for (int i = 0; i < 5000; ++i) {
        ansi_putc('7');
        // Checked after each digit, and fatal, so that the loop ends at the first digit that takes
        // the length too far.
        ASSERT_LT(ansi_state.seq_len, static_cast<int>(sizeof ansi_state.seq))
            << "after digit " << i;
    }
    // 252 digits were collected and the 253rd dropped; the other 4747 are text
    // from row 10, column 10 on, scrolling the window up to row 23, column 37.
    EXPECT_EQ(scr_cursor_row(), 23);
    // Row 10, column 10 is 9 * 80 + 9 = 729 cells into the screen; 729 + 4747 = 5476 = 68 * 80 +
    // 36. So 36 characters stand on the last row and the cursor is in column 37.
    EXPECT_EQ(scr_cursor_col(), 37);
    EXPECT_EQ(screen.machine.row_text(23, 1, 37), std::string(36, '7') + " ");
    EXPECT_EQ(screen.machine.row_text(24), filled_row(24));
}

TEST(AnsiPutc, StrayCursorWithoutHookStillPutBack) {
    AnsiScreen screen;
    // The constructor has just installed the counter, so it has to be taken out after the screen
    // is made.
    status_line_hook = nullptr;
    scr_cursor_move(24, 1);
    ansi_putc('x');
    EXPECT_EQ(scr_cursor_row(), 23);
    EXPECT_EQ(scr_cursor_col(), 2);
    // With no hook to draw them, the status rows stay as the put-back leaves them: blank, in 0x70.
    EXPECT_EQ(screen.machine.row_text(24), kBlanks80);
    EXPECT_EQ(screen.machine.attr_at(25, 80), 0x70);
}

TEST(AnsiPutc, StatusHookSeesTheCursorPutBack) {
    AnsiScreen screen;
    // Static, so that the lambda below can set it without a capture.
    static int row_seen = 0;
    // The initialiser above runs only once per process; this line gives the right start when the
    // test is repeated.
    row_seen = 0;
    status_line_hook = [] { row_seen = scr_cursor_row(); };
    scr_cursor_move(25, 40);
    // A lone ESC draws nothing, yet it is enough to put the cursor back. The length of 1 checked
    // below shows that it was also kept as the start of a sequence.
    ansi_putc(kEsc[0]);
    EXPECT_EQ(row_seen, 23);
    EXPECT_EQ(ansi_state.seq_len, 1);
}

// The hook may leave the cursor anywhere: the character after the put-back
// is written where it left it, in one write as byte by byte.
TEST(AnsiPutc, CharacterAfterPutBackGoesWhereTheHookLeftTheCursor) {
    for (const bool one_write : {false, true}) {
        AnsiScreen screen;
        status_line_hook = [] { scr_cursor_move(10, 20); };
        // The hook's own move comes later than this one: the first character finds the cursor on
        // row 24, the hook sends it to 10,20, and "ab" fills columns 20 and 21.
        scr_cursor_move(24, 1);
        one_write ? write("ab") : feed("ab");
        EXPECT_EQ(screen.machine.row_text(10, 20, 21), "ab") << one_write;
        EXPECT_EQ(scr_cursor_row(), 10) << one_write;
        EXPECT_EQ(scr_cursor_col(), 22) << one_write;
    }
}

// The machine shows the screen at most every 20 ms while the door writes, at
// the video BIOS calls; a long write still makes them, now and then, with the
// cursor where the text has got to.
TEST(AnsiWrite, LongWriteLetsTheScreenBeShownWhileItRuns) {
    AnsiScreen screen;
    pc::present_screen();
    // Takes the clock past the 20 ms limit counted from the frame just shown, so another frame is
    // due when the write begins.
    screen.machine.host().advance_ms(50);
    const int frames = screen.machine.host().frames_presented();
    const std::string text(64 * 1024, 'x');
    write(text);
    EXPECT_GT(screen.machine.host().frames_presented(), frames);
}

TEST(AnsiColor, GoesThroughTheSgrSequence) {
    struct Case {
        int fg, bg;
        int16_t want_fg, want_bg;
    };
    const Case cases[] = {
        {14, 1, 14, 1}, {7, 0, 7, 0}, {7, 9, 7, 9}, {15, 15, 15, 15}, {0, 4, 0, 4}};
    for (const Case& c : cases) {
        AnsiScreen screen;
        scr_cursor_move(5, 10);
        // The background may be 8 or more, where the upper bit is blink: 9 is blink on blue and
        // must come back as 9.
        ansi_color(c.fg, c.bg);
        EXPECT_EQ(ansi_state.fg, c.want_fg) << c.fg << "," << c.bg;
        EXPECT_EQ(ansi_state.bg, c.want_bg) << c.fg << "," << c.bg;
        // Cursor and row are unchanged, so no byte of the generated sequence was drawn as text.
        EXPECT_EQ(scr_cursor_col(), 10);
        EXPECT_EQ(screen.machine.row_text(5), filled_row(5));
    }
}

// --- one write against byte by byte ------------------------------------------

// A random stream of what callers are sent and what they are not: text with
// every byte value, the controls, sequences with and without parameters,
// known and unknown finals, over-long parameter strings and cut-off ones.
class StreamMaker {
  public:
    // The same seed gives the same stream, so a failure can be repeated from the seed in its
    // message. This holds for one standard library; another may turn the generator's numbers into
    // different values.
    explicit StreamMaker(uint32_t seed) : rng_(seed) {}

    // Adds whole pieces until the length is reached, so the result can be somewhat longer than
    // asked for.
    std::string make(size_t bytes) {
        std::string out;
        while (out.size() < bytes) {
            // Out of ten draws, three give text, one a control character, one a raw byte, one a
            // bare or odd ESC, and the other four a bracket sequence.
            switch (below(10)) {
                case 0:
                case 1:
                case 2:
                    text(out);
                    break;
                case 3:
                    control(out);
                    break;
                case 4:
                    out += static_cast<char>(below(256));
                    break;
                case 5:
                    out += below(40) == 0 ? kEsc + "[" + std::string(245 + below(15), ';')
                                          : kEsc + std::string(1, "[x\x1b\a"[below(4)]);
                    break;
                default:
                    sequence(out);
                    break;
            }
        }
        return out;
    }

  private:
    // The distribution includes its upper bound, hence n - 1. The argument must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void text(std::string& out) {
        // One run in four may reach 200 characters, enough to wrap over more than one row; the
        // others stay within 12.
        const int length = 1 + below(below(4) == 0 ? 200 : 12);
        for (int i = 0; i < length; ++i) {
            // One character in eight can be any byte, ESC and the controls included, so a run may
            // be broken up in its middle.
            out +=
                below(8) == 0 ? static_cast<char>(below(256)) : static_cast<char>('a' + below(26));
        }
    }

    void control(std::string& out) {
        // Repeats are weights: line feed fills three of the eleven places, which keeps the window
        // scrolling. The array ends in a NUL, and the -1 below keeps that out of the draw.
        static constexpr char kControls[] = "\a\b\t\n\r\f\x7f\n\r\n\t";
        out += kControls[below(sizeof kControls - 1)];
    }

    void sequence(std::string& out) {
        out += kEsc + "[";
        const int params = below(4);
        for (int i = 0; i < params; ++i) {
            if (i > 0) out += ';';
            // Kind 0 leaves the parameter empty, 1 goes up to 69999 and so past the 16-bit wrap, 2
            // to 4 give one digit, and the rest give 0 to 99. An empty first parameter puts ";"
            // right after the bracket, which ends the sequence there.
            const int kind = below(10);
            if (kind == 0) continue;  // empty parameter
            out += std::to_string(kind == 1 ? below(70000) : below(kind < 5 ? 10 : 100));
        }
        static constexpr char kFinals[] = "ABCDHfJKmnsuABCDHHmmmmz?;\n";
        // One sequence in twelve gets no final character; whatever piece comes next is then read
        // as its continuation.
        if (below(12) != 0) out += kFinals[below(sizeof kFinals - 1)];
    }

    std::mt19937 rng_;
};

// What anyone could look at after a write: text memory, the BIOS cursor, the
// interpreter's state, and what the status-line hook saw and the beeps.
struct Observed {
    // For each row 80 characters, then their 80 attributes: 4000 bytes for 25 rows.
    // first_difference() relies on this order.
    std::string text;
    int row = 0, col = 0;
    AnsiState ansi;
    // The whole history since the start of the run, not just the calls made during the last chunk.
    std::vector<std::pair<int, int>> hook_saw;
    int beeps = 0;
    // Compares every member, including ones added later; first_difference() would need its own
    // change to name them.
    bool operator==(const Observed&) const = default;
};

// Filled by the hook below and copied into each Observed. run_chunks() empties it first, so that
// two runs can be compared.
std::vector<std::pair<int, int>> hook_saw;

// Draws on row 25 like the status line, and leaves the cursor in one of three
// places: where it found it, inside the window, or stray again on row 24.
void drawing_status_hook() {
    // Recorded before anything is drawn or moved, so it is the position the interpreter handed
    // over.
    hook_saw.emplace_back(scr_cursor_row(), scr_cursor_col());
    scr_puts(25, 1, "status");
    // The new entry is already counted. Call 1 moves to 10,20, call 2 to row 24, column 3, and
    // call 3 makes no move. The choice depends only on the number of calls, so two runs that call
    // the hook equally often get the same moves.
    const auto calls = hook_saw.size();
    if (calls % 3 == 1) scr_cursor_move(10, 20);
    if (calls % 3 == 2) scr_cursor_move(24, static_cast<int>(1 + calls % 80));
}

// One stream, cut into chunks, each chunk after a possible cursor move by
// someone else (also into the status rows and off the screen).
struct Chunk {
    std::string bytes;
    int move_row = 0, move_col = 0;  // 0: no move
};

std::vector<Chunk> chunks_of(uint32_t seed) {
    // A generator of its own, seeded differently from the stream's, so the cuts do not follow the
    // numbers that made the text.
    std::mt19937 rng(seed ^ 0x9E3779B9u);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const std::string stream = StreamMaker(seed).make(24 * 1024);
    std::vector<Chunk> chunks;
    for (size_t at = 0; at < stream.size();) {
        Chunk chunk;
        // One chunk in three may have up to 700 bytes, the others up to 40. Short ones cut
        // sequences in two; long ones leave room for runs and scrolls inside a single write.
        const size_t length = static_cast<size_t>(1 + below(below(3) == 0 ? 700 : 40));
        chunk.bytes = stream.substr(at, length);
        // Advances by what was really taken: substr() shortens the last chunk, and the loop then
        // ends exactly at the end of the stream.
        at += chunk.bytes.size();
        if (below(6) == 0) {
            // Half of them stray: the status rows, or row 256 (row 0 less one
            // in the BIOS byte). Columns past 80 too, up to 256.
            chunk.move_row = below(2) == 0 ? 1 + below(23) : below(3) == 0 ? 256 : 24 + below(2);
            // One move in four goes to columns 81 to 256, beyond the right edge.
            chunk.move_col = below(4) == 0 ? 81 + below(176) : 1 + below(80);
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// Runs the chunks on a fresh machine, each in one write or byte by byte, and
// records what is observable after every chunk.
std::vector<Observed> run_chunks(const std::vector<Chunk>& chunks, pc::VideoAdapter adapter,
                                 bool one_write) {
    pc::MachineConfig config;
    config.adapter = adapter;
    // The machine has to exist before the console calls below, and the hook is unset again before
    // it is destroyed on return.
    TestMachine machine(config);
    console_reset();
    scr_init();
    // Must come before the first output, or calls from the previous run would appear in this one's
    // record.
    hook_saw.clear();
    status_line_hook = drawing_status_hook;
    for (int row = 1; row <= 25; ++row) scr_fill(row, 1, row, 80, fill_char(row), kFillAttr);

    std::vector<Observed> observed;
    for (const Chunk& chunk : chunks) {
        // Done the same way in both modes, so only the output itself can make the two records
        // differ.
        if (chunk.move_row != 0) scr_cursor_move(chunk.move_row, chunk.move_col);
        if (one_write) {
            write(chunk.bytes);
        } else {
            feed(chunk.bytes);
        }
        Observed now;
        for (int row = 1; row <= 25; ++row) {
            now.text += machine.row_text(row);
            for (int col = 1; col <= 80; ++col) {
                // Attributes follow the row's characters, not each character, unlike the layout in
                // text memory.
                now.text += static_cast<char>(machine.attr_at(row, col));
            }
        }
        now.row = scr_cursor_row();
        now.col = scr_cursor_col();
        now.ansi = ansi_state;
        now.hook_saw = hook_saw;
        now.beeps = machine.host().beeps();
        observed.push_back(std::move(now));
    }
    status_line_hook = nullptr;
    return observed;
}

std::string first_difference(const Observed& a, const Observed& b) {
    for (size_t i = 0; i < a.text.size(); ++i) {
        if (a.text[i] == b.text[i]) continue;
        const size_t row = i / 160, in_row = i % 160;
        // For i = 890 the row index is 5 and the rest 90, which is past the 80 characters: "row 6
        // attr column 11".
        return "row " + std::to_string(row + 1) + (in_row < 80 ? " char" : " attr") + " column " +
               std::to_string(in_row % 80 + 1);
    }
    if (a.row != b.row || a.col != b.col) {
        return "cursor " + std::to_string(a.row) + "," + std::to_string(a.col) + " against " +
               std::to_string(b.row) + "," + std::to_string(b.col);
    }
    // Reached when screen and cursor agree, so the difference is in one of the remaining members.
    return "interpreter state, hook or beeps";
}

// Whole writes keep the cursor to themselves and put runs of text into text
// memory at once; after every write, everything anyone can look at is what
// byte-at-a-time output gives.
TEST(AnsiWrite, AgreesWithByteAtATimeAfterEveryChunk) {
    // Both adapters get the same streams, and agreement is asked for within an adapter, not
    // between the two.
    for (const pc::VideoAdapter adapter : {pc::VideoAdapter::ega_vga, pc::VideoAdapter::cga}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed) +
                         (adapter == pc::VideoAdapter::cga ? " on a CGA" : ""));
            const std::vector<Chunk> chunks = chunks_of(seed);
            const std::vector<Observed> bytes = run_chunks(chunks, adapter, false);
            const std::vector<Observed> writes = run_chunks(chunks, adapter, true);
            // The loop below indexes both vectors with the same i, so a difference in length has
            // to end the test here.
            ASSERT_EQ(bytes.size(), writes.size());
            // Agreement would prove little if the streams never met a stray cursor or a bell, so
            // these two lines check that they did.
            EXPECT_GT(bytes.back().hook_saw.size(), 10u) << "the stream puts back stray cursors";
            EXPECT_GT(bytes.back().beeps, 0);
            for (size_t i = 0; i < bytes.size(); ++i) {
                // Fatal, because each chunk continues from the screen before it: after the first
                // difference, later ones would mostly repeat it.
                ASSERT_TRUE(bytes[i] == writes[i])
                    << "after chunk " << i << ": " << first_difference(bytes[i], writes[i]);
            }
        }
    }
}

// Sequences taken whole within a write, text runs and whole-row scrolls and
// clears, each where it is easiest to get wrong: every case gives after each
// write what byte-at-a-time output gives, on a CGA as elsewhere.
struct WholeCase {
    const char* name;
    // Each string is one call of ansi_write in one run and is fed byte by byte in the other, with
    // the records compared after each string.
    std::vector<std::string> writes;
};

std::vector<WholeCase> whole_cases() {
    const std::string e = kEsc;
    // The sequence appended to this in SequenceAcrossTheSync takes bytes 251 to 260, so byte 256
    // is inside it.
    std::string text_to_256(250, 'p');  // the 256-byte sync falls inside what follows
    std::string long_sgr = e + "[";
    // Thirty times two characters, with two before and three after, give the 65.
    for (int i = 0; i < 30; ++i) long_sgr += "1;";
    long_sgr += "31m";  // 65 bytes: too long to be taken whole
    std::string scrolling;
    // Thirty line feeds are more than the 23 rows of the window, so it scrolls whichever row the
    // text starts on. The colour goes through 30 to 37, so a row moved without its attributes
    // would show.
    for (int i = 0; i < 30; ++i)
        scrolling += e + "[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n";
    // No results are listed, as the byte-at-a-time run supplies them. The values aim at edges:
    // 65566 and 65576 wrap to 30 and 40; 99;99 clamps to row 23, column 80, where the next
    // character scrolls the window; 20 characters from column 75 leave 6 on that row and 14 on the
    // next.
    return {
        {"SgrOfManyParameters", {e + "[0;1;5;31;42;7;44mX" + e + "[0mY"}},
        {"SgrParameterWrapsAt16Bits", {e + "[65566mX" + e + "[1;65576mY"}},
        {"SgrWithEmptyParameters", {e + "[1;;32mX" + e + "[5;mY"}},
        {"CursorPositionsWhole", {e + "[12;40HX" + e + "[5;5fY" + e + "[99;99HZ" + e + "[7;H!"}},
        {"MovesSavesAndReports",
         {e + "[10;10H" + e + "[3A" + e + "[12C" + e + "[s" + e + "[2B" + e + "[6n*"}},
        {"DigitsThenAnUnknownFinal", {e + "[12zX" + e + "[3?Y"}},
        {"FinalsWithoutParameters", {e + "[K" + e + "[sab" + e + "[uc" + e + "[Hd" + e + "[;5He"}},
        {"TooLongToTakeWhole", {long_sgr + "X"}},
        {"SequenceAcrossTheSync", {text_to_256 + e + "[1;33;44mXY" + e + "[0m"}},
        {"SequenceCutBetweenWrites", {"a" + e + "[1;3", "3mX" + e + "[", "2", "JY"}},
        {"RunWrapsAtColumn80", {e + "[5;75H" + e + "[1;36;41m" + std::string(20, 'w')}},
        {"RunWrapsAndScrollsOnRow23",
         {e + "[23;70H" + e + "[35m" + std::string(100, 's') + "\r\nend"}},
        {"LinesScrollTheWindow", {scrolling}},
        {"ClearsAndErasesWholeRows",
         {e + "[3;1H" + e + "[44mab" + e + "[K" + e + "[2J" + "x\f" + e + "[1;1H" + e + "[K"}},
    };
}

class AnsiWholeTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(AnsiWholeTest, AgreesWithByteAtATime) {
    std::vector<Chunk> chunks;
    // The move fields stay 0, so every write goes on from where the last one left the cursor.
    for (const std::string& bytes : GetParam().writes) chunks.push_back(Chunk{bytes});
    for (const pc::VideoAdapter adapter : {pc::VideoAdapter::ega_vga, pc::VideoAdapter::cga}) {
        SCOPED_TRACE(adapter == pc::VideoAdapter::cga ? "on a CGA" : "on an EGA");
        const std::vector<Observed> bytes = run_chunks(chunks, adapter, false);
        const std::vector<Observed> writes = run_chunks(chunks, adapter, true);
        ASSERT_EQ(bytes.size(), writes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Not fatal, so a case with several writes reports each one that differs.
            EXPECT_TRUE(bytes[i] == writes[i])
                << "after write " << i << ": " << first_difference(bytes[i], writes[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiWholeTest, ::testing::ValuesIn(whole_cases()),
                         [](const ::testing::TestParamInfo<WholeCase>& param) {
                             return std::string(param.param.name);
                         });

// --- the colour mapping --------------------------------------------------------

TEST(AnsiAttrToSgr, DescribesTheWholeAttribute) {
    // The sequence always starts with a reset, then blink, bright, foreground and background as
    // needed. PC and ANSI numbers differ in the order of colours: in 0x4C the red is 4 in both
    // halves but becomes 31 and 41, with 1 for bright.
    struct Case {
        int attr;
        const char* sgr;
    };
    const Case cases[] = {
        {0x07, "\x1b[0;37;40m"},     {0x1E, "\x1b[0;1;33;44m"}, {0x8F, "\x1b[0;5;1;37;40m"},
        {0x00, "\x1b[0;30;40m"},     {0x70, "\x1b[0;30;47m"},   {0x4C, "\x1b[0;1;31;41m"},
        {0xFF, "\x1b[0;5;1;37;47m"}, {0x2A, "\x1b[0;1;32;42m"}, {0x53, "\x1b[0;36;45m"},
        {0x61, "\x1b[0;34;43m"},     {0x97, "\x1b[0;5;37;44m"},
    };
    for (const Case& c : cases) {
        // The longest result has 14 characters, as for 0xFF, and the NUL makes 15.
        char out[15];
        // Filled with a letter, so the string can only end where the function itself writes a NUL.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(ansi_attr_to_sgr(c.attr, out), out);
        EXPECT_STREQ(out, c.sgr) << std::hex << c.attr;
    }
}

TEST(AnsiAttrToSgr, RoundTripsThroughTheInterpreter) {
    for (int attr = 0; attr < 256; ++attr) {
        // A new screen for each attribute, so colours left by the previous one cannot hide a code
        // that is missing.
        AnsiScreen screen;
        char sgr[15];
        ansi_puts(ansi_attr_to_sgr(attr, sgr));
        EXPECT_EQ(ansi_state.bg * 16 + ansi_state.fg, attr) << std::hex << attr;
    }
}

TEST(AnsiApplySgr, OneParameter) {
    // A colour code replaces three bits and keeps the fourth: 0x8F with 30 gives 0x88, still
    // blinking and bright, and 0x8C with 41 gives 0xCC. Codes without a meaning here return the
    // attribute as it was.
    struct Case {
        int attr, code, result;
    };
    const Case cases[] = {
        {0x1E, 0, 0x07},  {0x07, 1, 0x0F},     {0x0F, 1, 0x0F},  {0x07, 5, 0x87},  {0x8F, 30, 0x88},
        {0x1F, 31, 0x1C}, {0x17, 32, 0x12},    {0x10, 33, 0x16}, {0x07, 34, 0x01}, {0x07, 35, 0x05},
        {0x07, 36, 0x03}, {0x00, 37, 0x07},    {0x87, 40, 0x87}, {0x8C, 41, 0xCC}, {0x07, 42, 0x27},
        {0x07, 43, 0x67}, {0x07, 44, 0x17},    {0x07, 45, 0x57}, {0x07, 46, 0x37}, {0x07, 47, 0x77},
        {0x1E, 2, 0x1E},  {0x1E, 29, 0x1E},    {0x1E, 38, 0x1E}, {0x1E, 39, 0x1E}, {0x1E, 48, 0x1E},
        {0x1E, 7, 0x1E},  {0x1E, 65535, 0x1E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ansi_apply_sgr(c.attr, c.code), c.result)
            << std::hex << c.attr << " " << std::dec << c.code;
    }
}

// --- helpers -------------------------------------------------------------------

TEST(AnsiParseNumber, ReadsDigitsIn16Bits) {
    // Digits are all consumed even when the value wraps: 70000 gives 70000 - 65536 = 4464 after
    // five characters. Without a digit the value is 0 and the pointer does not move.
    struct Case {
        const char* text;
        int value;
        size_t consumed;
    };
    const Case cases[] = {
        {"", 0, 0},           {"x", 0, 0},      {"0", 0, 1},         {"7;", 7, 1},
        {"123m", 123, 3},     {"0042H", 42, 4}, {"65535", 65535, 5}, {"65536", 0, 5},
        {"70000;1", 4464, 5}, {";5", 0, 0},     {"12 3", 12, 2},
    };
    for (const Case& c : cases) {
        // Starts at -1, so a text without digits passes only if the function really stores 0.
        int n = -1;
        const char* end = ansi_parse_number(c.text, &n);
        EXPECT_EQ(n, c.value) << '"' << c.text << '"';
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << '"' << c.text << '"';
    }
}

TEST(AnsiIsDigit, OnlyDecimalDigits) {
    // Starts at -1 to cover a negative argument, and the result must be exactly 1 or 0, not just
    // true or false.
    for (int ch = -1; ch < 256; ++ch) {
        EXPECT_EQ(ansi_is_digit(ch), ch >= '0' && ch <= '9' ? 1 : 0) << ch;
    }
}

TEST(AppendChar, AddsOneCharacterAndNul) {
    char text[8] = "ab";
    EXPECT_EQ(append_char(text, 'c'), text);
    EXPECT_STREQ(text, "abc");
    // Two bytes are exactly enough for one character and its NUL; the caller has to provide that
    // room.
    char empty[2] = "";
    append_char(empty, 'x');
    EXPECT_STREQ(empty, "x");
    char high[3] = "";
    append_char(high, 0xFE);
    // Compared as unsigned, since a signed char would hold -2 here and never equal FEh.
    EXPECT_EQ(static_cast<unsigned char>(high[0]), 0xFE);
    EXPECT_EQ(high[1], '\0');
}

}  // namespace
