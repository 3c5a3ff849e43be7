#include "pc/posix/line_host.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pc/console_io.h"
#include "pc/machine.h"
#include "pc/posix/line_speed.h"

namespace pc {
namespace {

bool is_socket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
}

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

short poll_now(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, 0) > 0 ? p.revents : 0;
}

constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;

// How long the last bytes may take to leave before a hang-up and at exit.
constexpr uint64_t kFinishMs = 2000;

uint64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 +
           static_cast<uint64_t>(now.tv_nsec) / 1'000'000;
}

tcflag_t character_size(uint8_t line_control) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    return kSizes[line_control & 0x03];
}

// The rates termios has a constant for; others go through termios2.
struct StandardSpeed {
    uint32_t bits_per_second;
    speed_t code;
};
constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrParityEnable = 0x08;
constexpr uint8_t kLcrEvenParity = 0x10;

}  // namespace

std::unique_ptr<HostLine> HostLine::connection(int read_fd, int write_fd, std::string label) {
    std::unique_ptr<HostLine> line(new HostLine(Kind::connection, std::move(label)));
    line->read_fd_ = read_fd;
    line->write_fd_ = write_fd;
    line->read_is_socket_ = is_socket(read_fd);
    line->write_is_socket_ = is_socket(write_fd);
    line->write_blocks_ = !line->write_is_socket_ && (fcntl(write_fd, F_GETFL) & O_NONBLOCK) == 0;
    // A pipe whose reader has gone must end the call, not the process.
    if (!line->write_is_socket_) std::signal(SIGPIPE, SIG_IGN);
    if (isatty(read_fd)) line->make_raw(read_fd);
    line->opened_ = true;
    return line;
}

std::unique_ptr<HostLine> HostLine::device(std::string path, std::string setting) {
    std::unique_ptr<HostLine> line(new HostLine(Kind::device, std::move(path)));
    line->setting_ = setting.empty() ? line->label_ : std::move(setting);
    return line;
}

std::unique_ptr<HostLine> HostLine::tcp(std::string host, std::string port, std::string setting) {
    std::unique_ptr<HostLine> line(new HostLine(Kind::tcp, "tcp:" + host + ":" + port));
    line->host_ = std::move(host);
    line->port_ = std::move(port);
    line->setting_ = std::move(setting);
    return line;
}

std::unique_ptr<HostLine> HostLine::unusable(std::string setting, std::string reason) {
    std::unique_ptr<HostLine> line(new HostLine(Kind::unusable, setting));
    line->setting_ = std::move(setting);
    line->refusal_ = std::move(reason);
    return line;
}

HostLine::~HostLine() {
    finish();
    restore_terminal();
    if (kind_ != Kind::connection && read_fd_ >= 0 && !hung_up_) close(read_fd_);
}

void HostLine::activate() {
    if (kind_ == Kind::unusable) refuse(refusal_);
    if (kind_ == Kind::device && !opened_) open_device();
    if (kind_ == Kind::tcp && !opened_) connect_to_host();
}

void HostLine::refuse(const std::string& reason) const {
    const std::string message = setting_ + ": " + reason;
    con_printf("%s\n", message.c_str());
    note_end_reason(message);
    std::exit(1);
}

// Only a terminal device is a line here: a serial port or a pty.
void HostLine::open_device() {
    const int fd = open(label_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) refuse(std::strerror(errno));
    if (!isatty(fd)) {
        close(fd);
        refuse("not a serial device or pty");
    }
    read_fd_ = write_fd_ = fd;
    make_raw(fd);
    int bits = 0;
    modem_lines_ = ioctl(fd, TIOCMGET, &bits) == 0;
    opened_ = true;
}

namespace {

enum class Connect { made, failed, hang_up };

// Waits for a connect() under way on `fd` until `deadline_ms` (now_ms()),
// looking at the hang-up request every tick; `failure` says why one failed.
Connect finish_connect(int fd, uint64_t deadline_ms, std::string& failure) {
    constexpr uint64_t kTickMs = 55;
    for (;;) {
        if (hangup_requested()) return Connect::hang_up;
        const uint64_t now = now_ms();
        if (now >= deadline_ms) {
            failure = "no answer within " + std::to_string(HostLine::kConnectWaitMs / 1000) + " s";
            return Connect::failed;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(std::min(kTickMs, deadline_ms - now))) <= 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) return Connect::made;
        failure = std::strerror(error);
        return Connect::failed;
    }
}

}  // namespace

