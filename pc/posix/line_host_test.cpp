#include "pc/posix/line_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "pc/bios.h"
#include "pc/interrupts.h"
#include "pc/line_ports.h"
#include "pc/posix/protocol_line.h"
#include "pc/posix/serial_lines.h"
#include "pc/testing/event_wait.h"
#include "pc/testing/fake_host.h"

namespace {

using pc::HostLine;

std::string every_byte() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// Reads until `count` bytes came or end of input.
std::string read_peer(int fd, size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// What the peer sees when it reads now: bytes, or "EOF"/"EIO" when the line
// was closed at our end; "" when nothing came within a second.
std::string peer_sees_close(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return "";
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n == 0) return "EOF";
    if (n < 0 && errno == EIO) return "EIO";
    return n > 0 ? std::string(1, c) : "error";
}

// Sends the bytes, then flushes as the machine does when it waits.
void send_all(pc::SerialLine& line, const std::string& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
    for (char c : bytes) {
        while (!line.transmit(static_cast<uint8_t>(c))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "line stayed busy";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    line.flush();
}

// Nothing arrives at `fd` within 100 ms.
bool nothing_arrives(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 100) == 0;
}

std::string receive_all(pc::SerialLine& line, size_t count) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        uint8_t buffer[64];
        const size_t n = line.receive(buffer);
        got.append(reinterpret_cast<const char*>(buffer), n);
        if (n == 0) {
            // The machine's wait: the line asks the host again after it.
            pollfd p{line.readable_fd(), POLLIN, 0};
            if (p.fd < 0) break;
            (void)poll(&p, 1, 50);
            line.flush();
        }
    }
    return got;
}

// While the program holds RTS low the caller's bytes wait in the kernel:
// the line takes none and gives the idle wait no descriptor to watch, and
// the caller's writes stop once the kernel's buffer is full, none lost.
// Raised again, every accepted byte comes, in order.
void expect_rts_holds_the_caller_back(HostLine& line, int peer) {
    line.set_modem_control(true, false);
    std::string accepted;
    const int flags = fcntl(peer, F_GETFL);
    ASSERT_EQ(fcntl(peer, F_SETFL, flags | O_NONBLOCK), 0);
    for (int i = 0; i < 1 << 20; ++i) {
        const char byte = static_cast<char>('a' + i % 26);
        if (write(peer, &byte, 1) != 1) {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            break;
        }
        accepted.push_back(byte);
    }
    ASSERT_EQ(fcntl(peer, F_SETFL, flags), 0);
    ASSERT_GT(accepted.size(), 0u);
    ASSERT_LT(accepted.size(), size_t{1} << 20) << "the kernel holds the caller back";
    line.flush();
    uint8_t buffer[64];
    EXPECT_EQ(line.receive(buffer), 0u);
    EXPECT_EQ(line.readable_fd(), -1) << "nothing to wake the idle wait for";
    EXPECT_TRUE(line.modem_status().dcd) << "the caller is still there";

    line.set_modem_control(true, true);
    EXPECT_GE(line.readable_fd(), 0);
    EXPECT_EQ(receive_all(line, accepted.size()), accepted);
}

class SocketLineTest : public ::testing::Test {
  protected:
    SocketLineTest() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        peer = fds[1];
        line = HostLine::connection(ours, ours, "fd:test");
    }
    ~SocketLineTest() override {
        line.reset();
        if (ours >= 0) close(ours);
        if (peer >= 0) close(peer);
    }
    int ours = -1;
    int peer = -1;
    std::unique_ptr<HostLine> line;
};

TEST_F(SocketLineTest, CarriesEveryByteBothWaysUnchanged) {
    EXPECT_TRUE(line->modem_status().dcd);
    send_all(*line, every_byte());
    EXPECT_EQ(read_peer(peer, 256), every_byte());
    ASSERT_EQ(write(peer, every_byte().data(), 256), 256);
    EXPECT_EQ(receive_all(*line, 256), every_byte());
}

