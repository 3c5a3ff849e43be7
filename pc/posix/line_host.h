// Serial lines of the host: a serial device or pty behind a UART, or a
// connection the BBS handed over (standard input/output, or a descriptor).
//
// - A device with modem lines (a real serial port): the divisor and line
//   control set the termios speed and character format, DTR and RTS drive
//   the modem lines, DCD, CTS, DSR and RI are read from them.
// - A device without modem lines (a pty) and a connection: CTS and DSR while
//   the line is open, as a modem keeps them through the end of a call;
//   carrier while the other end is open; end of input counts as lost
//   carrier; dropping DTR hangs up by closing our end (shutting down a
//   socket, so that the peer sees it even while the BBS still holds the
//   socket).
// Descriptors are used without blocking; closing a port never hangs up.
//
// What the program sends waits in the line's buffer and leaves in one system
// call when the buffer fills, at flush() (the machine's waits and pauses),
// before DTR or RTS change, and all of it, within a bounded time, before a
// hang-up and at finish(). Input, carrier and the modem lines are asked of
// the host once after each of those, not at every byte: a program that only
// sends sees the caller's XOFF or hang-up at the end of a batch.
#pragma once

#include <termios.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "pc/line.h"

namespace pc {

class HostLine final : public SerialLine {
  public:
    // What is sent goes to the host in batches of up to this many bytes: two
    // of the FOSSIL's buffers, so that a screen costs few system calls and
    // few wake-ups of the caller's side.
    static constexpr size_t kBatchBytes = 8192;

    // A connection the process holds already: reads from read_fd, writes to
    // write_fd (the same descriptor for a socket). Standard descriptors
    // (0-2) are never closed: a hang-up puts /dev/null in their place.
    [[nodiscard]] static std::unique_ptr<HostLine> connection(int read_fd, int write_fd,
                                                              std::string label);
    // A serial device or pty, opened when the program first programs the port.
    // `setting` names it in a report ("DOORWARD_COM1=/dev/ttyS0"; default the
    // path): one that cannot be opened or is not a terminal device ends the
    // run there with exit code 1, before anything is sent.
    [[nodiscard]] static std::unique_ptr<HostLine> device(std::string path,
                                                          std::string setting = {});
    // A TCP connection to a port the host listens on (tcp:HOST:PORT), made
    // when the program first programs the port: HOST is a name or address,
    // PORT a number. The wait for the host to answer is bounded
    // (kConnectWaitMs) and hears the hang-up request, which leaves the line
    // without carrier. An address that cannot be resolved, refuses or does
    // not answer ends the run there with "<setting>: <reason>" and exit
    // code 1, before anything is sent.
    [[nodiscard]] static std::unique_ptr<HostLine> tcp(std::string host, std::string port,
                                                       std::string setting);
    static constexpr uint64_t kConnectWaitMs = 10'000;
    // A setting that names no usable line: the run ends with "<setting>:
    // <reason>" and exit code 1 when the program first programs the port.
    [[nodiscard]] static std::unique_ptr<HostLine> unusable(std::string setting,
                                                            std::string reason);

    ~HostLine() override;
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    void activate() override;
    [[nodiscard]] size_t receive(std::span<uint8_t> out) override;
    [[nodiscard]] bool transmit(uint8_t byte) override;
    [[nodiscard]] size_t transmit_some(std::span<const uint8_t> bytes) override;
    void flush() override;
    void finish() override;
    void set_modem_control(bool dtr, bool rts) override;
    [[nodiscard]] ModemStatus modem_status() override;
    void set_format(uint16_t divisor, uint8_t line_control) override;
    [[nodiscard]] int readable_fd() const override;
    [[nodiscard]] bool has_input() const override { return false; }  // the kernel holds it

    // Open, and neither hung up by us nor left by the other end.
    [[nodiscard]] bool connected() const { return opened_ && !hung_up_ && !peer_gone_; }
    [[nodiscard]] bool has_modem_lines() const { return modem_lines_; }
    [[nodiscard]] const std::string& label() const { return label_; }

  private:
    enum class Kind { connection, device, tcp, unusable };
    HostLine(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}

    void open_device();
    // Connects to the host's port; see tcp().
    void connect_to_host();
    // Takes `fd`, a connected socket, as the line.
    void take_socket(int fd);
    // The setting cannot serve: says so on the console and ends the run.
    [[noreturn]] void refuse(const std::string& reason) const;
    // Raw, 8 bits, no flow control, local line, no hang-up on close.
    void make_raw(int fd);
    // Puts the terminal's settings back (a device keeps HUPCL off, so that
    // leaving the program never drops the caller).
    void restore_terminal();
    // Our end hangs up: the other end sees the connection close.
    void hang_up();
    void release_descriptors();
    // A descriptor reported the other end gone.
    void check_peer();
    // The modem lines as the host reports them now.
    [[nodiscard]] ModemStatus read_modem_lines() const;
    // What one system call takes of the buffer, without blocking.
    void send_pending();

    Kind kind_;
    std::string label_;
    std::string setting_;  // the label in reports
    std::string refusal_;  // why an unusable line cannot serve
    std::string host_;     // of a tcp line: the name or address, and the port
    std::string port_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    bool read_is_socket_ = false;
    bool write_is_socket_ = false;
    bool opened_ = false;
    bool modem_lines_ = false;
    bool hung_up_ = false;
    bool peer_gone_ = false;
    bool write_blocks_ = false;  // a descriptor handed over in blocking mode
    bool dtr_ = false;
    bool rts_ = true;  // nothing holds the caller back until the program drives RTS
    std::array<uint8_t, kBatchBytes> send_buffer_{};
    size_t pending_ = 0;              // bytes waiting at the start of send_buffer_
    bool input_due_ = true;           // receive() asks the host again
    bool status_due_ = true;          // modem_status() asks the host again
    ModemStatus modem_lines_seen_{};  // of a device with modem lines, when last asked
    std::optional<termios> saved_terminal_;
    int terminal_fd_ = -1;
};

}  // namespace pc
