// The telnet protocol (RFC 854/855) between the door and a caller whose line
// is a raw telnet connection: libtelnet reads what the caller sends (commands
// out, data bytes kept) and negotiates; the door's bytes are escaped here, a
// run at a time with memchr, faster than libtelnet's byte loop.
//
// - At the start the door offers WILL ECHO and WILL SGA and asks DO SGA, so a
//   client goes to character mode and the door's echo is the only one;
//   BINARY is accepted both ways. Options are negotiated by RFC 1143 (no
//   loops); any other option is refused.
// - Subnegotiations (IAC SB ... IAC SE) are skipped whole, never buffered, so
//   none can grow memory or turn on one of libtelnet's stream features
//   (compression); NOP, AYT, GA and the other commands are dropped.
// - IAC IAC is the data byte FFh, IAC EC (erase character) a Backspace (8).
// - What the door sends has FFh doubled and, outside binary mode, a CR not
//   followed by LF becomes CR NUL. A CR at the end of a batch waits for the
//   next byte or the end of the batch to decide.
// Sequences split across reads or writes are held in the state, never lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/posix/wire_queue.h"

struct telnet_t;
union telnet_event_t;

namespace pc {

class TelnetFilter {
  public:
    // The offers go to `wire`.
    explicit TelnetFilter(WireQueue& wire);
    ~TelnetFilter();
    TelnetFilter(const TelnetFilter&) = delete;
    TelnetFilter& operator=(const TelnetFilter&) = delete;

    // Bytes from the caller that `receive` takes with the room the wire has:
    // an answer is never longer than its command, whose first two bytes may
    // have come in the read before.
    [[nodiscard]] static size_t receivable(size_t wire_room) {
        return wire_room > kHeldCommandBytes ? wire_room - kHeldCommandBytes : 0;
    }
    // What the caller sent: its data bytes go to `keys` (which has room for
    // at least `in.size()`), their count is returned; the answers to the
    // caller's commands go to the wire. `in.size()` must not be more than
    // receivable(wire.room()).
    size_t receive(std::span<const uint8_t> in, std::span<uint8_t> keys);

    // Bytes from the door that `send` takes for the wire with the room it has.
    [[nodiscard]] static size_t sendable(size_t wire_room) {
        return wire_room > kHeldCrBytes ? (wire_room - kHeldCrBytes) / 2 : 0;
    }
    // Encodes the door's bytes onto the wire; `bytes.size()` must not be more
    // than sendable(wire.room()).
    void send(std::span<const uint8_t> bytes);
    // The batch ends: a CR still waiting for its next byte goes out as CR NUL.
    void end_batch();

    [[nodiscard]] bool sends_binary() const { return binary_out_; }

  private:
    static constexpr size_t kHeldCrBytes = 2;
    static constexpr size_t kHeldCommandBytes = 2;
    // Where the caller's stream is, as far as subnegotiations go.
    enum class Guard { data, iac, option, subnegotiation, subnegotiation_iac };

    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);
    // Passes `bytes` to libtelnet, skipping subnegotiations.
    void parse(std::span<const uint8_t> bytes);
    // IAC and `command`, outside a subnegotiation.
    void take_command(uint8_t command);
    void emit_cr(bool lf_follows);

    WireQueue& wire_;
    telnet_t* telnet_ = nullptr;
    Guard guard_ = Guard::data;
    bool binary_out_ = false;
    bool held_cr_ = false;
    std::span<uint8_t> keys_;  // where receive() puts data bytes now
    size_t key_count_ = 0;
};

}  // namespace pc
