// The serial driver on the host machine, over real lines: a pty behind the
// UART, a socket served by the FOSSIL driver, and a pty that socat bridges
// to the caller's socket. The clock is real; every wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/modem.h"
#include "console/serial.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/posix/host_machine.h"
#include "pc/testing/caller_end.h"
#include "pc/testing/event_wait.h"

namespace {

using pc::testing::caller_reads;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

std::string every_byte() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    return s;
}

// What the door receives of `s`: XON and XOFF are the caller's flow control
// and never reach it, and DEL (the Backspace key of today's terminals)
// arrives as a Backspace on every line.
std::string as_the_door_receives(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == static_cast<char>(kXon) || c == static_cast<char>(kXoff)) continue;
        out.push_back(c == '\x7F' ? '\b' : c);
    }
    return out;
}

void caller_writes(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the door receives until one second passes without a byte.
std::string door_receives() {
    std::string got;
    for (int c = com_wait_char(1); c != -1; c = com_wait_char(1))
        got.push_back(static_cast<char>(c));
    return got;
}

// True once carrier has gone.
bool carrier_goes() {
    const auto deadline = Clock::now() + pc::testing::kEventWaitLimit;
    while (Clock::now() < deadline) {
        if (!com_carrier()) return true;
        pc::idle_wait();
    }
    return false;
}

class HostLineDriverTest : public ::testing::Test {
  protected:
    HostLineDriverTest() {
        std::signal(SIGPIPE, SIG_IGN);  // a line that failed shows as a failed write
        console_reset();
        com_line = &line_settings_;
    }
    ~HostLineDriverTest() override {
        com_close();
        pc::remove_serial_ports();
        com_line = saved_line_;
    }

    // Boots the host machine with the setting for COM`port`, then starts the
    // line as the door does.
    void start_door(int port, const std::string& setting) {
        pc::MachineConfig config;
        config.host.com_lines[port - 1] = setting;
        pc::boot_host_machine(config, pc::HostConsole::none);
        com_line->com_port = static_cast<uint16_t>(port);
        com_line->baud = 38400;
        (void)com_detect_fossil();
        com_open(port);
        com_set_params(com_line->baud, 8, 0, 1);
        ASSERT_EQ(com_state.port_open, 1);
    }

    // A pty whose master is the caller's end.
    static int open_pty_master(std::string& slave_path) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
        slave_path = ptsname(master);
        return master;
    }

    ComLine line_settings_;
    ComLine* saved_line_ = com_line;
};

TEST_F(HostLineDriverTest, PtyBehindTheUartCarriesEveryByte) {
    std::string slave;
    const int caller = open_pty_master(slave);
    ASSERT_GE(caller, 0);
    start_door(1, slave);
    EXPECT_EQ(com_line->fossil, 0);

    for (unsigned char c : every_byte()) com_putc(c);
    pc::idle_wait();  // the door waits: what it sent goes out
    EXPECT_EQ(caller_reads(caller, 256), every_byte());

    caller_writes(caller, every_byte());
    caller_writes(caller, std::string(1, static_cast<char>(kXon)));
    EXPECT_EQ(door_receives(), as_the_door_receives(every_byte()));

    close(caller);
    EXPECT_TRUE(carrier_goes());
}

TEST_F(HostLineDriverTest, SocketServedByTheFossilCarriesEveryByte) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    start_door(2, "fd:" + std::to_string(fds[0]));
    EXPECT_EQ(com_line->fossil, 1);

    for (unsigned char c : every_byte()) com_putc(c);
    pc::idle_wait();
    EXPECT_EQ(caller_reads(fds[1], 256), every_byte());

    caller_writes(fds[1], every_byte());
    caller_writes(fds[1], std::string(1, static_cast<char>(kXon)));
    EXPECT_EQ(door_receives(), as_the_door_receives(every_byte()));

    close(fds[1]);
    EXPECT_TRUE(carrier_goes());
    close(fds[0]);
}

