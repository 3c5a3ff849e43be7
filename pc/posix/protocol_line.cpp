#include "pc/posix/protocol_line.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace pc {
namespace {

// The most door bytes encoded at a time.
constexpr size_t kChunk = 1024;

constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kBackspace = 0x08;

}  // namespace

ProtocolLine::ProtocolLine(std::unique_ptr<SerialLine> host, bool telnet, CallerCharset charset)
    : host_(std::move(host)), charset_(charset) {
    if (telnet) telnet_.emplace(wire_);  // the offers wait on the wire
}

ProtocolLine::~ProtocolLine() {
    if (!plain()) finish();  // a plain line holds nothing: the host line finishes itself
}

void ProtocolLine::activate() {
    host_->activate();
    hand_over();
}

size_t ProtocolLine::receive(std::span<uint8_t> out) {
    hand_over();
    // The answers to what is read never outgrow it: read only what they fit.
    const size_t wanted =
        telnet_ ? std::min(out.size(), TelnetFilter::receivable(wire_.room())) : out.size();
    if (wanted == 0) return 0;
    size_t count = host_->receive(out.first(wanted));
    if (telnet_) count = telnet_->receive(out.first(count), out);
    // The Backspace key of today's terminals sends DEL.
    std::replace(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count), kDel, kBackspace);
    if (charset_ == CallerCharset::utf8) count = utf8_.decode(out.first(count), out);
    hand_over();
    return count;
}

bool ProtocolLine::transmit(uint8_t byte) {
    return transmit_some(std::span(&byte, 1)) == 1;
}

size_t ProtocolLine::sendable() const {
    size_t room = wire_.room();
    if (telnet_) room = TelnetFilter::sendable(room);
    if (charset_ == CallerCharset::utf8) room = utf8_sendable(room);
    return std::min(room, kChunk);
}

size_t ProtocolLine::transmit_some(std::span<const uint8_t> bytes) {
    if (plain()) return host_->transmit_some(bytes);
    size_t taken = 0;
    while (taken < bytes.size()) {
        hand_over();
        const size_t n = std::min(sendable(), bytes.size() - taken);
        if (n == 0) break;  // the host line takes no more now
        const std::span<const uint8_t> chunk = bytes.subspan(taken, n);
        if (!telnet_) {
            encode_utf8(chunk, wire_);
        } else if (charset_ == CallerCharset::utf8) {
            WireQueue text;
            encode_utf8(chunk, text);
            telnet_->send(text.bytes());
        } else {
            telnet_->send(chunk);
        }
        taken += n;
    }
    hand_over();
    return taken;
}

void ProtocolLine::hand_over() {
    if (wire_.empty()) return;
    wire_.consume(host_->transmit_some(wire_.bytes()));
}

void ProtocolLine::end_batch() {
    if (telnet_) telnet_->end_batch();
    hand_over();
}

void ProtocolLine::flush() {
    end_batch();
    host_->flush();
    hand_over();
}

void ProtocolLine::finish() {
    end_batch();
    host_->finish();
    // What did not fit in the host line's buffer goes after it.
    while (!wire_.empty()) {
        const size_t before = wire_.bytes().size();
        hand_over();
        host_->finish();
        if (wire_.bytes().size() == before) return;  // the caller does not read
    }
}

void ProtocolLine::set_modem_control(bool dtr, bool rts) {
    // What was sent goes before the lines change; all of it before a hang-up.
    // A plain line holds nothing: the host line sends what it holds itself.
    if (dtr && !plain()) {
        end_batch();
    } else if (!plain()) {
        finish();
    }
    host_->set_modem_control(dtr, rts);
}

int ProtocolLine::readable_fd() const {
    // A full wire reads nothing until the caller takes its answers.
    return telnet_ && TelnetFilter::receivable(wire_.room()) == 0 ? -1 : host_->readable_fd();
}

}  // namespace pc
