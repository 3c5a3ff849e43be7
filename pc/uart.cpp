/*
 * Turns a program's port reads and writes into register state and calls on the attached serial
 * line, and keeps one interrupt request in step with that state. Received bytes go from the line
 * through take_received() into rx_ and leave by read_data(); sent bytes pass through tx_ and
 * flush_transmitter(). Events are kept as bits in pending_, identify() ranks them together with
 * the receiver's contents, and update_irq() drives the resulting level onto the controller. Code
 * that changes the receiver, pending_, IER or OUT2 therefore has to be followed by update_irq().
 * The divisor and format are held back until the latch bit is cleared.
 */
#include "pc/uart.h"

#include <algorithm>
#include <cstdint>

#include "pc/interrupts.h"
#include "pc/machine.h"

namespace pc {
namespace {

constexpr uint8_t kRegisterMask = 0x07;
constexpr uint8_t kIerWritable = 0x0F;
constexpr uint8_t kMcrWritable = 0x1F;
constexpr uint8_t kLineControlFormat = 0x7F;  // everything but DLAB
constexpr uint8_t kFcrTriggerShift = 6;
constexpr size_t kTriggerLevels[] = {1, 4, 8, 14};

constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRing = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRing = 0x40;

}  // namespace

// A byte pushed into a full queue is dropped. The write position wraps: with head_ 14 and count_ 3
// the byte goes to index 17 % 16 = 1. The one-byte limit while the FIFOs are off is kept by the
// callers, not here.
void Uart::ByteFifo::push(uint8_t byte) {
    if (count_ == kCapacity) return;
    bytes_[(head_ + count_) % kCapacity] = byte;
    ++count_;
}

void Uart::ByteFifo::pop() {
    if (count_ == 0) return;
    head_ = (head_ + 1) % kCapacity;
    --count_;
}

Uart::Uart(uint16_t base, uint8_t irq, Pic8259Pair& pic, unsigned source)
    : base_(base), irq_(irq), pic_(pic), source_(source) {
    // The pace needs a rate before the program has ever closed the latch, so it starts from the
    // default divisor.
    pace_.set_divisor(divisor_);
}

Uart::~Uart() {
    // The port map was given a pointer to this object, so the claim must end before the object
    // does.
    unmap_ports(this);
}

void Uart::map() {
    map_ports(base_, static_cast<uint16_t>(base_ + 7), this);
}

void Uart::connect(SerialLine* line) {
    line_ = line;
    modem_ = ModemStatus{};
    modem_deltas_ = 0;
    // No format can equal 0xFF, since formats are masked with 7Fh. The next LCR write with DLAB
    // clear thus always tells the new line its settings, even when they are unchanged.
    applied_divisor_ = 0;
    applied_line_control_ = 0xFF;
    looked_at_revision_.reset();
}

void Uart::sample() {
    // Nothing waits to be sent, nothing on the line can have changed since
    // the last look, and its modem lines, when they are watched, were
    // tracked at the sample that looked (a line only becomes quiet at one):
    // the registers are as the last access left them.
    const bool watching_modem = (ier_ & kIerModemStatus) != 0;
    if (tx_.empty() && line_quiet() && (!watching_modem || modem_tracked_)) return;
    take_received();
    flush_transmitter();
    // With the modem interrupt disabled the lines are compared only when MSR is read, so a change
    // that reverts between two reads leaves no delta.
    if (watching_modem) track_modem_status();
    modem_tracked_ = watching_modem;
    update_irq();
}

uint8_t Uart::read_port(uint16_t port) {
    const bool dlab = (lcr_ & kLcrDlab) != 0;
    // The offset picks the register: with base 3F8h, port 3FDh gives 5, the line status.
    switch (static_cast<UartRegister>((port - base_) & kRegisterMask)) {
        case UartRegister::data:
            return dlab ? static_cast<uint8_t>(divisor_) : read_data();
        case UartRegister::interrupt_enable:
            return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
        case UartRegister::interrupt_id_fifo:
            return read_interrupt_id();
        case UartRegister::line_control:
            return lcr_;
        case UartRegister::modem_control:
            return mcr_;
        case UartRegister::line_status:
            return read_line_status();
        case UartRegister::modem_status:
            return read_modem_status();
        case UartRegister::scratch:
            return scratch_;
    }
    // Not reached: the mask leaves 0 to 7, and each of these has a case above.
    return 0xFF;
}

void Uart::write_port(uint16_t port, uint8_t value) {
    if (line_ != nullptr) line_->activate();
    const bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (static_cast<UartRegister>((port - base_) & kRegisterMask)) {
        case UartRegister::data:
            if (dlab) {
                // Each half of the divisor is replaced on its own: 000Ch with 01h written here
                // becomes 0001h. Neither the pace nor the line hears of it until
                // write_line_control() sees DLAB clear.
                divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
            } else {
                write_data(value);
            }
            break;
        case UartRegister::interrupt_enable:
            if (dlab) {
                divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
            } else {
                write_interrupt_enable(value);
            }
            break;
        case UartRegister::interrupt_id_fifo:
            write_fifo_control(value);
            break;
        case UartRegister::line_control:
            write_line_control(value);
            break;
        case UartRegister::modem_control:
            write_modem_control(value);
            break;
        case UartRegister::scratch:
            scratch_ = value;
            break;
        case UartRegister::line_status:  // factory test registers
        case UartRegister::modem_status:
            break;
    }
}

// The null test comes first; wait_fd() and input_ready() rely on it before they use line_.
bool Uart::can_receive() const {
    return line_ != nullptr && receive_room() > 0 && pace_.allowed(host().monotonic_us(), 1) > 0;
}

int Uart::wait_fd() const {
    return can_receive() ? line_->readable_fd() : -1;
}

bool Uart::input_ready() const {
    return can_receive() && line_->has_input();
}

int64_t Uart::due_in_ms() const {
    if (line_ == nullptr) return -1;
    return paced_due_in_ms(*line_, pace_, receive_room() > 0, host().monotonic_us());
}

// Reading an empty receiver repeats the last byte taken. The request falls once the last byte is
// popped; while others remain it stays up.
uint8_t Uart::read_data() {
    if (!rx_.empty()) {
        last_received_ = rx_.front();
        rx_.pop();
        update_irq();
    }
    return last_received_;
}

uint8_t Uart::read_interrupt_id() {
    // The value is taken before the condition is cleared, so the program still sees the interrupt
    // that this read serves.
    const uint8_t id = identify();
    // Reading the identification serves a transmitter-empty interrupt.
    if ((id & ~kIirFifosEnabled) == kIirThrEmpty) {
        pending_ &= static_cast<uint8_t>(~kPendingThrEmpty);
        update_irq();
    }
    return id;
}

uint8_t Uart::read_line_status() {
    // Retrying here lets a program that only polls this register get its waiting bytes out after a
    // busy line.
    flush_transmitter();
    uint8_t status = 0;
    if (!rx_.empty()) status |= kLsrDataReady;
    if (tx_.empty()) status |= kLsrThrEmpty | kLsrTransmitterEmpty;
    return status;
}

uint8_t Uart::read_modem_status() {
    // Changes up to this moment are gathered first, so the levels and the deltas in the answer
    // belong together; only then are the deltas cleared.
    track_modem_status();
    uint8_t status = modem_deltas_;
    if (modem_.cts) status |= kMsrCts;
    if (modem_.dsr) status |= kMsrDsr;
    if (modem_.ring) status |= kMsrRing;
    if (modem_.dcd) status |= kMsrDcd;
    modem_deltas_ = 0;
    pending_ &= static_cast<uint8_t>(~kPendingModemStatus);
    update_irq();
    return status;
}

void Uart::write_data(uint8_t value) {
    if (tx_.size() < fifo_capacity()) tx_.push(value);  // else lost, as on the chip
    // Cleared before the flush, because a flush that empties the transmitter sets it again; the
    // other order would lose that interrupt.
    pending_ &= static_cast<uint8_t>(~kPendingThrEmpty);
    flush_transmitter();
    update_irq();
}

void Uart::write_interrupt_enable(uint8_t value) {
    // Only a 0 to 1 change of the bit counts: IER going from 01h to 03h can raise the interrupt,
    // writing 03h again does not.
    const bool thr_newly_enabled = (value & kIerThrEmpty) != 0 && (ier_ & kIerThrEmpty) == 0;
    ier_ = value & kIerWritable;
    // Enabling the transmitter interrupt with the transmitter empty raises it at once.
    if (thr_newly_enabled && tx_.empty()) pending_ |= kPendingThrEmpty;
    update_irq();
}

void Uart::write_fifo_control(uint8_t value) {
    const bool enable = (value & kFcrEnable) != 0;
    // Switching modes has to empty the queues: five bytes left in a receiver whose capacity falls
    // to 1 would make receive_room() compute 1 - 5, which wraps to a huge size.
    if (enable != fifo_enabled_) {
        rx_.clear();
        tx_.clear();
    }
    fifo_enabled_ = enable;
    if ((value & kFcrClearReceive) != 0) rx_.clear();
    if ((value & kFcrClearTransmit) != 0) tx_.clear();
    // The top two bits index the table: C7h >> 6 is 3, a trigger level of 14.
    rx_trigger_ = kTriggerLevels[value >> kFcrTriggerShift];
    update_irq();
}

void Uart::write_line_control(uint8_t value) {
    lcr_ = value;
    if ((value & kLcrDlab) != 0) return;
    pace_.set_divisor(divisor_);
    if (line_ == nullptr) return;
    // The divisor and the character format reach the line when the latch closes.
    const uint8_t format = value & kLineControlFormat;
    if (divisor_ != applied_divisor_ || format != applied_line_control_) {
        line_->set_format(divisor_, format);
        applied_divisor_ = divisor_;
        applied_line_control_ = format;
    }
}

void Uart::write_modem_control(uint8_t value) {
    const uint8_t before = mcr_;
    mcr_ = value & kMcrWritable;
    // Done on the rising edge of OUT2 and before update_irq(), so that a request goes straight to
    // the IRQ chosen here.
    if ((mcr_ & ~before & kMcrOut2) != 0) follow_driver_irq();
    // A write that changes only OUT2, such as 03h to 0Bh, is not passed on to the line.
    if (line_ != nullptr && ((before ^ mcr_) & (kMcrDtr | kMcrRts)) != 0) {
        line_->set_modem_control((mcr_ & kMcrDtr) != 0, (mcr_ & kMcrRts) != 0);
    }
    update_irq();
}

// Keeps the present IRQ if the program has hooked it, else takes the lowest hooked one; with none
// hooked nothing moves.
void Uart::follow_driver_irq() {
    // IRQ 0 is the timer's; 1-15 can be a card's.
    constexpr uint8_t kFirstCardIrq = 1;
    constexpr uint8_t kLastIrq = 15;
    auto hooked = [this](uint8_t irq) { return is_program_code(getvect(pic_.vector_of(irq))); };
    if (hooked(irq_)) return;
    for (uint8_t irq = kFirstCardIrq; irq <= kLastIrq; ++irq) {
        if (!hooked(irq)) continue;
        // The old line is released while irq_ still names it; otherwise this source would go on
        // holding it high.
        pic_.set_irq_level(irq_, false, source_);
        driven_high_ = false;
        irq_ = irq;
        return;  // update_irq() drives the new line
    }
}

// A line without a revision leaves looked_at_revision_ empty, so it never counts as quiet and is
// looked at each time.
bool Uart::line_quiet() const {
    return line_ != nullptr && looked_at_revision_ && host().monotonic_us() < quiet_until_us_ &&
           line_->revision() == looked_at_revision_ && hangup_requested() == looked_hangup_;
}

void Uart::take_received() {
    if (line_ == nullptr || line_quiet())
        return;  // nothing has arrived since the last look, nor can it yet
    std::array<uint8_t, ByteFifo::kCapacity> arrived{};
    const size_t room = receive_room();
    if (room == 0) return;
    const uint64_t now_us = host().monotonic_us();
    const size_t allowed = pace_.allowed(now_us, room);
    const size_t count =
        allowed == 0 ? 0 : line_->receive(std::span<uint8_t>(arrived.data(), allowed));
    for (size_t i = 0; i < count && i < allowed; ++i) rx_.push(arrived[i]);
    pace_.took(now_us, count);
    // Read after receive(), so that a change made by taking the bytes counts as already seen.
    looked_at_revision_ = line_->revision();
    looked_hangup_ = hangup_requested();
    // The line may hold more than the rate let in: look again once it lets
    // the next byte in.
    const int64_t due_ms = line_->due_in_ms();
    // A negative due time sets no time limit; a new revision or a changed hang-up request then
    // ends the quiet.
    uint64_t quiet_us = due_ms < 0 ? UINT64_MAX : now_us + static_cast<uint64_t>(due_ms) * 1000;
    // With room for 16 and 4 allowed, taking all 4 means that the rate was the limit, so the quiet
    // ends when the next byte may pass.
    if (count == allowed && allowed < room) {
        quiet_us = std::min(quiet_us, now_us + pace_.next_byte_in_us(now_us));
    }
    quiet_until_us_ = quiet_us;
}

void Uart::flush_transmitter() {
    if (tx_.empty()) return;
    while (!tx_.empty()) {
        // A busy line keeps the byte at the front for the next try, and no empty interrupt is
        // raised. With no line the bytes are discarded and the transmitter still reports empty, so
        // a sending program does not hang.
        if (line_ != nullptr && !line_->transmit(tx_.front())) return;  // the line is busy
        tx_.pop();
    }
    pending_ |= kPendingThrEmpty;
}

void Uart::track_modem_status() {
    const ModemStatus now = line_ != nullptr ? observed_modem_status(*line_) : ModemStatus{};
    uint8_t deltas = 0;
    if (now.cts != modem_.cts) deltas |= kMsrDeltaCts;
    if (now.dsr != modem_.dsr) deltas |= kMsrDeltaDsr;
    if (modem_.ring && !now.ring) deltas |= kMsrTrailingRing;
    if (now.dcd != modem_.dcd) deltas |= kMsrDeltaDcd;
    modem_ = now;
    if (deltas != 0) {
        modem_deltas_ |= deltas;
        pending_ |= kPendingModemStatus;
    }
}

// The order of the tests is the priority: received data, transmitter empty, modem status. Received
// data has no pending bit, so it persists until the receiver is emptied.
uint8_t Uart::identify() const {
    uint8_t id = kIirNoInterrupt;
    if ((ier_ & kIerReceivedData) != 0 && !rx_.empty()) {
        // With the FIFOs on and a trigger of 8, three bytes give CCh and eight give C4h.
        id = fifo_enabled_ && rx_.size() < rx_trigger_ ? kIirCharacterTimeout : kIirReceivedData;
    } else if ((ier_ & kIerThrEmpty) != 0 && (pending_ & kPendingThrEmpty) != 0) {
        id = kIirThrEmpty;
    } else if ((ier_ & kIerModemStatus) != 0 && (pending_ & kPendingModemStatus) != 0) {
        id = kIirModemStatus;
    }
    return static_cast<uint8_t>(id | (fifo_enabled_ ? kIirFifosEnabled : 0));
}

void Uart::update_irq() {
    const bool requesting = (identify() & kIirNoInterrupt) == 0;
    // With OUT2 low the UART leaves the line to the others that share it.
    const bool high = requesting && (mcr_ & kMcrOut2) != 0;
    // The controller only reacts to a change of level; the same level again
    // (at every defined point) changes nothing there.
    if (high == driven_high_ && irq_ == driven_irq_) return;
    pic_.set_irq_level(irq_, high, source_);
    driven_high_ = high;
    driven_irq_ = irq_;
}

}  // namespace pc
