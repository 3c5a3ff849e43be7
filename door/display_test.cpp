// Paged display of files on drive C: the more-prompt, its answers and its
// eraser, the space bar, and the file read in any letter case and line end.
#include "door/display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "door/testing/caller_fixture.h"

namespace {

using door_testing::CallerFixture;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

const std::string kMore = "<N>onstop or <ENTER> for more? ";
// The eraser is a carriage return, one blank for each prompt character and another return. This
// prompt has 31 characters; the stoppable one has 8 more for "<S>top, ", hence 39 below.
const std::string kMoreErase = "\r" + std::string(31, ' ') + "\r";
const std::string kStopMore = "<S>top, <N>onstop or <ENTER> for more? ";
const std::string kStopErase = "\r" + std::string(39, ' ') + "\r";

class Display : public CallerFixture {
  protected:
    Display() {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/doorward-display-XXXXXX";
        root_ = mkdtemp(pattern);
        machine_config_.host.set_drive('C', root_);
        start(kNoon);
        go_remote();
    }
    ~Display() override { fs::remove_all(root_); }

    void write_file(const std::string& name, const std::string& text) {
        // Binary mode keeps the line ends exactly as the test gives them.
        std::ofstream(fs::path(root_) / name, std::ios::binary) << text;
    }
    // `count` lines "Line n" ending in `eol`.
    static std::string lines(int count, const std::string& eol = "\r\n") {
        std::string text;
        for (int n = 1; n <= count; ++n) text += "Line " + std::to_string(n) + eol;
        return text;
    }
    // What the caller sees for `count` lines, as sent (LF then CR).
    static std::string shown(int from, int to) {
        std::string text;
        for (int n = from; n <= to; ++n) text += "Line " + std::to_string(n) + "\n\r";
        return text;
    }

    std::string root_;
};

// The 22nd newline fills the page before the end of the file is seen, so the prompt comes although
// no text follows it.
TEST_F(Display, TwentyTwoLinesPromptOnceAfterTheLastLine) {
    write_file("bull.txt", lines(22));
    press({13});
    door_display_file("C:\\BULL.TXT");
    EXPECT_EQ(line().transmitted(), shown(1, 22) + kMore + kMoreErase);
    EXPECT_EQ(scr_cursor_row(), 23);
}

TEST_F(Display, PromptsEveryTwentyTwoLinesAndOtherKeysAreIgnored) {
    write_file("bull.txt", lines(50));
    press({'x', 0x1B, 256 + 0x48, 13});
    press({13}, 1000);
    door_display_file("C:\\BULL.TXT");
    EXPECT_EQ(line().transmitted(), shown(1, 22) + kMore + kMoreErase + shown(23, 44) + kMore +
                                        kMoreErase + shown(45, 50));
}

TEST_F(Display, LowerCaseNGoesNonstop) {
    write_file("bull.txt", lines(70));
    press({'n'});
    door_display_file("C:\\BULL.TXT");
    EXPECT_EQ(line().transmitted(), shown(1, 22) + kMore + kMoreErase + shown(23, 70));
    EXPECT_EQ(host_.keys_left(), 0u);
}

// Only 21 newlines are counted, one short of a page, so the unterminated line ends the display
// without a prompt.
TEST_F(Display, LastLineWithoutANewlineAndNoPromptAfterIt) {
    write_file("bull.txt", lines(21) + "Line 22");
    door_display_file("C:\\BULL.TXT");
    EXPECT_EQ(line().transmitted(), shown(1, 21) + "Line 22");
}

TEST_F(Display, AnyLetterCaseAndEitherLineEnd) {
    write_file("News.Txt", "\x1b[1;33mYellow\nplain\n");
    door_display_file("c:\\NEWS.txt");
    EXPECT_EQ(line().transmitted(), "\x1b[1;33mYellow\n\rplain\n\r");
    // 0x0E is yellow (14) on black (0 x 16).
    EXPECT_EQ(attr_at(1, 1), 0x0E) << "the file's colours reach the local screen too";
    EXPECT_EQ(row_text(2, 1, 5), "plain");
}

TEST_F(Display, AMissingFileShowsNothing) {
    door_display_file("C:\\NONE.TXT");
    door_display_file_stop("C:\\NONE.TXT");
    EXPECT_EQ(line().transmitted(), "");
    EXPECT_EQ(screen_text(1, 23), std::string(23, '\n'));
}

TEST_F(Display, StopAtThePrompt) {
    write_file("bull.txt", lines(50));
    press({'q', 's'}, 100);  // keys pressed during the text are swallowed
    door_display_file_stop("C:\\BULL.TXT");
    EXPECT_EQ(line().transmitted(), shown(1, 22) + kStopMore + kStopErase);
}

TEST_F(Display, StoppablePromptTakesEnterAndNonstop) {
    write_file("bull.txt", lines(70));
    press({13}, 100);
    press({'N'}, 500);
    door_display_file_stop("C:\\BULL.TXT");
    EXPECT_EQ(line().transmitted(), shown(1, 22) + kStopMore + kStopErase + shown(23, 44) +
                                        kStopMore + kStopErase + shown(45, 70));
}

TEST_F(Display, SpaceBarStopsAtOnceAndResetsTheColour) {
    write_file("bull.txt", "\x1b[1;31m" + lines(50));
    press({'x', ' '});
    door_display_file_stop("C:\\BULL.TXT");
    // The keys are polled after each character: the escape goes out and 'x' is dropped, the
    // bracket goes out and the blank stops the display. The newline and the colour reset follow.
    EXPECT_EQ(line().transmitted(), "\x1b\x5b\n\r\x1b[0;37;40m")
        << "'x' is swallowed, the blank stops";
    EXPECT_EQ(ansi_state.fg, 7);
}

TEST_F(Display, TheCallersSpaceBarStopsToo) {
    write_file("bull.txt", lines(50));
    line().inject(" ", 0);
    door_display_file_stop("C:\\BULL.TXT");
    const std::string received = line().transmitted();
    EXPECT_THAT(received, ::testing::EndsWith("\n\r\x1b[0;37;40m"));
    EXPECT_LT(received.size(), 20u) << "stopped within the first line";
}

// A hot key the sysop presses during the display is carried out and the text
// goes on; it does not wait for another key.
TEST_F(Display, ASysopKeyDuringTheDisplayActsAndTheTextGoesOn) {
    write_file("bull.txt", lines(10));
    press({kKeyF7});
    press({'x'}, 5000);
    door_display_file_stop("C:\\BULL.TXT");
    EXPECT_EQ(line().transmitted(), shown(1, 10));
    EXPECT_EQ(door_session.time_limit, 65);
    // The 'x' is due at 5000 ms. A clock still below that and one key left over show that the
    // display did not wait for it.
    EXPECT_LT(host_.now_ms(), 5000u);
    EXPECT_EQ(host_.keys_left(), 1u);
}

TEST_F(Display, NonstopDisplayIgnoresOtherKeysButNotTheSpaceBar) {
    // The numbering starts again at 1 after the first page, so the text behind the prompt is
    // shown(1, 3).
    write_file("bull.txt", lines(22) + lines(3));
    press({'n', ' '});
    door_display_file("C:\\BULL.TXT");
    EXPECT_EQ(line().transmitted(), shown(1, 22) + kMore + kMoreErase + shown(1, 3))
        << "without Stop the space bar is just a key at the prompt";
    EXPECT_EQ(host_.keys_left(), 0u);
}

}  // namespace