void HostLine::connect_to_host() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
    if (resolved != 0) {
        refuse(resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved));
    }
    // One bound for every address the name has, on the machine's clock.
    const uint64_t deadline_ms =
        now_ms() + kConnectWaitMs / std::max<uint32_t>(machine_config().host.clock_rate, 1);
    std::string failure;
    Connect outcome = Connect::failed;
    for (const addrinfo* address = found; address != nullptr && outcome == Connect::failed;
         address = address->ai_next) {
        const int fd =
            socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
            outcome = Connect::made;
        } else if (errno == EINPROGRESS) {
            outcome = finish_connect(fd, deadline_ms, failure);
        } else {
            failure = std::strerror(errno);
        }
        if (outcome == Connect::made) {
            take_socket(fd);
        } else {
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (outcome == Connect::failed) refuse(failure);
    if (outcome == Connect::hang_up) {
        // The BBS hung up first: a line without carrier, which the door's
        // next wait takes as the caller gone.
        opened_ = true;
        peer_gone_ = true;
    }
}

void HostLine::take_socket(int fd) {
    // What the door sends leaves in batches already: none waits for an answer.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    read_fd_ = write_fd_ = fd;
    read_is_socket_ = write_is_socket_ = true;
    opened_ = true;
}

void HostLine::make_raw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return;
    saved_terminal_ = settings;
    terminal_fd_ = fd;
    cfmakeraw(&settings);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &settings);
}

void HostLine::restore_terminal() {
    if (!saved_terminal_) return;
    termios settings = *saved_terminal_;
    if (kind_ == Kind::device) settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(terminal_fd_, TCSANOW, &settings);
    saved_terminal_.reset();
}

size_t HostLine::receive(std::span<uint8_t> out) {
    // The modem's side of RTS: while it is low, what the caller sends waits
    // in the kernel (a program whose receive buffer is full drops it).
    if (!connected() || out.empty() || !input_due_ || !rts_) return 0;
    // The host is asked again after the next batch or wait, unless it had
    // more than was asked for.
    input_due_ = false;
    if (read_is_socket_) {
        const ssize_t got = recv(read_fd_, out.data(), out.size(), MSG_DONTWAIT);
        if (got > 0) {
            input_due_ = static_cast<size_t>(got) == out.size();
            return static_cast<size_t>(got);
        }
        if (got < 0 && would_block(errno)) return 0;
        peer_gone_ = true;  // end of input, or the connection failed
        return 0;
    }
    const short events = poll_now(read_fd_, POLLIN);
    if ((events & POLLIN) == 0) {
        if ((events & kGone) != 0 && !modem_lines_) peer_gone_ = true;
        return 0;
    }
    const ssize_t got = read(read_fd_, out.data(), out.size());
    if (got > 0) {
        input_due_ = static_cast<size_t>(got) == out.size();
        return static_cast<size_t>(got);
    }
    if (got < 0 && would_block(errno)) return 0;
    // End of input (a pty whose master closed, a pipe whose writer closed),
    // or a device that failed. A serial port's carrier is its DCD line.
    if (!modem_lines_ || got < 0) peer_gone_ = true;
    return 0;
}

bool HostLine::transmit(uint8_t byte) {
    if (!opened_) return false;     // a line opened when programmed: the byte waits for it
    if (!connected()) return true;  // nothing is attached: the byte is lost
    if (pending_ == 0) {
        // A new batch: the caller's XOFF or hang-up since the last one counts.
        input_due_ = true;
        status_due_ = true;
    }
    if (pending_ == send_buffer_.size()) {
        flush();
        if (!connected()) return true;
        if (pending_ == send_buffer_.size()) return false;  // the other end is slow
    }
    send_buffer_[pending_++] = byte;
    return true;
}

size_t HostLine::transmit_some(std::span<const uint8_t> bytes) {
    size_t taken = 0;
    while (taken < bytes.size()) {
        if (!transmit(bytes[taken])) break;  // starts a batch or sends a full one
        ++taken;
        const size_t room = std::min(send_buffer_.size() - pending_, bytes.size() - taken);
        std::memcpy(send_buffer_.data() + pending_, bytes.data() + taken, room);
        pending_ += room;
        taken += room;
    }
    return taken;
}

void HostLine::flush() {
    input_due_ = true;
    status_due_ = true;
    send_pending();
}

