// Chat on the test machine, both sides scripted: what the caller receives,
// what the local screen shows during the chat, and both screens afterwards.
#include "door/chat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/ansi.h"
#include "console/screen.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "door/status.h"
#include "door/testing/caller_fixture.h"

namespace {

using door_testing::CallerFixture;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// A copy of rows 1-23 of the local screen, characters and attributes,
// without the last two cells of row 23 (a repaint leaves them blank, in the
// colour it ends with).
struct TextArea {
    // Each cell is two bytes, the character and then its attribute, in the layout scr_save writes,
    // so the byte compare below catches a wrong colour as well as a wrong letter.
    uint8_t cells[23 * 80 * 2] = {};
    bool operator==(const TextArea& other) const {
        return std::memcmp(cells, other.cells, sizeof cells) == 0;
    }
};

// Each test first queues its whole script of local and caller keys, then run_chat() plays it in
// one door_getkey() call. The chat is over by the time that call returns, so its screen is sampled
// from the host's wait hook on the way.
class Chat : public CallerFixture {
  protected:
    Chat() {
        go_remote();
        // What the local screen showed the last time the door waited in chat.
        host_.on_wait = [this] {
            // Both chat loops clear in_chat before they put the old screen back, so the last
            // sample kept is the chat as it stood before ESC and not the restored screen.
            if (door_session.in_chat) {
                chat_screen_ = screen_text(1, 23);
                // Three rows of 80 attributes end to end: row 1 starts at offset 0, row 11 at 80
                // and row 12 at 160.
                chat_attrs_.assign(attr_row(1) + attr_row(11) + attr_row(12));
                in_chat_until_ms_ = host_.now_ms();
            }
        };
    }

    std::string attr_row(int row) {
        std::string attrs;
        for (int col = 1; col <= 80; ++col) attrs += static_cast<char>(attr_at(row, col));
        return attrs;
    }

    // Some coloured text on the screen and the cursor left at row 5, column 10.
    void paint_before_chat() {
        // door_gotoxy takes the column first. Colour 12 is set last and nothing is written in it,
        // so only a restored current colour can bring it back after the chat.
        door_color(14, 1);
        door_puts("Yellow on blue\n");
        door_color(7, 0);
        door_puts("Grey line two\n\n");
        door_color(10, 0);
        door_puts("Green row four");
        door_gotoxy(10, 5);
        door_color(12, 0);
    }

    [[nodiscard]] TextArea text_area() const {
        TextArea area;
        scr_save(1, 1, 23, 80, area.cells);
        // Four bytes are columns 79 and 80 of row 23. Zeroed in each copy, they can never make two
        // areas differ.
        std::memset(area.cells + sizeof area.cells - 4, 0, 4);
        return area;
    }

    // Runs the chat from F10 to the sysop's ESC at `esc_after_ms` after the
    // last scripted local key; returns what the caller received during it.
    std::string run_chat() {
        // F10 is handled inside door_getkey() and is not returned; the 'z' queued behind the
        // sysop's ESC is what lets the call come back. What was sent before the chat is thrown
        // away first.
        press({'z'}, 500);
        (void)line().take_transmitted();
        EXPECT_EQ(door_getkey(), 'z');
        return line().take_transmitted();
    }

    // The caller's screen: everything the caller received, played through a
    // terminal (the local interpreter on a blank screen).
    TextArea callers_screen(const std::string& received) {
        // This plays on the one local screen: it overwrites the cells, the cursor and ansi_state
        // and leaves the status hook cleared. Check the door's own screen before calling it.
        scr_fill(1, 1, 25, 80, ' ', 0x07);
        scr_cursor_move(1, 1);
        ansi_state = AnsiState{};
        status_line_hook = nullptr;
        // The cast keeps bytes from 0x80 up, such as the rule's 0xCD, from turning negative where
        // char is signed.
        for (const char c : received) ansi_putc(static_cast<unsigned char>(c));
        return text_area();
    }

    // Keys typed by the sysop a few milliseconds apart (the BIOS buffer holds 15).
    void type(const std::string& text) {
        for (const char c : text) host_.push_key(pc::BiosKey{static_cast<uint8_t>(c), 0}, 5);
    }