TEST_F(SocketLineTest, RtsLowLeavesTheCallersBytesInTheKernel) {
    expect_rts_holds_the_caller_back(*line, peer);
}

TEST_F(SocketLineTest, CarrierGoesWhenThePeerCloses) {
    ASSERT_EQ(write(peer, "bye", 3), 3);
    close(peer);
    peer = -1;
    // The modem stays ready when the call ends: only carrier goes, so bytes
    // sent after it are dropped at once instead of waiting for CTS.
    EXPECT_EQ(line->modem_status(), (pc::ModemStatus{true, true, false, false}));
    EXPECT_EQ(line->readable_fd(), -1) << "a gone peer must not wake the idle wait";
    EXPECT_TRUE(line->transmit('x')) << "bytes for a gone caller are dropped";
}

// What is sent waits until the buffer fills or the line is flushed; input
// and carrier are asked of the host once per batch.
TEST_F(SocketLineTest, SendsInBatchesAndAsksTheHostOncePerBatch) {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(line->transmit('a'));
    EXPECT_TRUE(nothing_arrives(peer));
    line->flush();
    EXPECT_EQ(read_peer(peer, 100), std::string(100, 'a'));

    const std::string batch(HostLine::kBatchBytes, 'b');
    for (char c : batch) ASSERT_TRUE(line->transmit(static_cast<uint8_t>(c)));
    EXPECT_TRUE(nothing_arrives(peer)) << "a full buffer is not sent yet";
    ASSERT_TRUE(line->transmit('c'));
    EXPECT_EQ(read_peer(peer, batch.size()), batch) << "the byte after it sends it";
    line->flush();
    EXPECT_EQ(read_peer(peer, 1), "c");

    EXPECT_TRUE(line->modem_status().dcd);
    uint8_t buffer[8];
    EXPECT_EQ(line->receive(buffer), 0u);
    ASSERT_EQ(write(peer, "k", 1), 1);
    close(peer);
    peer = -1;
    EXPECT_EQ(line->receive(buffer), 0u) << "not asked again before the next batch or wait";
    EXPECT_TRUE(line->modem_status().dcd);
    line->flush();
    EXPECT_EQ(line->receive(buffer), 1u);
    EXPECT_EQ(buffer[0], 'k');
    (void)line->receive(buffer);
    EXPECT_FALSE(line->modem_status().dcd) << "the caller left";
}

// A caller who does not read: the line takes bytes while the host does, then
// refuses them (the driver waits); nothing it took is lost.
TEST_F(SocketLineTest, FullSocketRefusesBytesAndLosesNone) {
    const int small = 4096;
    ASSERT_EQ(setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::string taken;
    for (int i = 0; i < 1'000'000 && line->transmit(static_cast<uint8_t>('0' + i % 10)); ++i) {
        taken.push_back(static_cast<char>('0' + i % 10));
    }
    ASSERT_LT(taken.size(), 1'000'000u) << "the line never refused a byte";
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        got = read_peer(peer, taken.size());
        done = true;
    });
    while (!done) {
        line->flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reader.join();
    EXPECT_EQ(got, taken);
}

// Before a hang-up and when the line goes (the program ends), what waits is sent.
TEST_F(SocketLineTest, HangupAndTheEndSendWhatWaits) {
    line->set_modem_control(true, true);
    for (char c : std::string("bye")) ASSERT_TRUE(line->transmit(static_cast<uint8_t>(c)));
    line->set_modem_control(false, true);
    EXPECT_EQ(read_peer(peer, 4), "bye") << "then the line closes";
    ours = -1;  // closed by the hang-up

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto last = HostLine::connection(fds[0], fds[0], "fd:last");
    for (char c : std::string("last words")) ASSERT_TRUE(last->transmit(static_cast<uint8_t>(c)));
    last.reset();
    EXPECT_EQ(read_peer(fds[1], 10), "last words");
    close(fds[0]);
    close(fds[1]);
}

