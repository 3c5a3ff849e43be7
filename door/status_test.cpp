// The status line at its rows and columns, in both forms, only on the local
// screen.
#include "door/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/screen.h"
#include "door/output.h"
#include "door/session.h"
#include "door/testing/caller_fixture.h"
#include "pc/testing/fake_host.h"

namespace {

using door_testing::CallerFixture;

// Fixture whose helpers fill the session's text fields and find drawn text by its screen column,
// so each test sets door_session, calls door_status_line and checks rows 24 and 25.
class StatusLine : public CallerFixture {
  protected:
    // `field` must have room for kDoorTextSize bytes, since the pointer no longer carries the
    // array's size; longer text is cut and still ends in a null.
    void set_text(char* field, const char* text) {
        std::snprintf(field, kDoorTextSize, "%s", text);
    }
    // Column of the first cell of `text` on `row`, 0 when it is not there.
    int column_of(int row, const std::string& text) {
        // find counts from 0 and screen columns from 1, so adding 1 leaves 0 free to mean absent.
        // Only the first match on the row counts.
        const size_t at = row_text(row).find(text);
        return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
    }
};

TEST_F(StatusLine, NormalFormPositionsInBlackOnLightGrey) {
    set_text(door_session.user_name, "Sam Caller");
    set_text(door_session.title, "Doorward 10.0");
    door_session.security_level = 30;
    // 125 seconds is two full minutes and a rest that is dropped, hence 2 minutes on and 58 left
    // of the 60 expected here.
    host_.advance_ms(125'000);
    door_status_line();
    EXPECT_EQ(column_of(24, "Sam Caller"), 2);
    // The 13 characters are centred on 40: 13 / 2 gives 6, and 40 - 6 = 34.
    EXPECT_EQ(column_of(24, "Doorward 10.0"), 34);
    EXPECT_EQ(column_of(24, "Time On  :   2"), 66);
    EXPECT_EQ(column_of(25, "Security Level: 30"), 2);
    EXPECT_EQ(column_of(25, "[HOME] For Help"), 33);
    EXPECT_EQ(column_of(25, "(LOCAL)"), 52);
    EXPECT_EQ(column_of(25, "Time Left:  58"), 66);
    // Checks the blank cells between the fields too, which get their colour from the fill that
    // precedes the texts.
    for (int row = 24; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) EXPECT_EQ(attr_at(row, col), 0x70) << row << "," << col;
    }
}

struct RateCase {
    int32_t baud;
    int16_t fossil;
    const char* text;
    int column;
};

class StatusRate : public StatusLine, public ::testing::WithParamInterface<RateCase> {};

TEST_P(StatusRate, RateTextIsCentredOnColumn55) {
    door_session.baud = GetParam().baud;
    door_session.fossil = GetParam().fossil;
    door_status_line();
    EXPECT_EQ(column_of(25, GetParam().text), GetParam().column);
}

// The start is 55 minus half the length, rounded down: "(2400)" has 6 characters and "(38400)" 7,
// and both start at 52; "(14400F)" has 8 and "(115200F)" 9, and both start at 51. The second case
// shows that the fossil flag adds no F to the local text.
INSTANTIATE_TEST_SUITE_P(
    Rates, StatusRate,
    ::testing::Values(RateCase{0, 0, "(LOCAL)", 52}, RateCase{0, 1, "(LOCAL)", 52},
                      RateCase{38400, 0, "(38400)", 52}, RateCase{14400, 1, "(14400F)", 51},
                      RateCase{2400, 0, "(2400)", 52}, RateCase{115200, 1, "(115200F)", 51}));

TEST_F(StatusLine, HelpFormReplacesTheCallersFacts) {
    // The name is set so that its absence below proves the facts were left out, not merely empty.
    set_text(door_session.user_name, "Sam Caller");
    door_session.status_help = 1;
    door_status_line();
    EXPECT_EQ(column_of(24, "[F6] Take 5 Minutes"), 2);
    EXPECT_EQ(column_of(24, "[ALT]+[D] Drop To DOS"), 30);
    EXPECT_EQ(column_of(24, "[F9] Quit Door"), 65);
    EXPECT_EQ(column_of(25, "[F7] Give 5 Minutes"), 2);
    EXPECT_EQ(column_of(25, "[F10] Chat Mode"), 30);
    EXPECT_EQ(column_of(24, "Sam"), 0);
    EXPECT_EQ(column_of(24, "Time"), 0);
    EXPECT_EQ(column_of(25, "Time"), 0);
}

// The caller's clear homes the cursor on any terminal: the ANSI erase with a
// cursor home (a terminal of the xterm family does not home on the erase
// alone), or a form feed for a caller without ANSI.
TEST_F(StatusLine, CursorStaysAndTheCallerGetsOnlyTheClear) {
    const struct {
        int16_t ansi;
        const char* clear;
    } kCases[] = {{1, "\x1b[2J\x1b[H"}, {0, "\f"}};
    go_remote();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ansi);
        door_session.ansi = c.ansi;
        // Moves the cursor away from the home position and then empties the record of sent bytes,
        // so the checks below see only what the two calls that follow do.
        door_puts("hello");
        (void)line().take_transmitted();
        door_status_line();
        door_cls();
        EXPECT_EQ(line().transmitted(), c.clear) << "only the clear reaches the caller";
        EXPECT_EQ(column_of(25, "(38400)"), 52) << "door_cls redraws it";
        EXPECT_EQ(scr_cursor_row(), 1);
        EXPECT_EQ(scr_cursor_col(), 1);
        EXPECT_TRUE(scr_cursor_visible());
    }
}