TEST_F(HostLineDriverTest, HangupIsSeenByTheCallerOnAPty) {
    std::string slave;
    const int caller = open_pty_master(slave);
    ASSERT_GE(caller, 0);
    start_door(1, slave);
    com_hangup();
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_EQ(caller_reads(caller, 1), "EIO");
    close(caller);
}

TEST_F(HostLineDriverTest, HangupIsSeenByTheCallerOnASocketTheBbsStillHolds) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int bbs_copy = dup(fds[0]);
    start_door(2, "fd:" + std::to_string(fds[0]));
    com_putc('!');
    com_hangup();
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_EQ(caller_reads(fds[1], 2), "!EOF");
    close(bbs_copy);
    close(fds[1]);
}

TEST_F(HostLineDriverTest, WaitingDoorWakesWhenTheCallerTypes) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    start_door(2, "fd:" + std::to_string(fds[0]));
    std::thread caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        caller_writes(fds[1], "y");
    });
    EXPECT_EQ(com_wait_char(30), 'y');
    caller.join();
    close(fds[0]);
    close(fds[1]);
}

// ---------------------------------------------------------------- screens in batches

// A screen larger than every buffer on the way: each byte value but NUL (the
// end of com_puts' string), in order.
std::string big_screen(size_t bytes) {
    std::string screen;
    while (screen.size() < bytes) screen.push_back(static_cast<char>(1 + screen.size() % 255));
    return screen;
}

// Equal, or where they first differ (the bytes are too many to print).
::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << got.size() << " bytes instead of " << expected.size() << ", first difference at "
           << (differ.first - got.begin());
}

enum class CallerLine { pty, socket };

// The caller on a pty behind the UART (COM1) or on a socket served by the
// FOSSIL (COM2); what the door sends leaves in batches either way.
class CallerScreenTest : public HostLineDriverTest,
                         public ::testing::WithParamInterface<CallerLine> {
  protected:
    void SetUp() override {
        if (GetParam() == CallerLine::pty) {
            std::string slave;
            caller_ = open_pty_master(slave);
            ASSERT_GE(caller_, 0);
            start_door(1, slave);
        } else {
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            door_end_ = fds[0];
            caller_ = fds[1];
            start_door(2, "fd:" + std::to_string(door_end_));
        }
    }
    void TearDown() override {
        if (caller_ >= 0) close(caller_);
        if (door_end_ >= 0) close(door_end_);
    }
    void caller_hangs_up() {
        close(caller_);
        caller_ = -1;
    }

    int caller_ = -1;
    int door_end_ = -1;  // the socket's door end, which the BBS holds
};

// Reads in the background while the door sends: up to `count` bytes, after
// waiting `start_after` first (a caller who does not read for a while).
class BackgroundReader {
  public:
    BackgroundReader(int fd, size_t count, std::chrono::milliseconds start_after = {})
        : thread_([this, fd, count, start_after] {
              std::this_thread::sleep_for(start_after);
              got_ = caller_reads(fd, count);
          }) {}
    ~BackgroundReader() {
        if (thread_.joinable()) thread_.join();
    }
    BackgroundReader(const BackgroundReader&) = delete;
    BackgroundReader& operator=(const BackgroundReader&) = delete;
    const std::string& result() {
        thread_.join();
        return got_;
    }

  private:
    std::string got_;
    std::thread thread_;
};

TEST_P(CallerScreenTest, ScreenArrivesWholeAndInOrder) {
    const std::string screen = big_screen(20 * 1024);
    BackgroundReader caller(caller_, screen.size());
    com_puts(screen.c_str());
    pc::idle_wait();
    EXPECT_TRUE(same_bytes(caller.result(), screen));
}