TEST_F(SocketLineTest, EndOfInputCountsAsLostCarrier) {
    shutdown(peer, SHUT_WR);
    uint8_t buffer[8];
    EXPECT_EQ(line->receive(buffer), 0u);
    EXPECT_FALSE(line->modem_status().dcd);
}

TEST_F(SocketLineTest, DroppingDtrHangsUpEvenWhileTheBbsHoldsTheSocket) {
    const int bbs_copy = dup(ours);
    line->set_modem_control(true, true);
    EXPECT_TRUE(line->connected());
    line->set_modem_control(false, true);
    EXPECT_FALSE(line->connected());
    EXPECT_EQ(peer_sees_close(peer), "EOF");
    line->set_modem_control(true, true);
    EXPECT_EQ(line->modem_status(), (pc::ModemStatus{true, true, false, false}))
        << "raising DTR again does not call back; the modem stays ready";
    close(bbs_copy);
    ours = -1;  // closed by the hang-up
}

TEST_F(SocketLineTest, DtrLowFromTheStartIsNoHangup) {
    line->set_modem_control(false, false);
    EXPECT_TRUE(line->connected());
}

TEST(PipeLineTest, WriterGoneIsLostCarrierAndReaderGoneIsNoSignal) {
    int to_us[2];
    int from_us[2];
    ASSERT_EQ(pipe(to_us), 0);
    ASSERT_EQ(pipe(from_us), 0);
    auto line = HostLine::connection(to_us[0], from_us[1], "pipes");
    ASSERT_EQ(write(to_us[1], "hi", 2), 2);
    EXPECT_EQ(receive_all(*line, 2), "hi");
    send_all(*line, "ok");
    EXPECT_EQ(read_peer(from_us[0], 2), "ok");

    close(from_us[0]);  // the reader goes: writing must not kill the process
    EXPECT_TRUE(line->transmit('x'));
    EXPECT_FALSE(line->modem_status().dcd);
    line.reset();
    for (int fd : {to_us[0], to_us[1], from_us[1]}) close(fd);

    ASSERT_EQ(pipe(to_us), 0);
    ASSERT_EQ(pipe(from_us), 0);
    line = HostLine::connection(to_us[0], from_us[1], "pipes");
    close(to_us[1]);
    uint8_t buffer[4];
    EXPECT_EQ(line->receive(buffer), 0u);
    EXPECT_FALSE(line->modem_status().dcd);
    line.reset();
    for (int fd : {to_us[0], from_us[0], from_us[1]}) close(fd);
}

TEST(StdioLineTest, HangupLeavesTheStandardDescriptorsOnDevNull) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(fds[0], STDIN_FILENO);
        dup2(fds[0], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        auto line = HostLine::connection(STDIN_FILENO, STDOUT_FILENO, "stdio");
        line->set_modem_control(true, true);
        line->set_modem_control(false, true);
        struct stat in {
        }, out{}, null{};
        const bool on_null = fstat(STDIN_FILENO, &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
                             stat("/dev/null", &null) == 0 && in.st_rdev == null.st_rdev &&
                             out.st_rdev == null.st_rdev;
        _exit(on_null ? 0 : 3);
    }
    close(fds[0]);
    EXPECT_EQ(peer_sees_close(fds[1]), "EOF");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(fds[1]);
}

// A pty whose master plays the caller's side.
class PtyLineTest : public ::testing::Test {
  protected:
    PtyLineTest() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(grantpt(master), 0);
        EXPECT_EQ(unlockpt(master), 0);
        slave_path = ptsname(master);
        line = HostLine::device(slave_path);
    }
    ~PtyLineTest() override {
        line.reset();
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string slave_path;
    std::unique_ptr<HostLine> line;
};

TEST_F(PtyLineTest, RtsLowLeavesTheCallersBytesInTheKernel) {
    line->activate();
    expect_rts_holds_the_caller_back(*line, master);
}