TEST_F(StatusLine, NotDrawnWhenSwitchedOff) {
    door_session.status_shown = 0;
    door_status_line();
    EXPECT_EQ(screen_text(24, 25), "\n\n");
    // A fill with spaces would leave the text looking empty, so the attribute is checked as well.
    EXPECT_EQ(attr_at(24, 1), 0x07);
}

TEST_F(StatusLine, LongTextsStopAtTheEndOfTheirRow) {
    set_text(door_session.user_name, std::string(80, 'N').c_str());
    set_text(door_session.title, std::string(80, 'T').c_str());
    door_status_line();
    EXPECT_EQ(column_of(25, "Security Level: 0"), 2) << "row 25 is not overwritten";
    // Centring 80 characters on 40 gives column 0, which put_text raises to 1. The title covers
    // the name drawn before it, and "Time On" is drawn later from column 66, so 65 columns of it
    // remain.
    EXPECT_EQ(row_text(24, 1, 65), std::string(65, 'T')) << "the title starts at column 1";
}

// A second drawing with nothing changed stores nothing; one after the
// facts or the cells of its rows changed draws the rows again.
struct RedrawCase {
    const char* name;
    // A plain function pointer, so the lambdas can't capture; they reach the session and screen
    // through globals and the clock through the host.
    void (*change)(pc::testing::FakeHost&);
    int row;
    const char* shown;  // on `row` after the second drawing
};

class StatusRedraw : public StatusLine, public ::testing::WithParamInterface<RedrawCase> {};

TEST_P(StatusRedraw, DrawsAgainWhatChanged) {
    // status_drawn outlives a single test, so this first call brings it in line with the present
    // session and screen before the change is made.
    door_status_line();
    // Set after the first drawing, so the position checked at the end must survive the second one,
    // whether it redraws or returns early.
    scr_cursor_move(7, 9);
    GetParam().change(host_);
    door_status_line();
    EXPECT_GT(column_of(GetParam().row, GetParam().shown), 0) << row_text(GetParam().row);
    EXPECT_EQ(scr_cursor_row(), 7);
    EXPECT_EQ(scr_cursor_col(), 9);
    EXPECT_TRUE(scr_cursor_visible());
}

// The two overwritten cases leave the facts equal, so only the comparison of cells can notice
// them. The last three leave the cells intact, so only the comparison of facts can.
INSTANTIATE_TEST_SUITE_P(
    Changes, StatusRedraw,
    ::testing::Values(
        RedrawCase{"Nothing", [](pc::testing::FakeHost&) {}, 25, "Security Level: 0"},
        RedrawCase{"CellOfRow24Overwritten",
                   [](pc::testing::FakeHost&) { scr_fill(24, 66, 24, 80, 'x', 0x07); }, 24,
                   "Time On  :   0"},
        RedrawCase{"CellOfRow25Overwritten",
                   [](pc::testing::FakeHost&) { scr_put_cell(25, 2, 'x', 0x70); }, 25,
                   "Security Level: 0"},
        RedrawCase{"LevelChanged", [](pc::testing::FakeHost&) { door_session.security_level = 45; },
                   25, "Security Level: 45"},
        RedrawCase{"MinutesPassed", [](pc::testing::FakeHost& host) { host.advance_ms(180'000); },
                   24, "Time On  :   3"},
        RedrawCase{"HelpShown", [](pc::testing::FakeHost&) { door_session.status_help = 1; }, 24,
                   "[F6] Take 5 Minutes"}),
    [](const ::testing::TestParamInfo<RedrawCase>& param) {
        // The name becomes part of the test's name, so it must be unique in the list and hold only
        // letters and digits.
        return std::string(param.param.name);
    });

TEST_F(StatusLine, UnchangedDrawingLeavesAHiddenCursorShown) {
    door_status_line();
    // Neither facts nor cells change here, so when snow_free is set the second call takes the
    // early return, which must turn the cursor on itself.
    scr_cursor_off();
    door_status_line();
    EXPECT_TRUE(scr_cursor_visible()) << "as every drawing leaves it";
}

}  // namespace
