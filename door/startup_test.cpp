// door_start and door_finish on the test machine. door_start registers
// door_finish as an exit handler, so every run of door_start happens in a
// death-test child: the child starts the door, ends, and prints a report of
// what the machine went through (at the prompt, at the status line, and after
// the exit handlers); the test matches the report and the exit code.

#include "door/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "console/ansi.h"
#include "console/multitasker.h"
#include "console/screen.h"
#include "console/serial.h"
#include "door/dropfile.h"
#include "door/session.h"
#include "door/testing/door_fixture.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/testing/dos_drive.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace {

using door_testing::CommandLine;
using door_testing::door_config;
using door_testing::escaped;
using door_testing::text_lines;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// The paint differs from a cleared cell (space, 0x07) in both character and attribute, so
// screen_kind can tell an untouched screen from a blank one.
constexpr char kPaint = 'x';
constexpr uint8_t kPaintAttr = 0x1E;
constexpr int kPaintedRow = 5;
constexpr int kPaintedCol = 7;

// Reads text memory directly, so the check does not depend on the screen routines. Rows and
// columns count from 1; `part` 0 is the character and 1 the attribute. Row 5, column 7 gives (4 *
// 80 + 6) * 2 = 652 for the character and 653 for its attribute.
uint8_t cell(int row, int col, int part) {
    return pc::peekb(screen_state.segment,
                     static_cast<uint16_t>(((row - 1) * 80 + (col - 1)) * 2 + part));
}

// Compares characters and attributes of the whole 80 by 25 screen, so a single stray cell turns
// "painted" or "blank" into "changed".
std::string screen_kind() {
    bool painted = true;
    bool blank = true;
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            painted = painted && cell(row, col, 0) == kPaint && cell(row, col, 1) == kPaintAttr;
            blank = blank && cell(row, col, 0) == ' ' && cell(row, col, 1) == 0x07;
        }
    }
    return painted ? "painted" : blank ? "blank" : "changed";
}

std::string row_text(int row) {
    std::string text;
    for (int col = 1; col <= 80; ++col) text += static_cast<char>(cell(row, col, 0));
    return text;
}

// The local-mode prompt takes `typing_ms` and notes what the machine had
// done when it was reached.
class PromptHost : public pc::testing::FakeHost {
  public:
    // Runs while door_start waits for the name, the one moment when the test can see which steps
    // came before the prompt.
    bool read_console_line(char* buffer, size_t size) override {
        // Only the first prompt is noted; a later read must not replace that snapshot.
        if (at_prompt.empty()) {
            at_prompt = "multitasker " + std::to_string(mt_kind) + ", snow free " +
                        std::to_string(screen_state.snow_free);
        }
        // The clock moves before the line is handed over, so the typing time has already passed
        // when door_start gets the name.
        advance_ms(typing_ms);
        return FakeHost::read_console_line(buffer, size);
    }
    uint32_t typing_ms = 0;
    // Stays empty when the prompt is never reached; the report then says "none".
    std::string at_prompt;
};

// The parent prepares the machine, the files and the line; run_door then works on the child's copy
// of them. Nothing the child changes comes back, so a test can run several children in a loop, and
// all findings must travel through stderr.
class StartupTest : public pc::testing::DriveC {
  public:
    void SetUp() override {
        DriveC::SetUp();
        boot(machine_config_);
    }
    // Undoes the set-up in reverse: the line goes first, then the door's state, then the drive.
    void TearDown() override {
        ports_.reset();
        door_reset();
        DriveC::TearDown();
    }

    // A fresh machine with the screen painted and the cursor at row 5,
    // column 7, so that a start-up error can be seen to leave them alone.
    void boot(const pc::MachineConfig& config) {
        // A test may boot a second time with its own configuration, so a line attached to the
        // earlier machine is dropped first.
        ports_.reset();
        // With the display off, messages land in the host's console text, where the bells stay as
        // \a characters and no beep is counted. With it on, they go to text memory and the bells
        // sound.
        host_.set_display(false);
        pc::boot(host_, config);
        // The start times in the expected reports are derived from this clock: 21:58:45 as it
        // stands, or 22:00:15 after 90 seconds of typing.
        host_.set_local_time(pc::LocalTime{1994, 6, 15, 3, 21, 58, 45, 50});
        door_reset();
        // The final clearing wipes the screen, so the state at the status line has to be captured
        // by a hook while the door is running.
        status_line_hook = note_status_line;
        for (int row = 1; row <= 25; ++row) scr_fill(row, 1, row, 80, kPaint, kPaintAttr);
        scr_cursor_move(kPaintedRow, kPaintedCol);
    }

