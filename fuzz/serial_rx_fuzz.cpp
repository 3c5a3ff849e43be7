// Fuzzes the receive side of the serial driver with a hostile caller. The
// first byte chooses the service (UART or FOSSIL), whether XON/XOFF flow
// control is on and whether the line honours RTS; the rest is a script of what the caller and the
// door do: send bytes (also floods far past the ring and XON/XOFF/NUL storms), let interrupts in,
// read some bytes, look at the line, send a byte, drop or raise carrier, close and reopen the port
// mid-transfer. The caller sends 12,000 bytes in one run at most.
//
// On the UART, the driver's ring is checked after every step against the
// byte stream the caller sent:
// - head and tail stay inside the ring, which never holds more than 1023;
// - bytes waiting in the ring are never changed, lost or reordered by
//   anything but com_getc, which hands them out from the front;
// - what the interrupt handler adds (also while com_getc reads, when raising
//   RTS lets the caller go on) is the next part of the caller's stream,
//   without XON/XOFF when flow control is on; bytes may go missing only
//   where the ring was full (or the port was reopened), never elsewhere;
// - RTS is down while the ring has kRxHoldRoom bytes of room or less, up
//   while it has kRxResumeRoom or more;
// - over a line that honours RTS the ring never fills and, unless the port
//   was reopened, every byte the caller sent reaches it: none is dropped.
// Through the FOSSIL driver nothing may go missing at all: what com_getc
// returns is exactly the caller's stream without XON/XOFF. The FOSSIL notes
// input and carrier at the machine's defined points, so the door here looks
// at the line after one, as a door looks after it has waited.
// Both take the caller's bytes at the line's rate: machine time passes
// when interrupts are let in, and at the end, as long as bytes wait.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/serial.h"
#include "fuzz/script.h"
#include "pc/interrupts.h"
#include "pc/line_ports.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr size_t kRingHolds = kRxRingSize - 1;
constexpr size_t kFloodBytes = 3000;
// What the caller sends in one run, at most (the rest of a burst is cut):
// four floods, each of them three rings, so that no input (a flood is two
// script bytes) asks for seconds of work.
constexpr size_t kMaxCallerBytes = 4 * kFloodBytes;
constexpr int kReadAll = 1 << 20;
// Machine time that passes when the script lets interrupts in and at each
// look at the end: the line time a pause saves up, 96 bytes' worth at the
// port's 19200 bit/s.
constexpr uint64_t kLetInMs = 50;

// The machine is booted once. After each input the host (its clock and
// keys) and the machine are reset, and each input's caller brings a new line
// and resets the console, so an input does the same alone as after any
// other, and machine time does not add up over the run.
pc::testing::FakeHost* host = nullptr;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "serial_rx_fuzz: %s\n", what);
    std::abort();
}

std::string ring_contents() {
    if (com_state.rx_head >= kRxRingSize || com_state.rx_tail >= kRxRingSize)
        fail("ring index out of range");
    // From the tail to the head, across the wrap.
    const auto* ring = reinterpret_cast<const char*>(com_state.rx_buf);
    const uint16_t head = com_state.rx_head;
    const uint16_t tail = com_state.rx_tail;
    std::string out(ring + tail, ring + (tail <= head ? head : kRxRingSize));
    if (tail > head) out.append(ring, head);
    if (out.size() > kRingHolds) fail("ring holds more than 1023 bytes");
    return out;
}