    std::string chat_screen_;
    std::string chat_attrs_;
    // Machine time of the last wait inside chat; it shows that a caller's ESC did not end the chat
    // early.
    uint64_t in_chat_until_ms_ = 0;
};

TEST_F(Chat, SplitScreenPanesRuleAndTheFirstKeyOfEachSide) {
    press({kKeyF10});
    line().inject("x", 300);
    press({'h', 'i'}, 100);
    line().inject("y", 400);
    press({kKeyEsc}, 800);
    const std::string received = run_chat();

    EXPECT_EQ(chat_screen_.substr(0, 3), "hi\n");
    // 32 rule characters, 13 for the bracketed title and 35 more make the 80 columns, with '[' in
    // column 33.
    const std::string rule = std::string(32, '\xCD') + "[ Chat Mode ]" + std::string(35, '\xCD');
    EXPECT_THAT(chat_screen_, HasSubstr("\n\n\n\n\n\n\n\n\n\n" + rule + "\nxy\n"));
    EXPECT_EQ(chat_attrs_.substr(0, 2), "\x0F\x0F") << "the sysop's pane in white";
    // The yellow run is 33 cells because it takes in '['; the 11 green cells are the title with
    // its two blanks, and the last 36 start with ']'.
    EXPECT_EQ(chat_attrs_.substr(80, 33), std::string(33, '\x0E')) << "the rule in yellow";
    EXPECT_EQ(chat_attrs_.substr(80 + 33, 11), std::string(11, '\x0A'))
        << "the words in light green";
    EXPECT_EQ(chat_attrs_.substr(80 + 44, 36), std::string(36, '\x0E'));
    EXPECT_EQ(chat_attrs_.substr(160, 2), "\x0B\x0B") << "the caller's pane in light cyan";

    // Colour and position are sent only when the typing side changes, so "i" and "y" follow their
    // first keys with nothing in between.
    const std::string sysop_first = "\x1b[0;1;37;40m\x1b[1;1Hh";
    const std::string caller_first = "\x1b[0;1;36;40m\x1b[12;1Hx";
    EXPECT_THAT(received, HasSubstr("\x1b[2J\x1b[H\x1b[11;1H\x1b[0;1;33;40m\xCD"))
        << "the ANSI clear, with the cursor home";
    EXPECT_EQ(received.find('\f'), std::string::npos) << "no form feed for an ANSI caller";
    EXPECT_THAT(
        received,
        HasSubstr(
            "\x1b[11;33H[\x1b[0;1;32;40m Chat Mode \x1b[0;1;33;40m]\x1b[1;1H\x1b[0;1;37;40m"));
    EXPECT_THAT(received, HasSubstr(sysop_first + "i" + caller_first + "y"));
}

// The tenth Enter moves the row from 10 to 11, the scroll row. Rows 7-10 are then copied to rows
// 1-4 and typing goes on at row 5, where the X lands.
TEST_F(Chat, TenEntersScrollTheSysopsPaneAndTypingGoesOnOnRowFive) {
    press({kKeyF10});
    for (const char* text : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}) {
        type(text);
        press({kKeyEnter});
    }
    type("X");
    press({kKeyEsc}, 100);
    const std::string received = run_chat();
    EXPECT_EQ(chat_screen_.substr(0, 17), "7\n8\n9\n10\nX\n\n\n\n\n\n\xCD");
    // Each of the ten rows is cleared before the cursor moves down, and a "\n" from the door
    // reaches the caller as "\n\r".
    std::string cleared;
    for (int i = 0; i < 10; ++i) cleared += "\x1b[K\n\r";
    // The four kept rows are placed by position, right on a terminal of any width.
    const std::string kept = "\x1b[1;1H7" + std::string(79, ' ') + "\x1b[2;1H8" +
                             std::string(79, ' ') + "\x1b[3;1H9" + std::string(79, ' ') +
                             "\x1b[4;1H10" + std::string(78, ' ') + "\x1b[5;1HX";
    EXPECT_THAT(received, HasSubstr("\x1b[1;1H" + cleared + "\x1b[0;1;37;40m" + kept));
}