    // The caller's line on COM1, through the UART or a FOSSIL driver.
    void attach(pc::LineService service = pc::LineService::uart) {
        ports_.emplace(1, service);
        // The log is created after the ports, so the reported count leaves out whatever setting up
        // the line needed.
        port_log_.emplace();
    }
    // Needs an earlier attach(); line_state and caller_bytes check ports_ themselves because a
    // local run has no line.
    [[nodiscard]] pc::testing::MemoryLine& line() { return ports_->line(); }

    // `changes` replaces single entries of the standard drop file by number, such as {6, "N"};
    // with no changes the file describes a remote caller with ANSI.
    void write_dropfile(const std::map<int, std::string>& changes = {}) {
        write_host("node1/tribbs.sys", door_testing::tribbs_sys(changes));
    }

    // In the child: starts the door and ends it; the report comes at the very end.
    void run_door(const std::vector<std::string_view>& arguments) {
        // Never returns: a start-up error exits inside door_start with code 1, and a good start
        // reaches the exit(0) below. The command line is kept in the fixture, which std::exit does
        // not destroy, so argv and running_ stay valid while the exit handlers run.
        command_line_.set(arguments);
        running_ = this;
        // Exit handlers run in reverse order of registration. Registered before door_start adds
        // door_finish, the report is printed after door_finish has done its work; registered
        // later, it would show the machine before the clean-up.
        std::atexit(print_report);
        door_start(command_line_.argc(), command_line_.argv());
        std::exit(0);
    }

    PromptHost host_;

  private:
    // The format is the line control register in hex, 03 for 8N1. A UART that was never programmed
    // shows divisor 0 and format 00.
    [[nodiscard]] std::string line_state() {
        if (!ports_) return "no line";
        pc::testing::MemoryLine& l = line();
        char text[160];
        std::snprintf(text, sizeof text, "dtr %d rts %d divisor %u format %02X, port open %u",
                      l.dtr() ? 1 : 0, l.rts() ? 1 : 0, l.divisor(), l.line_control(),
                      com_state.port_open);
        return text;
    }
    // Control bytes are escaped to keep the report printable: the colour reset appears as
    // \e[0;37;40m.
    [[nodiscard]] std::string caller_bytes() { return ports_ ? escaped(line().transmitted()) : ""; }

    // The hook and the exit handler are plain function pointers that cannot carry an object, so
    // both find the fixture through running_.
    static void note_status_line() {
        StartupTest& t = *running_;
        char start[32];
        std::snprintf(start, sizeof start, "%02d:%02d:%02d", door_session.start_hour,
                      door_session.start_minute, door_session.start_second);
        t.at_status_line_ =
            "screen " + screen_kind() + ", cursor " + std::to_string(scr_cursor_row()) + "," +
            std::to_string(scr_cursor_col()) + ", " + t.line_state() + ", caller \"" +
            t.caller_bytes() + "\", start " + start + ", first name " + door_session.first_name +
            ", irq " + std::to_string(door_session.irq);
        // Start of the "ended after" measurement, which therefore covers everything from the
        // status line to the end of door_finish.
        t.status_line_ms_ = t.host_.now_ms();
    }

    // Writes to stderr because that is the stream a death test matches. The labels and line breaks
    // are part of the contract: StartupErrorTest compares the whole text, the other tests look for
    // pieces of it.
    static void print_report() {
        StartupTest& t = *running_;
        std::string report = "console: " + t.host_.console_text() + "\n";
        report += "beeps: " + std::to_string(t.host_.beeps()) + "\n";
        report += "screen: " + screen_kind() + "\n";
        // The row is added only for a changed screen, which keeps the reports of painted and blank
        // screens the same length for exact comparison.
        if (screen_kind() == "changed") report += "row 5: " + row_text(kPaintedRow) + "\n";
        report += "cursor: " + std::to_string(scr_cursor_row()) + "," +
                  std::to_string(scr_cursor_col()) + "\n";
        report += "at prompt: " + (t.host_.at_prompt.empty() ? "none" : t.host_.at_prompt) + "\n";
        report +=
            "status line: " + (t.at_status_line_.empty() ? "not drawn" : t.at_status_line_) + "\n";
        // Without a status line status_line_ms_ is still 0, and the difference would be the whole
        // clock reading instead of the length of the pause.
        if (!t.at_status_line_.empty()) {
            report +=
                "ended after: " + std::to_string(t.host_.now_ms() - t.status_line_ms_) + " ms\n";
        }
        report += "caller: \"" + t.caller_bytes() + "\"\n";
        report += "line: " + t.line_state() + "\n";
        report +=
            "port accesses: " + std::to_string(t.port_log_ ? t.port_log_->accesses().size() : 0) +
            "\n";
        std::fputs(report.c_str(), stderr);
    }

