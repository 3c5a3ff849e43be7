/*
 * Sits between the raw bytes of a telnet connection and the door's data. Inbound bytes go through
 * a small state machine that drops subnegotiations and passes the rest to libtelnet, whose
 * callbacks run inside that call and fill the key buffer or queue answers on the wire. Outbound
 * bytes skip libtelnet and are escaped straight onto the same wire queue, so answers and screen
 * data share its room. Both directions keep state between calls, a half-read command or a held CR,
 * so a batch must be closed with end_batch() for a final CR to go out.
 */
#include "pc/posix/telnet_filter.h"

// libtelnet.h uses size_t without including its header.
#include <cstddef>
//
#include <libtelnet.h>

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

constexpr uint8_t kIac = TELNET_IAC;
constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kBackspace = 0x08;

// What the door does: echo and suppress go-ahead itself; binary both ways
// when the client asks. libtelnet refuses every other option.
constexpr telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// These four are followed by an option byte, so the parser must wait for one more byte after them.
bool is_negotiation(uint8_t command) {
    return command == TELNET_WILL || command == TELNET_WONT || command == TELNET_DO ||
           command == TELNET_DONT;
}

// The index of the first `byte` at or after `from`, or the size.
size_t find_from(std::span<const uint8_t> bytes, size_t from, uint8_t byte) {
    // `from` may equal the size, which searches nothing and returns the size; a larger one would
    // wrap the length.
    const void* found = std::memchr(bytes.data() + from, byte, bytes.size() - from);
    return found != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes.data())
                            : bytes.size();
}

}  // namespace

TelnetFilter::TelnetFilter(WireQueue& wire) : wire_(wire) {
    telnet_ = telnet_init(kOptions, &TelnetFilter::on_event, 0, this);
    // These calls reach handle() at once through the callback, so `wire_` must already be bound
    // and able to take the offers.
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}

TelnetFilter::~TelnetFilter() {
    telnet_free(telnet_);
}

void TelnetFilter::on_event(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetFilter*>(self)->handle(*event);
}

void TelnetFilter::handle(const telnet_event_t& event) {
    switch (event.type) {
        case TELNET_EV_DATA:
            for (size_t i = 0; i < event.data.size && key_count_ < keys_.size(); ++i) {
                keys_[key_count_++] = static_cast<uint8_t>(event.data.buffer[i]);
            }
            break;
        case TELNET_EV_SEND:
            wire_.append(
                std::span(reinterpret_cast<const uint8_t*>(event.data.buffer), event.data.size));
            break;
        case TELNET_EV_IAC:
            // Erase takes two bytes in and gives one key out, so the keys never outgrow the input.
            if (event.iac.cmd == TELNET_EC && key_count_ < keys_.size()) {
                keys_[key_count_++] = kBackspace;
            }
            break;
        case TELNET_EV_DO:
        case TELNET_EV_DONT:
            // DO lets this side send binary, which stops the CR padding in send(); DONT brings it
            // back.
            if (event.neg.telopt == TELNET_TELOPT_BINARY) binary_out_ = event.type == TELNET_EV_DO;
            break;
        default:  // the other options' state, warnings: nothing for the door
            break;
    }
}

size_t TelnetFilter::receive(std::span<const uint8_t> in, std::span<uint8_t> keys) {
    // ProtocolLine passes one buffer as both `in` and `keys`. That works because a key is written
    // no further along than the input already read.
    keys_ = keys;
    key_count_ = 0;
    parse(in);
    // The span is valid only during this call; left empty, it makes handle() store nothing outside
    // receive().
    keys_ = {};
    return key_count_;
}

void TelnetFilter::parse(std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t byte = bytes[i];
        switch (guard_) {
            case Guard::data: {
                const size_t run_end = find_from(bytes, i, kIac);
                telnet_recv(telnet_, reinterpret_cast<const char*>(bytes.data() + i), run_end - i);
                i = run_end;
                if (i < bytes.size()) {
                    // The FFh is held back from libtelnet until the next byte shows whether a
                    // subnegotiation starts.
                    guard_ = Guard::iac;
                    ++i;
                }
                // `i` is already past the FFh; the shared increment below would skip the command
                // byte.
                continue;
            }
            case Guard::iac:
                take_command(byte);
                break;
            case Guard::option: {
                const char option = static_cast<char>(byte);
                // Even FFh is an option number here, not the start of a command.
                telnet_recv(telnet_, &option, 1);
                guard_ = Guard::data;
                break;
            }
            case Guard::subnegotiation:
                if (byte == kIac) guard_ = Guard::subnegotiation_iac;
                break;
            case Guard::subnegotiation_iac:
                if (byte == TELNET_SE) {
                    guard_ = Guard::data;
                } else if (byte == kIac) {
                    guard_ = Guard::subnegotiation;  // a doubled FFh inside it
                } else {
                    take_command(byte);  // a command ends an unfinished one
                }
                break;
        }
        ++i;
    }
}

void TelnetFilter::take_command(uint8_t command) {
    if (command == TELNET_SB) {
        guard_ = Guard::subnegotiation;
        return;
    }
    // The withheld FFh is put back before its command; FFh FFh thus reaches handle() as one data
    // byte FFh.
    const char sequence[2] = {static_cast<char>(kIac), static_cast<char>(command)};
    telnet_recv(telnet_, sequence, sizeof sequence);
    guard_ = is_negotiation(command) ? Guard::option : Guard::data;
}

void TelnetFilter::send(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    // The held CR takes up to two bytes besides the doubled input, which sendable() reserves: room
    // 10 allows 4 bytes, at worst 2 + 8.
    if (held_cr_) {
        held_cr_ = false;
        emit_cr(bytes[0] == kLf);
    }
    // Runs between the bytes the protocol changes go out as they are; the
    // next FFh and CR are looked up with memchr, each once.
    size_t next_iac = find_from(bytes, 0, kIac);
    // In binary mode the size stands for "no CR", so CRs pass within the runs. Otherwise 41h FFh
    // 0Dh 0Ah goes out as 41h FFh FFh 0Dh 0Ah.
    size_t next_cr = binary_out_ ? bytes.size() : find_from(bytes, 0, kCr);
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t run_end = std::min(next_iac, next_cr);
        wire_.append(bytes.subspan(i, run_end - i));
        i = run_end;
        if (i == bytes.size()) break;
        ++i;
        if (run_end == next_iac) {
            wire_.append(kIac);
            wire_.append(kIac);
            next_iac = find_from(bytes, i, kIac);
        } else if (i == bytes.size()) {
            // Nothing follows yet to tell CR LF from a bare CR; the next send() or end_batch()
            // settles it.
            held_cr_ = true;
        } else {
            emit_cr(bytes[i] == kLf);
            next_cr = find_from(bytes, i, kCr);
        }
    }
}

void TelnetFilter::end_batch() {
    if (!held_cr_) return;
    held_cr_ = false;
    emit_cr(false);
}

void TelnetFilter::emit_cr(bool lf_follows) {
    wire_.append(kCr);
    if (!lf_follows) wire_.append(0);
}

}  // namespace pc
