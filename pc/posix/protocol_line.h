// The caller's side of every host line, between the door and the host line
// below: telnet (a "telnet:" line setting) and the caller's character set
// when the line speaks them, and the caller's keys as the door knows them:
// DEL (7Fh), which the Backspace key of today's terminals sends, arrives as
// a Backspace (8). The DOS side sees only the caller's data bytes in the
// door's character set; the host line sees only what goes on the wire. A
// plain line (no telnet, CP437) hands the door's bytes straight through.
//
// Bytes on their way out wait in a queue of fixed size until the host line
// takes them; the door's bytes are taken only while their encoded form fits,
// so a caller who does not read holds up the door as on a plain line, and
// nothing is lost or reordered. Input is read only as far as its answers to
// the caller fit in that queue too.
#pragma once

#include <memory>
#include <optional>

#include "pc/line.h"
#include "pc/posix/caller_charset.h"
#include "pc/posix/telnet_filter.h"
#include "pc/posix/wire_queue.h"

namespace pc {

class ProtocolLine final : public SerialLine {
  public:
    ProtocolLine(std::unique_ptr<SerialLine> host, bool telnet, CallerCharset charset);
    ~ProtocolLine() override;
    ProtocolLine(const ProtocolLine&) = delete;
    ProtocolLine& operator=(const ProtocolLine&) = delete;

    void activate() override;
    [[nodiscard]] size_t receive(std::span<uint8_t> out) override;
    [[nodiscard]] bool transmit(uint8_t byte) override;
    [[nodiscard]] size_t transmit_some(std::span<const uint8_t> bytes) override;
    void flush() override;
    void finish() override;
    void set_modem_control(bool dtr, bool rts) override;
    [[nodiscard]] ModemStatus modem_status() override { return host_->modem_status(); }
    void set_format(uint16_t divisor, uint8_t line_control) override {
        host_->set_format(divisor, line_control);
    }
    [[nodiscard]] int readable_fd() const override;
    [[nodiscard]] bool has_input() const override { return host_->has_input(); }
    [[nodiscard]] int64_t due_in_ms() const override { return host_->due_in_ms(); }

    // The host line below.
    [[nodiscard]] SerialLine& host_line() const { return *host_; }

  private:
    [[nodiscard]] bool plain() const { return !telnet_ && charset_ == CallerCharset::cp437; }
    // Door bytes the wire has room for now.
    [[nodiscard]] size_t sendable() const;
    // Hands the wire to the host line, as much as it takes.
    void hand_over();
    // Ends the batch: a held byte goes on the wire, the wire to the host line.
    void end_batch();

    std::unique_ptr<SerialLine> host_;
    CallerCharset charset_;
    WireQueue wire_;
    std::optional<TelnetFilter> telnet_;
    Utf8Decoder utf8_;
};

}  // namespace pc