    static inline StartupTest* running_ = nullptr;
    CommandLine command_line_;
    std::optional<pc::testing::SerialTestPorts> ports_;
    std::optional<pc::testing::PortLog> port_log_;
    std::string at_status_line_;
    uint64_t status_line_ms_ = 0;
};

// --- start-up errors: the message, exit code 1, screen and port untouched ---

struct StartupError {
    const char* name;
    const char* config;  // "" for none
    bool dropfile = true;
    // The first entry is the program name, as in argv, so {"DOORWARD"} alone means that no
    // argument was given.
    std::vector<std::string_view> arguments;
    // The exact console text, with both bells and the newline.
    std::string message;
};

// GoogleTest calls this to describe the parameter in its output, where it would otherwise dump the
// bytes of the struct.
void PrintTo(const StartupError& e, std::ostream* out) {
    *out << e.name;
}

// Paths and the BBS type come back in capitals however they were typed: c:\door.cfg is reported as
// C:\DOOR.CFG. 65536 is here because cut to 16 bits it becomes 0, a valid IRQ, so the range must
// be checked on the full number. In the messages the space after \xFE also ends the hex escape; a
// hex digit there would be read as part of it.
const StartupError kStartupErrors[] = {
    {"NoConfigName",
     "TRIBBS",
     true,
     {"DOORWARD"},
     "\xFE ERROR: Config file name not specified on command line!\a\a\n"},
    {"ConfigMissing",
     "",
     true,
     {"DOORWARD", "c:\\door.cfg"},
     "\xFE ERROR: Unable to open file: C:\\DOOR.CFG!\a\a\n"},
    {"UnknownBbsType",
     "Maximus",
     true,
     {"DOORWARD", "C:\\DOOR.CFG"},
     "\xFE Invalid BBS type MAXIMUS!\a\a\n"},
    {"DropFileMissing",
     "TRIBBS",
     false,
     {"DOORWARD", "C:\\DOOR.CFG"},
     "\xFE ERROR: C:\\NODE1\\TRIBBS.SYS not found!\a\a\n"},
    {"IrqAbove15",
     "TRIBBS",
     true,
     {"DOORWARD", "C:\\DOOR.CFG", "16"},
     "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n"},
    {"IrqBelow0",
     "TRIBBS",
     true,
     {"DOORWARD", "C:\\DOOR.CFG", "-1"},
     "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n"},
    {"IrqThatWouldWrapTo0",
     "TRIBBS",
     true,
     {"DOORWARD", "C:\\DOOR.CFG", "65536"},
     "\xFE ERROR: Invalid Nonstandard IRQ!\a\a\n"},
    // The configuration is read before the IRQ is looked at.
    {"ConfigBeforeIrq",
     "",
     true,
     {"DOORWARD", "C:\\DOOR.CFG", "16"},
     "\xFE ERROR: Unable to open file: C:\\DOOR.CFG!\a\a\n"},
};

class StartupErrorTest : public StartupTest, public ::testing::WithParamInterface<StartupError> {};

TEST_P(StartupErrorTest, EndsWithTheMessageAndLeavesScreenAndPortAlone) {
    const StartupError& e = GetParam();
    // An empty config leaves door.cfg unwritten, which is how the "Unable to open file" cases
    // arise.
    if (e.config[0] != '\0') write_host("door.cfg", door_config(e.config));
    if (e.dropfile) write_dropfile();
    // A UART line is attached even though no case should use it; otherwise the report would say
    // "no line" and prove nothing about the port.
    attach();
    // The message ends with its own newline and the report adds another, hence the empty line
    // before "beeps".
    const std::string expected = "console: " + e.message +
                                 "\n"
                                 "beeps: 0\n"
                                 "screen: painted\n"
                                 "cursor: 5,7\n"
                                 "at prompt: none\n"
                                 "status line: not drawn\n"
                                 "caller: \"\"\n"
                                 "line: dtr 0 rts 0 divisor 0 format 00, port open 0\n"
                                 "port accesses: 0\n";
    EXPECT_EXIT(run_door(e.arguments), ExitedWithCode(1), ::testing::Eq(expected));
}