void HostLine::send_pending() {
    if (pending_ == 0) return;
    if (!connected()) {
        pending_ = 0;
        return;
    }
    size_t size = pending_;
    ssize_t sent = 0;
    if (write_is_socket_) {
        sent = send(write_fd_, send_buffer_.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        if (write_blocks_) {
            // Handed over in blocking mode: once it polls writable, a pipe
            // takes PIPE_BUF bytes without blocking.
            const short events = poll_now(write_fd_, POLLOUT);
            if ((events & POLLOUT) == 0) {
                if ((events & kGone) != 0) peer_gone_ = true;
                if (peer_gone_) pending_ = 0;
                return;
            }
            size = std::min<size_t>(size, PIPE_BUF);
        }
        sent = write(write_fd_, send_buffer_.data(), size);
    }
    if (sent > 0) {
        pending_ -= static_cast<size_t>(sent);
        std::memmove(send_buffer_.data(), send_buffer_.data() + sent, pending_);
        return;
    }
    if (sent < 0 && would_block(errno)) return;
    peer_gone_ = true;  // the other end has gone: nobody takes the rest
    pending_ = 0;
}

void HostLine::finish() {
    flush();
    const uint64_t until = now_ms() + kFinishMs;
    // After the host's hang-up request nobody waits for the last bytes.
    while (pending_ > 0 && connected() && !hangup_requested()) {
        const uint64_t now = now_ms();
        if (now >= until) return;  // a caller who does not read: the rest is lost
        pollfd p{write_fd_, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(until - now)) < 0 && errno != EINTR) return;
        send_pending();
    }
}

void HostLine::set_modem_control(bool dtr, bool rts) {
    const bool dtr_dropped = dtr_ && !dtr;
    // What was sent goes out before the lines change; all of it before a hang-up.
    if (dtr_dropped) {
        finish();
    } else {
        flush();
    }
    dtr_ = dtr;
    rts_ = rts;
    if (!connected()) return;
    if (!modem_lines_) {
        if (dtr_dropped) hang_up();
        return;
    }
    int bits = 0;
    if (ioctl(read_fd_, TIOCMGET, &bits) != 0) return;
    bits = dtr ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
    bits = rts ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
    ioctl(read_fd_, TIOCMSET, &bits);
}

ModemStatus HostLine::modem_status() {
    if (status_due_ && connected()) {
        status_due_ = false;
        if (modem_lines_) {
            modem_lines_seen_ = read_modem_lines();
        } else {
            check_peer();
        }
    }
    if (modem_lines_ && connected()) return modem_lines_seen_;
    // A modem keeps CTS and DSR up when the call drops; only carrier goes.
    return ModemStatus{opened_, opened_, false, connected()};
}

ModemStatus HostLine::read_modem_lines() const {
    int bits = 0;
    if (ioctl(read_fd_, TIOCMGET, &bits) != 0) return {};
    return ModemStatus{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                       (bits & TIOCM_CAR) != 0};
}

void HostLine::check_peer() {
    if ((poll_now(read_fd_, POLLIN) & kGone) != 0) peer_gone_ = true;
    if (write_fd_ != read_fd_ && (poll_now(write_fd_, POLLOUT) & kGone) != 0) peer_gone_ = true;
}

void HostLine::set_format(uint16_t divisor, uint8_t line_control) {
    if (kind_ != Kind::device || !connected() || !isatty(read_fd_)) return;
    termios settings{};
    if (tcgetattr(read_fd_, &settings) != 0) return;
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
    settings.c_cflag |= character_size(line_control);
    if ((line_control & kLcrTwoStopBits) != 0) settings.c_cflag |= CSTOPB;
    if ((line_control & kLcrParityEnable) != 0) {
        settings.c_cflag |= PARENB;
        if ((line_control & kLcrEvenParity) == 0) settings.c_cflag |= PARODD;
    }
    // A divisor of 0 divides by 65536 on the chip.
    const uint32_t rate = kUartClockBitsPerSecond / (divisor == 0 ? 65536u : divisor);
    bool standard = false;
    for (const StandardSpeed& speed : kStandardSpeeds) {
        if (speed.bits_per_second == rate) {
            cfsetispeed(&settings, speed.code);
            cfsetospeed(&settings, speed.code);
            standard = true;
        }
    }
    tcsetattr(read_fd_, TCSANOW, &settings);
    if (!standard) (void)detail::set_terminal_speed(read_fd_, rate);
}

int HostLine::readable_fd() const {
    return connected() && rts_ ? read_fd_ : -1;
}

void HostLine::hang_up() {
    if (read_is_socket_) shutdown(read_fd_, SHUT_RDWR);
    if (write_is_socket_ && write_fd_ != read_fd_) shutdown(write_fd_, SHUT_RDWR);
    restore_terminal();
    release_descriptors();
    hung_up_ = true;
}

void HostLine::release_descriptors() {
    if (kind_ == Kind::device) {
        close(read_fd_);
        return;
    }
    // The process's standard descriptors stay valid, on /dev/null.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd : {read_fd_, write_fd_}) {
        if (fd <= STDERR_FILENO && null_fd >= 0) {
            dup2(null_fd, fd);
        } else if (fd > STDERR_FILENO) {
            close(fd);
        }
        if (write_fd_ == read_fd_) break;
    }
    if (null_fd >= 0) close(null_fd);
}

}  // namespace pc