TEST_F(PtyLineTest, OpensOnlyWhenThePortIsProgrammed) {
    EXPECT_FALSE(line->connected());
    EXPECT_EQ(line->readable_fd(), -1);
    EXPECT_EQ(line->modem_status(), pc::ModemStatus{}) << "no modem before the port is programmed";
    line->activate();
    EXPECT_TRUE(line->connected());
    EXPECT_FALSE(line->has_modem_lines());
    EXPECT_EQ(line->modem_status(), (pc::ModemStatus{true, true, false, true}))
        << "carrier while the other end is open";
}

TEST_F(PtyLineTest, RawBothWaysWithEveryByte) {
    line->activate();
    send_all(*line, every_byte());
    EXPECT_EQ(read_peer(master, 256), every_byte());
    ASSERT_EQ(write(master, every_byte().data(), 256), 256);
    EXPECT_EQ(receive_all(*line, 256), every_byte());
}

// A pty keeps 8 data bits without parity whatever it is told (the kernel's
// rule), so only the speed, the stop bits and the parity sense show here.
TEST_F(PtyLineTest, DivisorAndLineControlSetSpeedAndFormat) {
    line->activate();
    line->set_format(48, 0x1A);  // 2400 bit/s, 7 data bits, even parity, 1 stop bit
    termios t{};
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_EQ(t.c_cflag & PARODD, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & HUPCL, 0u) << "closing must never hang up";
    line->set_format(1, 0x0F);  // 115200, 8 bits, odd, 2 stop bits
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_NE(t.c_cflag & PARODD, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    line->set_format(8, 0x03);  // 14400: no B-constant, set as Linux's "other" rate
    constexpr speed_t kLinuxOtherRate = 0010000;  // BOTHER of <asm/termbits.h>
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), kLinuxOtherRate);
}

TEST_F(PtyLineTest, CarrierGoesWhenTheOtherEndCloses) {
    line->activate();
    close(master);
    master = -1;
    EXPECT_EQ(line->modem_status(), (pc::ModemStatus{true, true, false, false}));
    EXPECT_EQ(line->readable_fd(), -1);
}

TEST_F(PtyLineTest, DroppingDtrHangsUpTheOtherEnd) {
    line->activate();
    line->set_modem_control(true, true);
    line->set_modem_control(false, true);
    EXPECT_EQ(peer_sees_close(master), "EIO");
    EXPECT_EQ(line->modem_status(), (pc::ModemStatus{true, true, false, false}));
}

// A caller who does not read, on a socket served by the FOSSIL, on the test
// machine's clock: the transmit buffer and the socket fill, then the next
// byte waits out the driver's budget and is dropped with the time-out bit,
// so the door goes on; carrier stays, and every byte taken before reaches
// the caller once it reads.
TEST(FossilOverSocketTest, CallerWhoDoesNotReadCostsTheBudgetAndLosesNoByteTaken) {
    pc::testing::TestMachine machine;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    std::array<pc::LineSetup, pc::kComPorts> lines;
    lines[0] = {HostLine::connection(fds[0], fds[0], "fd:caller"), pc::LineService::fossil};
    pc::install_serial_ports(std::move(lines));
    auto call = [](uint8_t function, uint8_t al = 0) {
        pc::Regs r;
        r.set_ah(function);
        r.set_al(al);
        r.dx = 0;
        pc::intr(pc::kIntSerial, r);
        return r;
    };

    std::string taken;
    uint32_t waited_ms = 0;
    for (;;) {
        const auto byte = static_cast<uint8_t>('a' + taken.size() % 26);
        const uint32_t before = pc::millis();
        if ((call(0x01, byte).ah() & 0x80) != 0) {
            waited_ms = pc::millis() - before;
            break;
        }
        taken.push_back(static_cast<char>(byte));
        ASSERT_LT(taken.size(), 1u << 20) << "the line never filled";
    }
    EXPECT_GE(waited_ms, 118'000u) << "the budget of 2160 ticks";
    EXPECT_LE(waited_ms, 119'000u);
    EXPECT_NE(call(0x03).al() & 0x80, 0) << "carrier stays while the caller is there";

    std::string got;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        got = read_peer(fds[1], taken.size());
        done = true;
    });
    while (!done) pc::idle_wait();
    caller.join();
    EXPECT_EQ(got, taken);
    pc::remove_serial_ports();
    close(fds[0]);
    close(fds[1]);
}