// A caller who reads nothing for a second: the door waits for the line
// (within the budget) and loses nothing.
TEST_P(CallerScreenTest, CallerWhoDoesNotReadForAWhileGetsEveryByte) {
    if (door_end_ >= 0) {
        const int small = 32 * 1024;  // the socket fills sooner than by default
        ASSERT_EQ(setsockopt(door_end_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    }
    const std::string screen = big_screen(128 * 1024);
    BackgroundReader caller(caller_, screen.size(), std::chrono::seconds(1));
    com_puts(screen.c_str());
    pc::idle_wait();
    EXPECT_TRUE(same_bytes(caller.result(), screen));
    EXPECT_EQ(com_carrier(), 1);
}

TEST_P(CallerScreenTest, DoorThatHangsUpInTheMiddleOfAScreenSendsEverythingBefore) {
    const std::string half = big_screen(10 * 1024);
    BackgroundReader caller(caller_, half.size() + 1);
    com_puts(half.c_str());
    com_hangup();
    EXPECT_EQ(com_carrier(), 0);
    const std::string got = caller.result();
    EXPECT_TRUE(same_bytes(got.substr(0, half.size()), half));
    EXPECT_TRUE(got.substr(half.size()) == "EOF" || got.substr(half.size()) == "EIO")
        << got.substr(half.size());
}

// The caller leaves after 5000 bytes: the rest of the screen is dropped at
// once (not after a time-out per byte), and carrier is gone at the door's
// next wait.
TEST_P(CallerScreenTest, CallerWhoHangsUpInTheMiddleOfAScreenFreesTheDoor) {
    const std::string screen = big_screen(64 * 1024);
    std::thread caller([&] {
        (void)caller_reads(caller_, 5000);
        caller_hangs_up();
    });
    const auto start = Clock::now();
    com_puts(screen.c_str());
    caller.join();
    pc::idle_wait();
    com_puts(screen.c_str());
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// An XOFF from the caller holds the screen until XON; then all of it comes.
TEST_P(CallerScreenTest, XoffHoldsTheScreenUntilXon) {
    const std::string screen = big_screen(20 * 1024);
    const pc::testing::HeldScreen held =
        pc::testing::hold_with_xoff(caller_, screen.size(), [&] { com_puts(screen.c_str()); });
    EXPECT_TRUE(held.quiet_while_held) << "bytes came before XON";
    EXPECT_TRUE(same_bytes(held.after_xon, screen));
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerScreenTest,
                         ::testing::Values(CallerLine::pty, CallerLine::socket),
                         [](const auto& param) {
                             return std::string(param.param == CallerLine::pty ? "Pty" : "Socket");
                         });

// ---------------------------------------------------------------- with socat

// socat, a terminal program none of us wrote, bridges the door's line to the
// caller's socket, as a BBS's telnet bridge would: through a pty it makes
// (the UART's line), or through a Unix socket it listens on (a connection
// handed to the FOSSIL).
class SocatBridgeTest : public HostLineDriverTest {
  protected:
    void SetUp() override {
        if (!socat_installed()) GTEST_SKIP() << "socat is not installed";
        dir_ = std::filesystem::temp_directory_path() /
               ("doorward-socat-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }

    void TearDown() override {
        if (caller_ >= 0) close(caller_);
        if (door_socket_ >= 0) close(door_socket_);
        if (socat_ > 0) {
            if (!socat_exits()) kill(socat_, SIGKILL);
            (void)waitpid(socat_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Runs socat between `door_side` and the caller's socket, and waits for
    // `path` (the pty's link or the listening socket) to appear.
    void start_socat(const std::string& door_side, const std::filesystem::path& path) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        caller_ = fds[1];
        socat_ = fork();
        ASSERT_GE(socat_, 0);
        if (socat_ == 0) {
            // socat's end becomes descriptor 3, open across exec.
            if (fds[0] == 3) {
                fcntl(3, F_SETFD, 0);
            } else {
                dup2(fds[0], 3);
            }
            execlp("socat", "socat", door_side.c_str(), "FD:3", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        const auto deadline = Clock::now() + pc::testing::kEventWaitLimit;
        while (!std::filesystem::exists(path) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << "socat did not start";
    }

    // socat makes a pty; the door's COM1 is its link.
    void door_on_socat_pty() {
        const std::filesystem::path link = dir_ / "ttyCaller";
        start_socat("PTY,link=" + link.string() + ",rawer", link);
        start_door(1, link.string());
    }

    // socat listens on a Unix socket; the door's COM2 is a connection to it.
    void door_on_socat_socket() {
        const std::filesystem::path path = dir_ / "door.sock";
        start_socat("UNIX-LISTEN:" + path.string(), path);
        door_socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // The socket's name is there from socat's bind, a moment before it
        // listens: a refused connection is tried again.
        const auto give_up = Clock::now() + pc::testing::kEventWaitLimit;
        int connected = -1;
        while ((connected = connect(door_socket_, reinterpret_cast<const sockaddr*>(&address),
                                    sizeof address)) != 0 &&
               errno == ECONNREFUSED && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(connected, 0) << std::strerror(errno);
        start_door(2, "fd:" + std::to_string(door_socket_));
    }

    void bytes_pass_both_ways() {
        const std::string typed("hello\0\xFF\r", 8);
        caller_writes(caller_, typed);
        EXPECT_EQ(door_receives(), typed);
        com_puts("\x1b[0;1;37;44mWelcome\n\r");
        com_putc(0);
        com_putc(0xFE);
        pc::idle_wait();
        const std::string sent("\x1b[0;1;37;44mWelcome\n\r\0\xFE", 23);
        EXPECT_EQ(caller_reads(caller_, sent.size()), sent);
    }

    // True when socat ended by itself.
    bool socat_exits() {
        const auto deadline = Clock::now() + pc::testing::kEventWaitLimit;
        while (Clock::now() < deadline) {
            if (waitpid(socat_, nullptr, WNOHANG) == socat_) {
                socat_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static bool socat_installed() {
        const char* path = std::getenv("PATH");
        const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
        size_t start = 0;
        for (;;) {
            const size_t end = dirs.find(':', start);
            const std::string dir =
                dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (access((dir + "/socat").c_str(), X_OK) == 0) return true;
            if (end == std::string::npos) return false;
            start = end + 1;
        }
    }

    std::filesystem::path dir_;
    int caller_ = -1;
    int door_socket_ = -1;
    pid_t socat_ = -1;
};

TEST_F(SocatBridgeTest, PtyCarriesBytesBothWays) {
    ASSERT_NO_FATAL_FAILURE(door_on_socat_pty());
    bytes_pass_both_ways();
    // socat holds the pty's slave side open itself, so the door's hang-up
    // (closing its end) cannot reach it; a bridge that does not hold the
    // slave sees it, as the pty tests above show.
}

TEST_F(SocatBridgeTest, CallerWhoLeavesThePtyTakesTheCarrier) {
    ASSERT_NO_FATAL_FAILURE(door_on_socat_pty());
    EXPECT_EQ(com_carrier(), 1);
    close(caller_);
    caller_ = -1;
    EXPECT_TRUE(socat_exits());
    EXPECT_TRUE(carrier_goes());
}

TEST_F(SocatBridgeTest, SocketCarriesBytesAndTheHangupReachesTheCaller) {
    ASSERT_NO_FATAL_FAILURE(door_on_socat_socket());
    EXPECT_EQ(com_line->fossil, 1);
    bytes_pass_both_ways();
    com_hangup();
    EXPECT_EQ(com_carrier(), 0);
    EXPECT_EQ(caller_reads(caller_, 1), "EOF") << "socat saw the hang-up and closed the call";
    EXPECT_TRUE(socat_exits());
}

TEST_F(SocatBridgeTest, CallerWhoLeavesTheSocketTakesTheCarrier) {
    ASSERT_NO_FATAL_FAILURE(door_on_socat_socket());
    close(caller_);
    caller_ = -1;
    EXPECT_TRUE(socat_exits());
    EXPECT_TRUE(carrier_goes());
}

}  // namespace