// The caller's pane starts at row 12, so ten Enters reach its scroll row 22. Rows 18-21, g to j,
// move to rows 12-15 and K is typed on row 16.
TEST_F(Chat, TenEntersFromTheCallerScrollTheCallersPane) {
    press({kKeyF10});
    line().inject("a\rb\rc\rd\re\rf\rg\rh\ri\rj\rK", 100);
    press({kKeyEsc}, 1000);
    (void)run_chat();
    EXPECT_THAT(chat_screen_, HasSubstr("\ng\nh\ni\nj\nK\n\n\n\n\n\n\n\n"));
    EXPECT_EQ(chat_screen_.find("\na\n"), std::string::npos);
}

// The blank is in column 73 and "abcdef" fills 74-79, so 'g' finds the pane at column 80. Seven
// cells are erased, the six letters and the blank, and "abcdefg" starts row 2.
TEST_F(Chat, AWordThatDoesNotFitMovesWhole) {
    press({kKeyF10});
    type(std::string(72, 'x') + " abcdef" + "g!");
    press({kKeyEsc}, 100);
    const std::string received = run_chat();
    EXPECT_EQ(chat_screen_.substr(0, 82), std::string(72, 'x') + "\nabcdefg!\n");
    std::string erase;
    for (int i = 0; i < 7; ++i) erase += "\b \b";
    EXPECT_THAT(received, HasSubstr("abcdef" + erase + "\x1b[2;1Habcdefg!"));
}

// With no blank to cut at, 'a' is carried alone to row 2 and 'b' follows it there.
TEST_F(Chat, ARowWithoutABlankStaysWholeAndTheKeyStartsTheNextRow) {
    press({kKeyF10});
    type(std::string(79, 'w') + "ab");
    press({kKeyEsc}, 100);
    (void)run_chat();
    EXPECT_EQ(chat_screen_.substr(0, 83), std::string(79, 'w') + "\nab\n");
}

// A blank typed at column 79 counts as Enter and is not written, so 'c' starts row 2 with nothing
// carried.
TEST_F(Chat, ABlankAtColumn79StartsANewLine) {
    press({kKeyF10});
    type(std::string(78, 'b') + " c");
    press({kKeyEsc}, 100);
    (void)run_chat();
    EXPECT_EQ(chat_screen_.substr(0, 81), std::string(78, 'b') + "\nc\n");
}

// The third backspace finds column 1 and does nothing; form feed is dropped before the pane even
// becomes current.
TEST_F(Chat, BackspaceStopsAtColumnOneAndCtrlLIsIgnored) {
    press({kKeyF10});
    type("ab\b\b\b\fc");
    line().inject("\fd\b\be", 200);
    press({kKeyEsc}, 1000);
    (void)run_chat();
    EXPECT_EQ(chat_screen_.substr(0, 2), "c\n");
    EXPECT_THAT(chat_screen_, HasSubstr("\xCD\ne\n"));
}

TEST_F(Chat, TheCallersEscDoesNotEndTheChat) {
    press({kKeyF10});
    line().inject("\x1b", 100);
    line().inject("[0m", 200);  // the caller's terminal may send a whole sequence
    press({'k'}, 2000);
    press({kKeyEsc}, 1000);
    (void)run_chat();
    // The sysop's ESC comes 2000 + 1000 ms into the script. Had the caller's ESC ended the chat,
    // the last sample would be from about 100 ms.
    EXPECT_GE(in_chat_until_ms_, 2900u);
    EXPECT_EQ(chat_screen_.substr(0, 2), "k\n");
}

