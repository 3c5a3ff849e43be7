// The serial driver on a telnet line (DOORWARD_COM1=telnet:fd:N) with a
// scripted telnet client at the other end of a socket: the door sees only the
// client's data bytes, the client sees the door's bytes escaped and its
// commands answered. The clock is real; every wait is bounded.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/modem.h"
#include "console/serial.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/posix/host_machine.h"
#include "pc/testing/caller_end.h"
#include "pc/testing/event_wait.h"

namespace {

using namespace std::string_literals;
using pc::testing::caller_reads;

const std::string kOffers = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03"s;  // WILL ECHO, WILL SGA, DO SGA

class TelnetLineTest : public ::testing::Test {
  protected:
    TelnetLineTest() {
        std::signal(SIGPIPE, SIG_IGN);
        console_reset();
        com_line = &line_settings_;
    }
    ~TelnetLineTest() override {
        com_close();
        pc::remove_serial_ports();
        if (caller_ >= 0) close(caller_);
        if (door_ >= 0) close(door_);
        com_line = saved_line_;
    }

    // The door on COM1, a telnet line over a socket; the client has read the
    // offers.
    void start_door(pc::CallerCharset charset = pc::CallerCharset::cp437) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        door_ = fds[0];
        caller_ = fds[1];
        pc::MachineConfig config;
        config.host.com_lines[0] = "telnet:fd:" + std::to_string(door_);
        config.host.caller_charset = charset;
        pc::boot_host_machine(config, pc::HostConsole::none);
        com_line->com_port = 1;
        com_line->baud = 38400;
        ASSERT_EQ(com_detect_fossil(), 1);
        com_open(1);
        com_set_params(com_line->baud, 8, 0, 1);
        pc::idle_wait();
        ASSERT_EQ(caller_reads(caller_, kOffers.size()), kOffers);
    }
    void client_sends(const std::string& bytes) const {
        ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the door receives until a second passes without a byte.
    static std::string door_receives() {
        std::string got;
        for (int c = com_wait_char(1); c != -1; c = com_wait_char(1))
            got.push_back(static_cast<char>(c));
        return got;
    }
    // What the door sends reaches the client (once the door waits).
    [[nodiscard]] std::string client_gets(size_t count) const {
        pc::idle_wait();
        return caller_reads(caller_, count);
    }
    // Nothing more has come for the client.
    [[nodiscard]] bool client_gets_nothing() const {
        pc::idle_wait();
        pollfd p{caller_, POLLIN, 0};
        return poll(&p, 1, 200) == 0;
    }

    ComLine line_settings_;
    ComLine* saved_line_ = com_line;
    int door_ = -1;
    int caller_ = -1;
};

TEST_F(TelnetLineTest, UnknownOptionIsRefusedAndAgreementsAreNotAnswered) {
    start_door();
    client_sends(
        "\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x03"s
        "\xFF\xFD\x18"s);
    EXPECT_EQ(door_receives(), "");
    EXPECT_EQ(client_gets(3), "\xFF\xFC\x18"s) << "WONT TERMINAL-TYPE, nothing else";
    EXPECT_TRUE(client_gets_nothing());
}

TEST_F(TelnetLineTest, WindowSizeAndNopBetweenTheDigitsOfAnAnswer) {
    start_door();
    client_sends("55"s + "\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0"s + "5" + "\xFF\xF1"s + "1" +
                 "\xFF\xFF"s + "\x7F" + "\r");
    EXPECT_EQ(door_receives(), "5551\xFF\b\r"s);
    EXPECT_TRUE(client_gets_nothing());
}

TEST_F(TelnetLineTest, SequenceSplitAcrossReads) {
    start_door();
    std::string got;
    for (const std::string& piece : {"4\xFF"s, "\xFA"s, "\x1F\x00\x50"s, "\x00\x18\xFF"s,
                                     "\xF0"
                                     "2\xFF"s,
                                     "\xFD"s,
                                     "\x18"
                                     "3"s}) {
        client_sends(piece);
        pc::idle_wait();  // the door takes each piece in a read of its own
        while (com_ready()) got.push_back(static_cast<char>(com_getc()));
    }
    EXPECT_EQ(got + door_receives(), "423");
    EXPECT_EQ(client_gets(3), "\xFF\xFC\x18"s);
}

TEST_F(TelnetLineTest, DoorBytesAreEscaped) {
    start_door();
    com_putc(0xFF);
    com_puts("A\n\rB\r\n");
    com_putc('\r');
    EXPECT_EQ(client_gets(11),
              "\xFF\xFF"
              "A\n\r\0B\r\n\r\0"s);
}

TEST_F(TelnetLineTest, StrayIacAtHangupIsNoKey) {
    start_door();
    client_sends("12\xFF");
    EXPECT_EQ(door_receives(), "12");
    close(caller_);
    caller_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
    while (com_carrier() && std::chrono::steady_clock::now() < deadline) pc::idle_wait();
    EXPECT_EQ(com_carrier(), 0) << "a closed connection is lost carrier";
    EXPECT_EQ(com_ready(), 0) << "the IAC the client left became no key";
}

TEST_F(TelnetLineTest, Utf8CallerOnATelnetLine) {
    start_door(pc::CallerCharset::utf8);
    com_puts("\x1b[1;37m\xC9\xCD\xBB\xFF");
    EXPECT_EQ(client_gets(17), "\x1b[1;37m\u2554\u2550\u2557\u00A0");
    client_sends("\xC3"s);
    pc::idle_wait();
    client_sends(
        "\xA9"
        "5\xE2\x82\xAC"
        "6"s);  // é, 5, the euro sign, 6
    EXPECT_EQ(door_receives(),
              "\x82"
              "56");
}

// DEL, the Backspace key's byte, is a Backspace for a UTF-8 caller too.
TEST_F(TelnetLineTest, Utf8CallersDelIsABackspace) {
    start_door(pc::CallerCharset::utf8);
    client_sends(
        "1\x7F"
        "2\xC3\xA9\x7F"s);  // 1, DEL, 2, é, DEL
    EXPECT_EQ(door_receives(), "1\b2\x82\b");
}

}  // namespace
