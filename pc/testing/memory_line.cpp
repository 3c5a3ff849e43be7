/*
 * Plays the far end of a serial line from memory and records what the machine does with it. Bytes
 * and actions are queued with the machine time at which they fall due; nothing runs by itself, so
 * due actions run when the line is next asked to receive, transmit or give its modem status. The
 * revision moves with the line's state, which lets a caller skip looking until it moves or
 * due_in_ms() has run out. The port log stands in front of the real devices and forwards each
 * access to the one it displaced.
 */
#include "pc/testing/memory_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/pic.h"

namespace pc::testing {

// Pieces leave in the order injected, not by due time: "A" with a delay of 100 followed by "B"
// with 0 keeps B waiting until the 100 ms are over.
void MemoryLine::inject(std::string_view bytes, uint32_t delay_ms) {
    changed();
    if (bytes.empty()) return;
    incoming_.push_back(Incoming{millis() + delay_ms, std::string(bytes)});
    waiting_ += bytes.size();
}

void MemoryLine::after(uint32_t delay_ms, std::function<void(MemoryLine&)> action) {
    changed();
    actions_.push_back(Action{millis() + delay_ms, std::move(action)});
}

std::string MemoryLine::take_transmitted() {
    std::string bytes = std::move(transmitted_);
    // A moved-from string has unspecified content, hence the clear(); the times go too, so that
    // they keep matching the bytes index for index.
    transmitted_.clear();
    transmit_times_.clear();
    return bytes;
}

void MemoryLine::run_due_actions() {
    if (actions_.empty()) return;  // the common case, on every port access
    const uint32_t now = millis();
    // An action may schedule others; take the due ones out first.
    std::vector<Action> due;
    // Stable, so due actions run in the order scheduled: delays of 20 and 10, both past at this
    // look, run the 20 first. An action added by one of them waits for the next look, even with a
    // delay of 0.
    auto split = std::stable_partition(actions_.begin(), actions_.end(),
                                       [now](const Action& a) { return a.due_ms > now; });
    std::move(split, actions_.end(), std::back_inserter(due));
    actions_.erase(split, actions_.end());
    if (!due.empty()) changed();
    for (Action& action : due) action.run(*this);
}

// One call may drain several pieces: with "abc" and "de" due and room for 4, it copies abc, drops
// that piece, copies d and leaves e for later.
size_t MemoryLine::receive(std::span<uint8_t> out) {
    run_due_actions();
    if (held_by_rts()) return 0;
    const uint32_t now = millis();
    size_t count = 0;
    while (count < out.size() && !incoming_.empty() && incoming_.front().due_ms <= now) {
        Incoming& front = incoming_.front();
        const size_t n = std::min(out.size() - count, front.bytes.size() - front.taken);
        std::memcpy(out.data() + count, front.bytes.data() + front.taken, n);
        count += n;
        front.taken += n;
        if (front.taken == front.bytes.size()) incoming_.pop_front();
    }
    waiting_ -= count;
    if (count > 0) changed();
    return count;
}

bool MemoryLine::transmit(uint8_t byte) {
    run_due_actions();
    if (stalled_) return false;
    transmitted_.push_back(static_cast<char>(byte));
    transmit_times_.push_back(millis());
    return true;
}

void MemoryLine::set_modem_control(bool dtr, bool rts) {
    changed();
    if (dtr != dtr_) dtr_changes_.emplace_back(millis(), dtr);
    dtr_ = dtr;
    rts_ = rts;
    rts_dropped_ = !rts;
    // Called last, so that it finds dtr(), rts() and held_by_rts() at the new levels.
    if (on_modem_control) on_modem_control(*this, dtr, rts);
}

ModemStatus MemoryLine::modem_status() {
    run_due_actions();
    return modem_;
}

void MemoryLine::set_format(uint16_t divisor, uint8_t line_control) {
    divisor_ = divisor;
    line_control_ = line_control;
    ++format_changes_;
}

bool MemoryLine::has_input() const {
    return !held_by_rts() && !incoming_.empty() && incoming_.front().due_ms <= millis();
}

// Time until the next input or action, 0 when overdue and -1 when nothing is scheduled. Bytes held
// by RTS are left out because time alone does not release them.
int64_t MemoryLine::due_in_ms() const {
    int64_t due = -1;
    auto consider = [&due](uint32_t due_ms) {
        // Widened to signed 64 bits first; in uint32_t an overdue time would wrap to a huge wait.
        const int64_t in_ms = std::max<int64_t>(0, int64_t{due_ms} - int64_t{millis()});
        if (due < 0 || in_ms < due) due = in_ms;
    };
    if (!held_by_rts() && !incoming_.empty()) consider(incoming_.front().due_ms);
    for (const Action& action : actions_) consider(action.due_ms);
    return due;
}

PortLog::PortLog() {
    Pic8259Pair* pic = interrupt_controllers();
    interpose(kMasterPicCommand, kMasterPicData, pic);
    interpose(kSlavePicCommand, kSlavePicData, pic);
    for (int port = 1; port <= kComPorts; ++port) {
        Uart* uart = serial_uart(port);
        if (uart != nullptr) interpose(uart->base(), static_cast<uint16_t>(uart->base() + 7), uart);
    }
}

PortLog::~PortLog() {
    unmap_ports(this);
    for (const auto& [port, device] : devices_) map_ports(port, port, device);
}

void PortLog::interpose(uint16_t first, uint16_t last, PortDevice* device) {
    if (device == nullptr) return;
    // The counter is 32 bits wide because a 16-bit one could never pass a `last` of FFFFh.
    for (uint32_t port = first; port <= last; ++port)
        devices_[static_cast<uint16_t>(port)] = device;
    map_ports(first, last, this);
}

std::vector<std::pair<uint16_t, uint8_t>> PortLog::writes() const {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const PortAccess& a : accesses_) {
        if (a.write) out.emplace_back(a.port, a.value);
    }
    return out;
}

uint8_t PortLog::read_port(uint16_t port) {
    const uint8_t value = devices_.at(port)->read_port(port);
    accesses_.push_back(PortAccess{port, value, false, interrupts_enabled()});
    return value;
}

void PortLog::write_port(uint16_t port, uint8_t value) {
    // Logged before the device acts, so accesses that the write itself sets off come after it in
    // the list.
    accesses_.push_back(PortAccess{port, value, true, interrupts_enabled()});
    devices_.at(port)->write_port(port, value);
}

SerialTestPorts::SerialTestPorts(int port, LineService service) {
    auto line = std::make_unique<MemoryLine>();
    memory_line_ = line.get();
    std::array<LineSetup, kComPorts> lines;
    // Ports count from 1; at() throws for a number outside the range.
    lines.at(port - 1) = LineSetup{std::move(line), service};
    install_serial_ports(std::move(lines));
}

SerialTestPorts::SerialTestPorts(int port, std::unique_ptr<SerialLine> line, LineService service) {
    std::array<LineSetup, kComPorts> lines;
    lines.at(port - 1) = LineSetup{std::move(line), service};
    install_serial_ports(std::move(lines));
}

}  // namespace pc::testing

namespace pc::testing {

MemoryLine& SerialTestPorts::line() {
    if (memory_line_ == nullptr) {
        std::fputs("SerialTestPorts: this port has no memory line\n", stderr);
        std::abort();
    }
    return *memory_line_;
}

}  // namespace pc::testing
