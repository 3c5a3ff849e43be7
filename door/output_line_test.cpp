// The caller's side of door output: door_puts and door_printf send and show
// exactly what door_putc of each byte does, over the UART and the FOSSIL on
// the test machine, and over a real pty and socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "console/ansi.h"
#include "console/modem.h"
#include "console/screen.h"
#include "console/serial.h"
#include "door/output.h"
#include "door/session.h"
#include "door/testing/caller_fixture.h"
#include "pc/fossil.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/posix/host_machine.h"
#include "pc/testing/caller_end.h"

namespace {

using door_testing::escaped;
using pc::testing::caller_reads;

std::string welcome_screen() {
    std::ifstream in(DOORWARD_SAMPLE_ANSI, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes 01h-FFh at random (door_puts ends at a NUL), newlines and ESC among them.
std::string random_bytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(1, 255);
    std::string text;
    while (text.size() < count) text.push_back(static_cast<char>(byte(random)));
    return text;
}

// A newline at the end of a run of door output and at the start of the next,
// and long lines of bytes above 7Fh.
std::string text_with_newlines() {
    std::string text(511, 'a');
    text += "\n\n";
    text += std::string(510, '\xB0');
    text += "\n";
    while (text.size() < 4000) text += "Line of text \xDB\xDC\xDD\n";
    return text;
}

struct Sent {
    std::string bytes;   // what the caller received
    std::string screen;  // text memory
    int row = 0, col = 0;
    AnsiState ansi;
    int status_redraws = 0;
};

int status_redraws = 0;
void count_status_redraw() {
    ++status_redraws;
}

enum class Path { per_character, puts, printf };

struct Caller {
    int32_t baud;
    pc::LineService service;
    bool carrier;
};

class DoorOutputLineTest : public door_testing::CallerFixture {
  protected:
    // A fresh door and caller, `text` sent by `path`; what came of it.
    Sent send(const Caller& caller, const std::string& text, Path path) {
        start(kNoon);
        if (caller.baud != 0) go_remote(caller.baud, caller.service);
        if (!caller.carrier) {
            line().set_carrier(false);
            pc::idle_wait();  // the driver sees it at its next look
        }
        status_redraws = 0;
        status_line_hook = count_status_redraw;
        switch (path) {
            case Path::per_character:
                for (const char c : text) door_putc(static_cast<unsigned char>(c));
                break;
            case Path::puts:
                door_puts(text.c_str());
                break;
            case Path::printf:
                EXPECT_EQ(door_printf("%s", text.c_str()), static_cast<int>(text.size()));
                break;
        }
        pc::idle_wait();  // the door waits: what it sent goes out
        status_line_hook = nullptr;
        Sent sent;
        if (caller.baud != 0) sent.bytes = line().transmitted();
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= 80; ++col) {
                sent.screen += static_cast<char>(char_at(row, col));
                sent.screen += static_cast<char>(attr_at(row, col));
            }
        }
        sent.row = scr_cursor_row();
        sent.col = scr_cursor_col();
        sent.ansi = ansi_state;
        sent.status_redraws = status_redraws;
        return sent;
    }

    void expect_same_as_per_character(const Caller& caller, const std::string& text, Path path) {
        const Sent expected = send(caller, text, Path::per_character);
        const Sent got = send(caller, text, path);
        EXPECT_EQ(escaped(got.bytes), escaped(expected.bytes));
        EXPECT_TRUE(got.screen == expected.screen) << "text memory differs";
        EXPECT_EQ(got.row, expected.row);
        EXPECT_EQ(got.col, expected.col);
        EXPECT_TRUE(got.ansi == expected.ansi) << "interpreter state differs";
        EXPECT_EQ(got.status_redraws, expected.status_redraws);
    }
};

TEST_F(DoorOutputLineTest, RunsSendAndShowWhatEachCharacterWould) {
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"welcome.ans", welcome_screen()},
        {"text with newlines", text_with_newlines()},
        {"random bytes 1", random_bytes(3000, 1)},
        {"random bytes 2", random_bytes(5000, 2)},
        {"one newline", "\n"},
        // The cursor leaves the window and comes back: the status line is redrawn.
        {"stray cursor", "top\x1b[25;1Hbelow\x1b[10;10Hback\n"},
    };
    const Caller callers[] = {
        {38400, pc::LineService::uart, true},  {38400, pc::LineService::fossil, true},
        {38400, pc::LineService::uart, false}, {38400, pc::LineService::fossil, false},
        {0, pc::LineService::uart, true},
    };
    ASSERT_GT(texts[0].text.size(), 1000u) << DOORWARD_SAMPLE_ANSI;
    for (const Caller& caller : callers) {
        for (const auto& [name, text] : texts) {
            SCOPED_TRACE(::testing::Message() << name << ", baud " << caller.baud << ", fossil "
                                              << (caller.service == pc::LineService::fossil)
                                              << ", carrier " << caller.carrier);
            expect_same_as_per_character(caller, text, Path::puts);
            if (text.size() <= 1023) expect_same_as_per_character(caller, text, Path::printf);
        }
    }
}

TEST_F(DoorOutputLineTest, PrintfOf1023CharactersSendsThemAll) {
    std::string text = random_bytes(1023, 3);
    text[511] = '\n';
    text[1022] = '\n';
    for (const pc::LineService service : {pc::LineService::uart, pc::LineService::fossil}) {
        expect_same_as_per_character({38400, service, true}, text, Path::printf);
        const auto newlines = std::count(text.begin(), text.end(), '\n');
        EXPECT_EQ(line().transmitted().size(), static_cast<size_t>(1023 + newlines))
            << "each newline goes as LF CR";
    }
}