TEST_F(Chat, BothScreensAreBackAfterwards) {
    paint_before_chat();
    const TextArea before = text_area();
    // run_chat() empties the record of sent bytes, so the earlier ones are copied here; the
    // caller's screen can only be rebuilt from both parts.
    const std::string before_chat = line().transmitted();
    press({kKeyF10});
    type("Hello caller");
    line().inject("Hello sysop", 300);
    press({kKeyEsc}, 800);
    const std::string received = run_chat();

    EXPECT_EQ(text_area(), before);
    EXPECT_EQ(scr_cursor_row(), 5);
    EXPECT_EQ(scr_cursor_col(), 10);
    EXPECT_EQ(ansi_state.fg, 12);
    EXPECT_EQ(door_session.in_chat, 0);
    EXPECT_EQ(row_text(24, 2, 4), "   ") << "the status line is back";
    EXPECT_EQ(attr_at(25, 1), 0x70);
    // From here on the local screen holds the playback, so the cursor checks that follow are the
    // caller's and the door's own had to come first.
    EXPECT_EQ(callers_screen(before_chat + received), before);
    EXPECT_EQ(scr_cursor_row(), 5) << "the caller's cursor";
    EXPECT_EQ(scr_cursor_col(), 10);
    // After the clear, each row is placed by position before its cells, so
    // that no row relies on wrapping at column 80 (a wider terminal does not).
    size_t at = received.rfind("\x1b[2J\x1b[H");
    ASSERT_NE(at, std::string::npos);
    for (int row = 1; row <= 23; ++row) {
        // Each search starts where the last one matched, so the rows must also be placed in order
        // from 1 to 23.
        at = received.find("\x1b[" + std::to_string(row) + ";1H", at);
        ASSERT_NE(at, std::string::npos) << "row " << row;
    }
    EXPECT_EQ(received.find('\f'), std::string::npos);
}

// A sysop key inside chat restarts the wait for a key; the caller's ESC that
// ends that wait is still the caller's.
TEST_F(Chat, TheCallersKeyAfterASysopKeyStaysTheCallers) {
    press({kKeyF10, kKeyF6});
    line().inject("\x1b", 100);
    press({'k'}, 1000);
    press({kKeyEsc}, 1000);
    (void)run_chat();
    EXPECT_EQ(door_session.time_limit, 55);
    EXPECT_GE(in_chat_until_ms_, 1900u);
    EXPECT_EQ(chat_screen_.substr(0, 2), "k\n");
}

// A second chat started inside the first would save the chat's own screen over the image kept for
// the repaint.
TEST_F(Chat, F10IsRefusedDuringChat) {
    press({kKeyF10, 'a', kKeyF10, 'b', kKeyEsc}, 5);
    (void)run_chat();
    EXPECT_EQ(chat_screen_.substr(0, 3), "ab\n");
    EXPECT_EQ(door_session.in_chat, 0);
}

TEST_F(Chat, F6AndHomeWorkInsideChat) {
    press({kKeyF10, kKeyF6, kKeyHome, 'a', kKeyEsc});
    (void)run_chat();
    EXPECT_EQ(door_session.time_limit, 55);
    EXPECT_EQ(door_session.status_help, 1);
}

TEST_F(Chat, F9EndsTheRunFromInsideChat) {
    press({kKeyF10, 'a'});
    press({kKeyF9}, 1000);
    // The statement runs in a child process, which has the script queued above; the exit code and
    // its stderr text are what is checked.
    EXPECT_EXIT(reporting([] { (void)door_getkey(); }), ExitedWithCode(0), HasSubstr("\na\n"));
}

TEST_F(Chat, CarrierLostDuringChatEndsTheRun) {
    press({kKeyF10, 'a'});
    // No key is waiting by then, so the chat's idle branch is what notices the lost carrier. The
    // exit code is 1, where F9 gives 0.
    line().after(2000, [](pc::testing::MemoryLine& l) { l.set_carrier(false); });
    EXPECT_EXIT(reporting([] { (void)door_getkey(); }), ExitedWithCode(1),
                HasSubstr("seconds: 2\n"));
}

// --- line mode, for a caller without ANSI ---

class LineChat : public Chat {
  protected:
    // The base constructor has already run, so this setting stands and door_chat() takes the
    // line-mode branch.
    LineChat() { door_session.ansi = 0; }
};