class Caller {
  public:
    Caller(pc::LineService service, bool xon_flow, bool honours_rts)
        : service_(service), xon_flow_(xon_flow), honours_rts_(honours_rts) {
        console_reset();
        com_line = &settings_;
        settings_.com_port = 1;
        settings_.baud = 19200;
        ports_.emplace(1, service);
        line().set_honours_rts(honours_rts);
        if (service == pc::LineService::fossil && com_detect_fossil() != 1)
            fail("FOSSIL not detected");
        open();
    }
    ~Caller() {
        com_close();
        ports_.reset();
        com_line = saved_line_;
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void step(Script& script) {
        std::string before = uart() ? ring_contents() : std::string();
        switch (script.next() % 9) {
            case 0: {  // a short burst
                std::string bytes;
                for (int n = script.next(); n > 0 && !script.done(); --n)
                    bytes.push_back(static_cast<char>(script.next()));
                send(std::move(bytes));
                break;
            }
            case 1:  // a flood far past the ring, never read meanwhile
                send(std::string(kFloodBytes, static_cast<char>(script.next())));
                break;
            case 2: {  // an XON/XOFF storm with NULs
                std::string storm;
                const uint8_t pattern = script.next();
                for (int i = 0; i < 256; ++i) {
                    const int pick = (pattern >> (i % 8)) & 1 ? i % 3 : (i + 1) % 3;
                    storm.push_back(static_cast<char>(pick == 0 ? kXon : pick == 1 ? kXoff : 0));
                }
                send(std::move(storm));
                break;
            }
            case 3:
                host->advance_ms(kLetInMs);
                pc::deliver_interrupts();
                break;
            case 4:
                read(script.next());
                return;  // read() checks the ring itself
            case 5:
                if (!uart()) pc::deliver_interrupts();
                if (com_carrier() != (carrier_ ? 1 : 0)) fail("carrier misreported");
                if (!uart() && com_ready() == 0 && carrier_ && !line().has_input() &&
                    pending_fossil() != 0) {
                    fail("FOSSIL reports nothing while bytes wait");
                }
                break;
            case 6:
                transmit(script.next());
                break;
            case 7:
                carrier_ = !carrier_;
                line().set_carrier(carrier_);
                break;
            case 8:  // the door closes the port mid-transfer and opens it again
                com_close();
                open();
                // Opening starts an empty ring; the bytes in flight meanwhile
                // are the hardware's to keep or lose.
                before.clear();
                resync_ = true;
                reopened_ = true;
                break;
        }
        if (uart()) {
            check_added(before);
            check_rts();
        }
    }

    // What is left in the ring or the FOSSIL's buffer at the end, read out.
    // Over a live line the FOSSIL must then have handed out every byte.
    // On the UART, what RTS held back on the line comes in as the ring drains.
    void finish() {
        if (!uart()) {
            read(kReadAll);
            // Each look takes more of the line (XON/XOFF are taken and dropped).
            for (size_t waiting = SIZE_MAX; carrier_ && pending_fossil() != 0;) {
                if (line().waiting() == waiting) fail("FOSSIL kept bytes back");
                waiting = line().waiting();
                host->advance_ms(kLetInMs);
                read(kReadAll);
            }
            return;
        }
        size_t waiting = SIZE_MAX;
        while (waiting != 0) {
            if (line().waiting() == waiting) fail("the line's bytes never reached the ring");
            waiting = line().waiting();
            const std::string before = ring_contents();
            host->advance_ms(kLetInMs);
            pc::deliver_interrupts();
            check_added(before);
            read(kReadAll);
        }
        if (honours_rts_ && !reopened_ && taken_ != stream_.size())
            fail("a byte was dropped while RTS held the caller back");
    }

  private:
    [[nodiscard]] bool uart() const { return service_ == pc::LineService::uart; }
    pc::testing::MemoryLine& line() { return ports_->line(); }

    void open() {
        com_state.xon_flow = xon_flow_ ? 1 : 0;
        com_open(1);
        if (com_state.port_open != 1) fail("port did not open");
    }

    void send(std::string bytes) {
        bytes.resize(std::min(bytes.size(), kMaxCallerBytes - sent_));
        sent_ += bytes.size();
        line().inject(bytes);
        const bool filtered = !uart() || xon_flow_;  // the FOSSIL always filters here
        if (filtered) {
            std::erase_if(bytes, [](char c) {
                const auto byte = static_cast<uint8_t>(c);
                return byte == kXon || byte == kXoff;
            });
        }
        stream_ += bytes;
    }

    // Bytes sent but not yet handed out by com_getc: the FOSSIL's view.
    [[nodiscard]] size_t pending_fossil() const { return stream_.size() - handed_out_; }

    void read(int count) {
        if (uart()) {
            read_ring(count);
            return;
        }
        std::string got;
        for (int i = 0; i < count; ++i) {
            bool nothing_buffered = false;
            if (com_ready() == 0) {
                pc::deliver_interrupts();  // the door waits, then looks again
                nothing_buffered = com_ready() == 0;
                if (nothing_buffered && carrier_) break;  // the FOSSIL would wait for a byte
            }
            const int c = com_getc();
            if (c < 0 || c > 255) fail("com_getc out of range");
            // A receive error without carrier: nothing came, or what the line
            // still holds waits for its rate.
            if (c == 0 && (nothing_buffered || pending_fossil() == got.size())) break;
            got.push_back(static_cast<char>(c));
        }
        if (stream_.compare(handed_out_, got.size(), got) != 0)
            fail("FOSSIL lost or changed a byte");
        handed_out_ += got.size();
    }

    // com_getc hands out the ring's front. When it raises RTS the handler
    // may run and add to the back: checked then as any step's addition.
    void read_ring(int count) {
        std::string before = ring_contents();
        size_t handed = 0;  // of before
        for (int i = 0; i < count; ++i) {
            const uint16_t head = com_state.rx_head;
            const int c = com_getc();
            if (c == -1) break;
            if (c < 0 || c > 255) fail("com_getc out of range");
            if (handed == before.size() || before[handed] != static_cast<char>(c))
                fail("com_getc did not hand out the ring's front");
            ++handed;
            if (com_state.rx_head != head) {
                check_added(before.substr(handed));
                before = ring_contents();
                handed = 0;
            }
        }
        if (ring_contents() != before.substr(handed)) fail("reading changed the waiting bytes");
        check_rts();
    }

    // The driver's side of RTS, whatever the line does with it.
    void check_rts() {
        const size_t room =
            (com_state.rx_tail + kRxRingSize - com_state.rx_head - 1u) % kRxRingSize;
        if (room <= kRxHoldRoom && line().rts()) fail("RTS up with the ring nearly full");
        if (room >= kRxResumeRoom && !line().rts()) fail("RTS down with half the ring free");
    }

    void transmit(uint8_t byte) {
        // An XOFF holds sending until XON, another byte or lost carrier, with
        // no time limit: with flow control on and carrier up, the step sends
        // only once every byte has reached the driver or waits for RTS, and
        // none holds it.
        if (uart() && xon_flow_ && carrier_) {
            pc::deliver_interrupts();
            if ((line().waiting() != 0 && !line().held_by_rts()) || com_state.xoff_held) return;
        }
        if (!uart() && carrier_) return;  // the FOSSIL's hold on XOFF is timed, and long
        com_putc(byte);
    }

    // The ring after a step is the ring before it and then what the interrupt
    // handler took from the caller's stream, in order.
    void check_added(const std::string& before) {
        const std::string after = ring_contents();
        if (after.compare(0, before.size(), before) != 0) fail("waiting bytes changed");
        const std::string added = after.substr(before.size());
        if (added.empty()) return;
        if (!resync_) {
            if (stream_.compare(taken_, added.size(), added) != 0) {
                fail("a byte went missing or changed while the ring had room");
            }
            taken_ += added.size();
        } else {
            // Bytes were dropped since taken_, so the addition starts somewhere
            // after it. Where it matches only once, the place is known again;
            // otherwise its first match is a lower bound.
            const size_t at = stream_.find(added, taken_);
            if (at == std::string::npos) fail("the ring holds bytes the caller never sent");
            taken_ = at + added.size();
            resync_ = stream_.find(added, at + 1) != std::string::npos;
        }
        // Bytes that arrive on a full ring are dropped.
        if (after.size() == kRingHolds) {
            if (honours_rts_) fail("the ring filled while RTS held the caller back");
            resync_ = true;
        }
    }

    pc::LineService service_;
    bool xon_flow_;
    bool honours_rts_;
    bool reopened_ = false;  // UART: what was in flight at a reopen may be lost
    bool carrier_ = true;
    size_t sent_ = 0;     // bytes the caller has sent in all
    std::string stream_;  // what the caller sent, as the driver should keep it
    size_t taken_ =
        0;  // UART: where the ring's last addition ended in stream_ (a lower bound while resync_)
    bool resync_ = false;    // UART: bytes may have been dropped since taken_
    size_t handed_out_ = 0;  // FOSSIL: bytes of stream_ com_getc has returned
    ComLine settings_;
    ComLine* saved_line_ = com_line;
    std::optional<pc::testing::SerialTestPorts> ports_;
};

// After the input rather than before it, so that what the input put on the
// heap is freed within it (libFuzzer runs an input with more allocations
// than frees again to look for a leak).
void reset_machine() {
    host->reset();
    pc::reset_machine();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host = new pc::testing::FakeHost;
    pc::boot(*host);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    {
        Script script(data + 1, size - 1);
        const pc::LineService service =
            (data[0] & 1) != 0 ? pc::LineService::fossil : pc::LineService::uart;
        Caller caller(service, (data[0] & 2) == 0, (data[0] & 4) == 0);
        while (!script.done()) caller.step(script);
        caller.finish();
    }
    reset_machine();
    return 0;
}