// A line that cannot serve ends the run when the port is first programmed,
// with one console line naming the setting.
TEST(DeviceLineTest, UnusableLinesEndTheRunWithOneLineNamingTheSetting) {
    char folder[] = "/tmp/doorward-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/file";
    std::ofstream(file) << "not a line";
    const struct {
        std::function<std::unique_ptr<HostLine>()> make;
        std::string message;
    } cases[] = {
        {[] { return HostLine::device("/nonexistent/ttyS9", "DOORWARD_COM2=/nonexistent/ttyS9"); },
         "DOORWARD_COM2=/nonexistent/ttyS9: No such file or directory\n"},
        {[&] { return HostLine::device(folder, "DOORWARD_COM1=" + std::string(folder)); },
         "DOORWARD_COM1=" + std::string(folder) + ": Is a directory\n"},
        {[&] { return HostLine::device(file); }, file + ": not a serial device or pty\n"},
        {[] { return HostLine::unusable("DOORWARD_COM1=fd:x", "not a descriptor number"); },
         "DOORWARD_COM1=fd:x: not a descriptor number\n"},
    };
    for (const auto& c : cases) {
        auto line = c.make();
        EXPECT_EXIT(
            {
                // The console, as the machine's host has it, on standard error at exit.
                static pc::testing::TestMachine machine;
                machine.host().set_display(false);
                std::atexit([] { std::fputs(machine.host().console_text().c_str(), stderr); });
                line->activate();
            },
            ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.message))
            << c.message;
    }
    std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------- tcp lines

// A loopback TCP socket on a port of its own: listening with `backlog`, or
// bound only, which refuses every connection.
class LoopbackPort {
  public:
    explicit LoopbackPort(std::optional<int> backlog) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        if (backlog) EXPECT_EQ(listen(fd_, *backlog), 0);
    }
    ~LoopbackPort() { close(fd_); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] std::string port() const { return std::to_string(port_); }
    // The next connection, waited for up to two seconds; -1 when none came.
    [[nodiscard]] int accept_one() const {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // A connection to the port, which takes a place in its queue until
    // accepted or closed; -1 when it did not connect.
    [[nodiscard]] int connect_one() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0) close(fd);
        return -1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A tcp line connects when the port is first programmed, not before, and