TEST_F(DoorOutputLineTest, WithoutCarrierOrCallerNothingIsSentButAllIsShown) {
    const std::string text = "aaa\n\xB0 shown";
    for (const Caller& caller :
         {Caller{38400, pc::LineService::fossil, false},
          Caller{38400, pc::LineService::uart, false}, Caller{0, pc::LineService::uart, true}}) {
        const Sent sent = send(caller, text, Path::puts);
        EXPECT_EQ(sent.bytes, "");
        EXPECT_EQ(row_text(1, 1, 3), "aaa");
        EXPECT_EQ(char_at(2, 1), 0xB0);
    }
}

// A block that cannot go within the driver's time-out is dropped, as a
// single byte would be; the door goes on.
TEST_F(DoorOutputLineTest, StalledLineDropsTheBlockAfterTheTimeOut) {
    start(kNoon);
    go_remote(38400, pc::LineService::fossil);
    line().set_transmit_stalled(true);
    const std::string text(pc::kFossilTransmitBufferBytes + 100, 'x');
    const uint32_t before = pc::millis();
    door_puts(text.c_str());
    const uint32_t waited = pc::millis() - before;
    EXPECT_GE(waited, 110'000u) << "about 2160 ticks";
    EXPECT_LT(waited, 130'000u) << "one time-out for the block, not one per byte";
    line().set_transmit_stalled(false);
    door_puts("after");
    pc::idle_wait();
    EXPECT_EQ(line().transmitted(), std::string(pc::kFossilTransmitBufferBytes, 'x') + "after");
}

// ---------------------------------------------------------------- real lines

// What the caller's terminal gets for door output of `text`.
std::string as_sent(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\n') out += '\r';
    }
    return out;
}

enum class RealLine { pty, socket };

// The caller on a pty behind the UART (COM1) or on a socket served by the
// FOSSIL (COM2), the door's output through door_puts.
class DoorOutputRealLineTest : public ::testing::TestWithParam<RealLine> {
  protected:
    void SetUp() override {
        int port = 1;
        std::string setting;
        if (GetParam() == RealLine::pty) {
            caller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(caller_, 0);
            ASSERT_EQ(grantpt(caller_), 0);
            ASSERT_EQ(unlockpt(caller_), 0);
            setting = ptsname(caller_);
        } else {
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            door_end_ = fds[0];
            caller_ = fds[1];
            port = 2;
            setting = "fd:" + std::to_string(door_end_);
        }
        pc::MachineConfig config;
        config.host.com_lines[port - 1] = setting;
        pc::boot_host_machine(config, pc::HostConsole::none);
        door_reset();
        door_session.com_port = static_cast<int16_t>(port);
        door_session.baud = 38400;
        (void)com_detect_fossil();
        com_open(port);
        com_set_params(38400, 8, 0, 1);
        ASSERT_EQ(com_state.port_open, 1);
    }
    void TearDown() override {
        com_close();
        pc::remove_serial_ports();
        door_reset();
        if (caller_ >= 0) close(caller_);
        if (door_end_ >= 0) close(door_end_);
    }

    int caller_ = -1;
    int door_end_ = -1;
};

// The ANSI screen and text with newlines, several times over: more than
// every buffer on the way holds.
std::string long_screen() {
    std::string screen;
    while (screen.size() < 40 * 1024) screen += welcome_screen() + text_with_newlines();
    return screen;
}

TEST_P(DoorOutputRealLineTest, ScreenArrivesAsEachCharacterWouldSendIt) {
    const std::string screen = long_screen();
    const std::string expected = as_sent(screen) + as_sent(screen);
    std::string got;
    std::thread caller([&] { got = caller_reads(caller_, expected.size()); });
    door_puts(screen.c_str());
    for (const char c : screen) door_putc(static_cast<unsigned char>(c));
    pc::idle_wait();
    caller.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the bytes differ";
}

TEST_P(DoorOutputRealLineTest, XoffHoldsTheScreenUntilXon) {
    const std::string screen = long_screen();
    const pc::testing::HeldScreen held = pc::testing::hold_with_xoff(
        caller_, as_sent(screen).size(), [&] { door_puts(screen.c_str()); });
    EXPECT_TRUE(held.quiet_while_held) << "bytes came before XON";
    EXPECT_TRUE(held.after_xon == as_sent(screen)) << held.after_xon.size() << " bytes";
}

// The caller leaves in the middle of the screen: the door is free at once and
// carrier is gone at its next wait; the local screen is still drawn.
TEST_P(DoorOutputRealLineTest, CallerWhoHangsUpInTheMiddleOfAScreenFreesTheDoor) {
    const std::string screen = long_screen();
    std::thread caller([&] {
        (void)caller_reads(caller_, 5000);
        close(caller_);
        caller_ = -1;
    });
    const auto start = std::chrono::steady_clock::now();
    door_puts(screen.c_str());
    caller.join();
    pc::idle_wait();
    door_puts(screen.c_str());
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The door hangs up in the middle of a screen: everything before reaches the caller.
TEST_P(DoorOutputRealLineTest, DoorThatHangsUpInTheMiddleOfAScreenSendsEverythingBefore) {
    const std::string screen = long_screen();
    std::string got;
    std::thread caller([&] { got = caller_reads(caller_, as_sent(screen).size() + 1); });
    door_puts(screen.c_str());
    com_hangup();
    door_puts(screen.c_str());
    caller.join();
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_TRUE(got == as_sent(screen) + "EOF" || got == as_sent(screen) + "EIO")
        << got.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Lines, DoorOutputRealLineTest,
                         ::testing::Values(RealLine::pty, RealLine::socket),
                         [](const ::testing::TestParamInfo<RealLine>& line) {
                             return std::string(line.param == RealLine::pty ? "Pty" : "Socket");
                         });

}  // namespace