INSTANTIATE_TEST_SUITE_P(Errors, StartupErrorTest, ::testing::ValuesIn(kStartupErrors),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The message starts at the painted cursor, column 7: 6 painted cells, 42 characters of message
// and 32 painted cells make up the row of 80. Its newline then takes the cursor to 6,1, and its
// two bells are counted as beeps.
TEST_F(StartupTest, ErrorMessageShowsOnTheLocalScreen) {
    host_.set_display(true);
    attach();
    const std::string message = "\xFE ERROR: Unable to open file: C:\\DOOR.CFG!";
    const std::string row = std::string(kPaintedCol - 1, kPaint) + message +
                            std::string(80 - (kPaintedCol - 1) - message.size(), kPaint);
    EXPECT_EXIT(run_door({"DOORWARD", "C:\\DOOR.CFG"}), ExitedWithCode(1),
                AllOf(HasSubstr("console: \n"), HasSubstr("beeps: 2\n"),
                      HasSubstr("row 5: " + row + "\n"), HasSubstr("cursor: 6,1\n"),
                      HasSubstr("status line: not drawn\n"), HasSubstr("port accesses: 0\n")));
}

// --- the nonstandard IRQ ---

struct IrqCase {
    const char* name;
    const char* argument;
    pc::LineService service;
    int exit_code;
    // "irq ..." ends the status-line entry, and the newline in the pattern ties the match to the
    // whole number.
    const char* seen;
};

void PrintTo(const IrqCase& c, std::ostream* out) {
    *out << c.name;
}

// With a FOSSIL driver the argument is not examined at all: 99 and 16 are accepted and the session
// keeps IRQ 0. On a bare UART 0 and 15, the ends of the range, are accepted and 16 ends the run.
const IrqCase kIrqCases[] = {
    {"Fifteen", "15", pc::LineService::uart, 0, "irq 15\n"},
    {"Five", "5", pc::LineService::uart, 0, "irq 5\n"},
    {"Zero", "0", pc::LineService::uart, 0, "irq 0\n"},
    {"Sixteen", "16", pc::LineService::uart, 1, "Invalid Nonstandard IRQ!"},
    {"NinetyNineWithFossil", "99", pc::LineService::fossil, 0, "irq 0\n"},
    {"SixteenWithFossil", "16", pc::LineService::fossil, 0, "irq 0\n"},
};

class IrqTest : public StartupTest, public ::testing::WithParamInterface<IrqCase> {};

TEST_P(IrqTest, SecondArgumentIsTheIrqWithoutAFossil) {
    write_host("door.cfg", door_config("TRIBBS"));
    write_dropfile();
    attach(GetParam().service);
    EXPECT_EXIT(run_door({"DOORWARD", "C:\\DOOR.CFG", GetParam().argument}),
                ExitedWithCode(GetParam().exit_code), HasSubstr(GetParam().seen));
}

INSTANTIATE_TEST_SUITE_P(Irq, IrqTest, ::testing::ValuesIn(kIrqCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- the order of the steps ---

TEST_F(StartupTest, LocalLogonStartsInOrder) {
    pc::MachineConfig config = machine_config_;
    // The CGA makes snow_free 0 and DESQview makes mt_kind 1. The prompt report can show these
    // values only if both were detected before the name was asked for.
    config.adapter = pc::VideoAdapter::cga;
    config.desqview = true;
    boot(config);
    write_host("door.cfg", door_config("TRIBBS"));
    // 21:58:45 plus 90 seconds is 22:00:15; a clock read before the prompt would still give
    // 21:58:45.
    host_.typing_ms = 90'000;
    host_.push_console_line("Sam Sysop");
    // The multitasker and the screen are ready when the name is asked for;
    // the caller's clock starts once it has been typed; the screen is
    // cleared before the status line.
    EXPECT_EXIT(
        run_door({"DOORWARD", "C:\\DOOR.CFG", "LOCAL"}), ExitedWithCode(0),
        AllOf(HasSubstr("console: \xFE Local Logon\n\xFE Please enter your name: \nbeeps"),
              HasSubstr("at prompt: multitasker 1, snow free 0\n"),
              HasSubstr(
                  "status line: screen blank, cursor 1,1, no line, caller \"\", start 22:00:15, "
                  "first name Sam, irq 0\n"),
              HasSubstr("ended after: 1000 ms\n"), HasSubstr("screen: blank\n"),
              HasSubstr("cursor: 1,1\n")));
}

TEST_F(StartupTest, RemoteCallerStartsInOrder) {
    struct RateCase {
        const char* locked_baud;
        const char* divisor;
    };
    // The locked rate wins over the caller's 38400 of the drop file.
    const RateCase cases[] = {{"0", "divisor 3"}, {"19200", "divisor 6"}};
    // The divisor is 115200 divided by the rate: 38400 gives 3 and 19200 gives 6. A locked rate of
    // "0" leaves the drop file's rate in force.
    for (const RateCase& c : cases) {
        write_host("door.cfg", door_config("TRIBBS", "C:\\NODE1", c.locked_baud));
        write_dropfile();
        attach();
        // The port is open with its rate and 8N1, and nothing has been sent,
        // when the status line is drawn; at the end the caller has been
        // given light grey on black, the pause has passed, and the port is
        // closed with DTR still up.
        const std::string at_status_line =
            std::string("status line: screen blank, cursor 1,1, dtr 1 rts 1 ") + c.divisor +
            " format 03, port open 1, caller \"\", start 21:58:45, "
            "first name Sam, irq 0\n";
        // RTS is up at the status line and down at the end, while DTR, the divisor and the format
        // survive the close. Dropping DTR would make a modem hang up on a caller who is only going
        // back to the BBS.
        EXPECT_EXIT(
            run_door({"DOORWARD", "C:\\DOOR.CFG"}), ExitedWithCode(0),
            AllOf(HasSubstr("console: \n"), HasSubstr(at_status_line),
                  HasSubstr("ended after: 1000 ms\n"), HasSubstr("caller: \"\\e[0;37;40m\"\n"),
                  HasSubstr(std::string("line: dtr 1 rts 0 ") + c.divisor +
                            " format 03, port open 0\n"),
                  HasSubstr("screen: blank\n"), HasSubstr("cursor: 1,1\n")))
            << c.locked_baud;
    }
}

// Apart from the closed port, only DTR is matched on the line here; the other line settings are
// left open.
TEST_F(StartupTest, EndsAFossilLineWithoutHangingUp) {
    write_host("door.cfg", door_config("TRIBBS"));
    write_dropfile();
    attach(pc::LineService::fossil);
    EXPECT_EXIT(run_door({"DOORWARD", "C:\\DOOR.CFG"}), ExitedWithCode(0),
                AllOf(HasSubstr("caller: \"\\e[0;37;40m\"\n"), HasSubstr("line: dtr 1 "),
                      HasSubstr("port open 0\n"), HasSubstr("screen: blank\n"),
                      HasSubstr("cursor: 1,1\n")));
}

TEST_F(StartupTest, CallerWithoutAnsiOrLocalGetsNoColourReset) {
    // The first change takes ANSI away from the caller, the second makes the session local. The
    // line is attached in both passes, so any byte sent by mistake would show in the report.
    const std::map<int, std::string> dropfiles[] = {{{6, "N"}}, {{13, "0"}}};
    for (const auto& changes : dropfiles) {
        write_host("door.cfg", door_config("TRIBBS"));
        write_dropfile(changes);
        attach();
        EXPECT_EXIT(run_door({"DOORWARD", "C:\\DOOR.CFG"}), ExitedWithCode(0),
                    AllOf(HasSubstr("caller: \"\"\n"), HasSubstr("screen: blank\n")));
    }
}

// door_finish itself, without door_start (so nothing is registered).
TEST_F(StartupTest, FinishResetsColoursPausesClosesAndBlanks) {
    attach();
    door_session.com_port = 1;
    door_session.baud = 2400;
    com_open(1);
    com_set_params(2400, 8, 0, 1);
    // Gives the reset something to undo. The check of the transmitted text below expects the reset
    // alone, so this call must not send anything itself.
    ansi_color(14, 1);
    int open_during_pause = -1;
    // Looks at the port 1 ms before the 1000 ms pause is over. The initial -1 separates "never
    // looked" from a port found closed.
    line().after(999, [&open_during_pause](pc::testing::MemoryLine&) {
        open_during_pause = com_state.port_open;
    });
    const uint64_t before_ms = host_.now_ms();

    door_finish();

    // Exact equality: neither sending the reset nor closing the port may add to the pause.
    EXPECT_EQ(host_.now_ms() - before_ms, 1000u);
    EXPECT_EQ(open_during_pause, 1) << "the port closes after the pause";
    EXPECT_EQ(line().transmitted(), "\x1b[0;37;40m");
    EXPECT_EQ(ansi_state.fg, 7);
    EXPECT_EQ(ansi_state.bg, 0);
    EXPECT_EQ(com_state.port_open, 0);
    EXPECT_TRUE(line().dtr()) << "closing never hangs up";
    EXPECT_EQ(screen_kind(), "blank");
    EXPECT_EQ(scr_cursor_row(), 1);
    EXPECT_EQ(scr_cursor_col(), 1);
}

}  // namespace