// then carries every byte both ways; dropping DTR hangs up.
TEST(TcpLineTest, ConnectsWhenProgrammedAndCarriesEveryByte) {
    pc::testing::TestMachine machine;
    const LoopbackPort host(1);
    auto line =
        HostLine::tcp("127.0.0.1", host.port(), "DOORWARD_COM1=tcp:127.0.0.1:" + host.port());
    EXPECT_EQ(line->label(), "tcp:127.0.0.1:" + host.port());
    EXPECT_FALSE(line->connected());
    pollfd pending{host.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "nobody connected before the port was programmed";

    line->activate();
    ASSERT_TRUE(line->connected());
    const int peer = host.accept_one();
    ASSERT_GE(peer, 0);
    send_all(*line, every_byte());
    EXPECT_EQ(read_peer(peer, 256), every_byte());
    ASSERT_EQ(write(peer, every_byte().data(), 256), 256);
    EXPECT_EQ(receive_all(*line, 256), every_byte());
    EXPECT_TRUE(line->modem_status().dcd);

    line->set_modem_control(true, true);
    line->set_modem_control(false, true);
    EXPECT_EQ(peer_sees_close(peer), "EOF");
    EXPECT_FALSE(line->modem_status().dcd);
    close(peer);
}

// What a telnet line offers before the door programs the port (the offers
// wait from the start) reaches the host whole once it is connected.
TEST(TcpLineTest, TelnetOffersWaitForTheConnection) {
    pc::testing::TestMachine machine;
    const LoopbackPort host(1);
    pc::ProtocolLine line(HostLine::tcp("127.0.0.1", host.port(), "tcp"), true,
                          pc::CallerCharset::cp437);
    uint8_t buffer[8];
    EXPECT_EQ(line.receive(buffer), 0u) << "not connected yet";
    line.activate();
    const int peer = host.accept_one();
    ASSERT_GE(peer, 0);
    line.flush();
    EXPECT_EQ(read_peer(peer, 9), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03")
        << "WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO SUPPRESS-GO-AHEAD, every byte";
    close(peer);
}

// The host closing the connection is a lost carrier.
TEST(TcpLineTest, HostClosingIsLostCarrier) {
    pc::testing::TestMachine machine;
    const LoopbackPort host(1);
    auto line = HostLine::tcp("localhost", host.port(), "tcp");
    line->activate();
    const int peer = host.accept_one();
    ASSERT_GE(peer, 0);
    close(peer);
    EXPECT_EQ(receive_all(*line, 1), "");
    EXPECT_FALSE(line->connected());
    EXPECT_FALSE(line->modem_status().dcd);
}

// The BBS hanging up while the door waits for the host to answer ends the
// wait at once: the line has no carrier, and the run ends at its next wait.
TEST(TcpLineTest, HangupRequestEndsTheWaitForTheHostWithoutCarrier) {
    pc::testing::TestMachine machine;
    const LoopbackPort host(0);
    // The one place in the host's queue taken, its next caller waits unanswered.
    const int filler = host.connect_one();
    ASSERT_GE(filler, 0);
    pc::note_hangup_request();
    auto line = HostLine::tcp("127.0.0.1", host.port(), "tcp");
    line->activate();
    EXPECT_FALSE(line->connected());
    EXPECT_FALSE(line->modem_status().dcd);
    EXPECT_EQ(line->readable_fd(), -1);
    close(filler);
}

// A host that refuses, cannot be resolved or does not answer in time ends the
// run when the port is first programmed, with one console line naming the
// setting; so does a setting that is no tcp:HOST:PORT.
TEST(TcpLineTest, UnusableTcpLinesEndTheRunWithOneLineNamingTheSetting) {
    const LoopbackPort refusing(std::nullopt);
    const LoopbackPort full(0);
    const int filler = full.connect_one();
    ASSERT_GE(filler, 0);
    const std::pair<std::string, std::string> cases[] = {
        {"tcp:127.0.0.1:" + refusing.port(), "Connection refused"},
        {"telnet:tcp:[::1]:" + refusing.port(), ""},  // refused, or no IPv6 here
        {"tcp:no-such-host.invalid:23", ""},
        {"tcp:127.0.0.1:" + full.port(), "no answer within 10 s"},
        {"tcp:127.0.0.1", "expected tcp:HOST:PORT (a port from 1 to 65535)"},
        {"tcp::23", "expected tcp:HOST:PORT (a port from 1 to 65535)"},
        {"tcp:::1:23", "expected tcp:HOST:PORT (a port from 1 to 65535)"},
        {"tcp:localhost:0", "expected tcp:HOST:PORT (a port from 1 to 65535)"},
        {"tcp:localhost:65536", "expected tcp:HOST:PORT (a port from 1 to 65535)"},
        {"tcp:localhost:telnet", "expected tcp:HOST:PORT (a port from 1 to 65535)"},
    };
    for (const auto& [setting, reason] : cases) {
        EXPECT_EXIT(
            {
                // The machine runs 100 times faster: its 10 s wait is 100 ms.
                pc::MachineConfig config;
                config.host.clock_rate = 100;
                static pc::testing::TestMachine machine(config);
                machine.host().set_display(false);
                std::atexit([] { std::fputs(machine.host().console_text().c_str(), stderr); });
                pc::HostSettings settings;
                settings.com_lines[0] = setting;
                settings.com_line_sources[0] = "--line";
                pc::attach_serial_lines(settings);
                pc::serial_line(1)->activate();
            },
            ::testing::ExitedWithCode(1), ::testing::HasSubstr("--line=" + setting + ": " + reason))
            << setting;
    }
    close(filler);
}

// ---------------------------------------------------------------- the settings

// The line namer is the host's for the tests of a run; none afterwards.
class LineSettings : public ::testing::Test {
  protected:
    ~LineSettings() override { pc::set_line_namer(nullptr); }
};

// The host line of a port's line as the settings attached it: below the
// caller's side, which every line of the settings has.
HostLine* host_line_of(pc::SerialLine* line) {
    auto* caller_side = dynamic_cast<pc::ProtocolLine*>(line);
    return caller_side != nullptr ? dynamic_cast<HostLine*>(&caller_side->host_line()) : nullptr;
}

TEST_F(LineSettings, SettingsChooseEachPortsLine) {
    pc::testing::TestMachine machine;
    machine.host().set_display(false);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    pc::HostSettings settings;
    settings.com_lines = {ptsname(master), "fd:" + std::to_string(fds[0]), "fd:x1",
                          "/nonexistent/ttyS3"};

    pc::attach_serial_lines(settings);

    auto* com1 = host_line_of(pc::serial_uart(1)->line());
    ASSERT_NE(com1, nullptr);
    EXPECT_EQ(com1->label(), ptsname(master));
    EXPECT_FALSE(com1->connected()) << "opened when the program programs the port";
    EXPECT_NE(pc::fossil_driver(), nullptr) << "fd:N is served by the FOSSIL";
    EXPECT_EQ(pc::serial_uart(2)->line(), nullptr);
    EXPECT_NE(pc::serial_line(2), nullptr);
    EXPECT_NE(pc::serial_line(3), nullptr) << "refused when the program programs the port";
    EXPECT_EQ(machine.host().console_text(), "") << "nothing is opened or refused yet";
    EXPECT_FALSE(pc::serial_line_uses_stdio(settings));

    pc::remove_serial_ports();
    EXPECT_EQ(pc::serial_uart(1), nullptr);
    close(master);
    close(fds[0]);
    close(fds[1]);
}

// A line the program names (a drop file's socket) for a port the
// settings leave to it: the ports are attached again with it, and the
// descriptors of the other lines stay open and in use.
TEST_F(LineSettings, ANamedLineIsTakenWhereTheSettingsLeaveThePort) {
    pc::testing::TestMachine machine;
    machine.host().set_display(false);
    int caller[2];
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, caller), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    pc::HostSettings settings;
    settings.com_lines[1] = "fd:" + std::to_string(other[0]);
    pc::attach_serial_lines(settings);

    const std::string named = "fd:" + std::to_string(caller[0]);
    EXPECT_EQ(pc::name_serial_line(1, named), pc::LineNaming::taken);

    auto* com1 = host_line_of(pc::serial_line(1));
    ASSERT_NE(com1, nullptr);
    EXPECT_EQ(com1->label(), named);
    EXPECT_TRUE(com1->connected());
    EXPECT_EQ(pc::serial_uart(1)->line(), nullptr) << "a connection is served by the FOSSIL";
    EXPECT_NE(pc::fossil_driver(), nullptr);
    for (const int peer : {caller[1], other[1]}) ASSERT_EQ(write(peer, "k", 1), 1);
    for (const int port : {1, 2}) {
        uint8_t byte = 0;
        pc::serial_line(port)->flush();  // the host is asked again
        EXPECT_EQ(pc::serial_line(port)->receive({&byte, 1}), 1u) << "COM" << port;
        EXPECT_EQ(byte, 'k');
    }
    EXPECT_EQ(machine.host().console_text(), "");
    pc::remove_serial_ports();
    for (const int fd : {caller[0], caller[1], other[0], other[1]}) close(fd);
}

TEST_F(LineSettings, TheMachineSettingHoldsAndUnusableLinesAreRefused) {
    pc::testing::TestMachine machine;
    machine.host().set_display(false);
    const int random = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(random, 0);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const int closed = dup(STDERR_FILENO);
    ASSERT_GE(closed, 0);
    close(closed);
    const std::string read_end = std::to_string(pipe_ends[0]);
    const std::string write_end = std::to_string(pipe_ends[1]);
    pc::HostSettings settings;
    pc::attach_serial_lines(settings);
    const std::pair<std::string, std::string> refusals[] = {
        {"fd:-1", "not a descriptor number"},
        {"telnet:fd:" + std::to_string(closed),
         "descriptor " + std::to_string(closed) + " is not open"},
        {"fd:" + std::to_string(random),
         "descriptor " + std::to_string(random) + " is not a socket, pipe or terminal"},
        // One end of a pipe is half a line.
        {"fd:" + read_end,
         "descriptor " + read_end + " is open only for reading: a line is read and written"},
        {"telnet:fd:" + write_end,
         "descriptor " + write_end + " is open only for writing: a line is read and written"},
        // A socket that no caller is connected through.
        {"fd:" + std::to_string(listener),
         "descriptor " + std::to_string(listener) +
             " is a listening socket: a line is a connection the BBS accepted"},
        {"fd:" + std::to_string(datagram),
         "descriptor " + std::to_string(datagram) +
             " is not a stream socket: a line is a connection the BBS accepted"},
    };
    for (const auto& [setting, reason] : refusals) {
        EXPECT_EQ(pc::name_serial_line(1, setting), pc::LineNaming::refused) << setting;
        const std::string& console = machine.host().console_text();
        EXPECT_NE(console.find("the BBS's COM1 line " + setting + ": " + reason), std::string::npos)
            << console;
    }
    EXPECT_EQ(pc::name_serial_line(5, "fd:1"), pc::LineNaming::refused);
    EXPECT_EQ(pc::name_serial_line(0, "fd:1"), pc::LineNaming::refused);
    auto* com1 = host_line_of(pc::serial_uart(1)->line());
    ASSERT_NE(com1, nullptr) << "COM1 keeps its line";
    EXPECT_EQ(com1->label(), "/dev/ttyS0");

    settings.com_lines[0] = "/dev/null";
    pc::attach_serial_lines(settings);
    EXPECT_EQ(pc::name_serial_line(1, "fd:-1"), pc::LineNaming::machine_setting);
    com1 = host_line_of(pc::serial_uart(1)->line());
    ASSERT_NE(com1, nullptr);
    EXPECT_EQ(com1->label(), "/dev/null");
    pc::remove_serial_ports();
    for (const int fd : {random, pipe_ends[0], pipe_ends[1], datagram, listener}) close(fd);
}

TEST_F(LineSettings, StdioLinesAreSeen) {
    pc::HostSettings settings;
    EXPECT_FALSE(pc::serial_line_uses_stdio(settings)) << "the defaults are devices";
    const std::pair<const char*, bool> cases[] = {{"stdio", true}, {"fd:0", true},
                                                  {"fd:1", true},  {"fd:2", true},
                                                  {"fd:7", false}, {"/dev/ttyS1", false}};
    for (const auto& [setting, uses_stdio] : cases) {
        settings.com_lines[2] = setting;
        EXPECT_EQ(pc::serial_line_uses_stdio(settings), uses_stdio) << setting;
    }
}

}  // namespace