TEST_F(LineChat, EnterSendsABlankLineAndEscEndsWithTheScreenBack) {
    door_puts("Line one\nLine two\nabc");
    const TextArea before = text_area();
    press({kKeyF10});
    type("hi");
    press({kKeyEnter});
    line().inject("yo\r\x1b", 300);
    press({kKeyEsc}, 1000);
    const std::string received = run_chat();

    EXPECT_THAT(chat_screen_, HasSubstr("abc\nChat mode entered..........\nhi\n\nyo\n\n"));
    EXPECT_THAT(received, HasSubstr("\n\rChat mode ended..........\n\r\f"));
    EXPECT_THAT(received, HasSubstr("\fLine one"));
    // The repaint is given the cursor's row and column and ends there, as a caller without ANSI
    // cannot be sent a cursor position afterwards.
    EXPECT_EQ(received.substr(received.size() - 8), " abc \b \b") << "stops on the cursor's cell";
    EXPECT_EQ(screen_text(1, 3), "Line one\nLine two\nabc\n");
    EXPECT_EQ(text_area(), before);
}

TEST_F(LineChat, RepaintStopsOnTheCellWhereTheCursorStood) {
    door_puts("abc");
    press({kKeyF10});
    press({kKeyEsc}, 100);
    const std::string received = run_chat();
    const size_t repaint = received.rfind('\f');
    ASSERT_NE(repaint, std::string::npos);
    EXPECT_EQ(received.substr(repaint), "\fabc \b \b");
    EXPECT_EQ(scr_cursor_row(), 1);
    EXPECT_EQ(scr_cursor_col(), 4);
}

// The blank is in column 73 and the cursor in column 80 when 'q' comes. Only the six letters are
// erased, one fewer than in the split screen; then the word is sent again on the new line with 'q'
// after it.
TEST_F(LineChat, WordWrapAtTheRightMargin) {
    press({kKeyF10});
    type(std::string(72, 'm') + " wordyw" + "q");
    press({kKeyEsc}, 100);
    const std::string received = run_chat();
    EXPECT_THAT(chat_screen_, HasSubstr("\n" + std::string(72, 'm') + "\nwordywq\n"));
    std::string erase;  // back from column 80 over the word, the blank stays
    for (int i = 0; i < 6; ++i) erase += "\b \b";
    EXPECT_THAT(received, HasSubstr(" wordyw" + erase + " \n\rwordywq"));
}

TEST_F(LineChat, CallerEscIsTypedNotEnding) {
    press({kKeyF10});
    line().inject("\x1b", 100);
    press({'s'}, 1000);
    press({kKeyEsc}, 500);
    (void)run_chat();
    // The sysop's ESC is due at 1000 + 500 ms, so a last wait past 1400 shows the caller's ESC was
    // taken as a typed character.
    EXPECT_GE(in_chat_until_ms_, 1400u);
}

TEST(ChatCarry, CutsTheLastWordAndCarriesItWithTheKey) {
    struct Case {
        std::string line;
        int key;
        std::string carry;
        // What `line` must hold after the call, as door_chat_carry() cuts it in place.
        std::string rest;
    };
    // In order: a normal cut, a row without a blank, a blank key that leaves the row alone, a
    // 77-letter word after a blank in column 2, and a blank in column 79, where the word is empty
    // and only the key is carried.
    const Case cases[] = {
        {std::string(72, 'x') + " abcdef", 'g', "abcdefg", std::string(72, 'x')},
        {std::string(79, 'w'), 'a', "a", std::string(79, 'w')},
        {std::string(72, 'x') + " abcdef", ' ', "", std::string(72, 'x') + " abcdef"},
        {"a b" + std::string(76, 'c'), 'd', "b" + std::string(76, 'c') + "d", "a"},
        {std::string(78, 'e') + " ", 'f', "f", std::string(78, 'e')},
    };
    // door_chat_carry() also erases on screen through door_puts(), so it needs a machine and a
    // fresh session even though only the two buffers are checked.
    pc::testing::TestMachine machine;
    door_session = DoorSession{};
    for (const Case& c : cases) {
        char line[256];
        char carry[256];
        std::snprintf(line, sizeof line, "%s", c.line.c_str());
        door_chat_carry(line, carry, c.key);
        EXPECT_EQ(carry, c.carry) << c.line;
        EXPECT_EQ(line, c.rest) << c.line;
    }
}

}  // namespace
