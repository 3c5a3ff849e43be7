/*
 * Runs the test machine on scripted time: one microsecond counter stands behind the clock, the key
 * delays and the waits. A wait with a key or line input ready returns at once; otherwise it jumps
 * the counter to the earliest of the timeout, the next key and the next scheduled line event, and
 * poll_key then hands out a key that has come due. The screen readers look at the machine's text
 * memory, not at presented frames, which are only counted.
 */
#include "pc/testing/fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/memory.h"

namespace pc::testing {
namespace {

// A test whose machine waits this long with nothing that could wake it is
// stuck; stop it rather than spin. Measured from the last key or line input
// that ended a wait, so a process that runs one input after another (a fuzz
// target) can go on for longer.
constexpr uint64_t kStuckAfterUs = 48ULL * 3600 * 1'000'000;

// Scan codes of the US keyboard for the printable keys.
uint8_t scan_code_of(char c) {
    static constexpr const char* kRows[] = {
        "1234567890-=",
        "qwertyuiop[]",
        "asdfghjkl;'`",
        "zxcvbnm,./",
    };
    static constexpr uint8_t kRowStart[] = {0x02, 0x10, 0x1E, 0x2C};
    static constexpr const char* kShifted[] = {
        "!@#$%^&*()_+",
        "QWERTYUIOP{}",
        "ASDFGHJKL:\"~",
        "ZXCVBNM<>?",
    };
    if (c == ' ') return 0x39;
    if (c == '\r') return 0x1C;
    if (c == '\b') return 0x0E;
    if (c == '\t') return 0x0F;
    if (c == 0x1B) return 0x01;
    if (c == '\\' || c == '|') return 0x2B;
    for (int row = 0; row < 4; ++row) {
        // strchr also finds a string's terminator, so NUL has to be ruled out or it would pass for
        // a key just past the row's end. Both tables share positions: 'a' and 'A' are at 0 in the
        // third row and give 1Eh, '"' is at 10 and gives 28h.
        if (const char* at = std::strchr(kRows[row], c); at != nullptr && c != '\0') {
            return static_cast<uint8_t>(kRowStart[row] + (at - kRows[row]));
        }
        if (const char* at = std::strchr(kShifted[row], c); at != nullptr && c != '\0') {
            return static_cast<uint8_t>(kRowStart[row] + (at - kShifted[row]));
        }
    }
    return 0;
}

}  // namespace

// The cached answer holds for one clock value; set_local_time and reset drop it because they can
// change the answer while the clock value stays the same.
LocalTime FakeHost::local_time() {
    // Programs read the clock many times between two moves of it.
    if (local_time_at_us_ == now_us_) return local_time_;
    local_time_at_us_ = now_us_;
    local_time_ = local_time_at(now_us_);
    return local_time_;
}

LocalTime FakeHost::local_time_at(uint64_t now_us) const {
    const uint64_t elapsed_us = now_us - start_us_;
    const uint64_t start_cs = static_cast<uint64_t>(
        ((start_time_.hour * 60 + start_time_.minute) * 60 + start_time_.second) * 100 +
        start_time_.hundredths);
    // Hundredths since the start day's midnight: from 23:59:59.50 (8,639,950) one second more
    // makes 8,640,050, which is one day and 50 hundredths, so 00:00:00.50 the next day.
    const uint64_t total_cs = start_cs + elapsed_us / 10'000;
    const uint64_t days = total_cs / 8'640'000;
    const uint64_t cs = total_cs % 8'640'000;
    LocalTime t = start_time_;
    t.hundredths = static_cast<int>(cs % 100);
    t.second = static_cast<int>(cs / 100 % 60);
    t.minute = static_cast<int>(cs / 6000 % 60);
    t.hour = static_cast<int>(cs / 360'000);
    // Days past the start only move the weekday and the day of the month;
    // tests do not run across a month's end.
    t.day += static_cast<int>(days);
    t.weekday = static_cast<int>((t.weekday + days) % 7);
    return t;
}

bool FakeHost::any_source_ready() const {
    return std::any_of(sources_.begin(), sources_.end(),
                       [](const WaitSource* s) { return s->input_ready(); });
}

bool FakeHost::next_key_due() const {
    return !keys_.empty() && now_us_ >= last_key_us_ + keys_.front().after_ms * 1000;
}

void FakeHost::wait_for_input(uint32_t timeout_ms) {
    ++wait_calls_;
    if (next_key_due() || any_source_ready()) {
        woken_us_ = now_us_;
        return;
    }
    uint64_t until = now_us_ + static_cast<uint64_t>(timeout_ms) * 1000;
    if (!keys_.empty()) until = std::min(until, last_key_us_ + keys_.front().after_ms * 1000);
    // A line's bytes or modem change scheduled for later end the wait then,
    // as a real line's descriptor would.
    for (const WaitSource* source : sources_) {
        const int64_t due_ms = source->due_in_ms();
        if (due_ms > 0) until = std::min(until, now_us_ + static_cast<uint64_t>(due_ms) * 1000);
    }
    now_us_ = std::max(now_us_, until);
    if (now_us_ - woken_us_ > kStuckAfterUs) {
        std::fputs("test machine: waited two days with nothing to wake it\n", stderr);
        std::abort();
    }
}

std::optional<BiosKey> FakeHost::poll_key() {
    if (!next_key_due()) return std::nullopt;
    BiosKey key = keys_.front().key;
    keys_.pop_front();
    // The next key's delay runs from here, not from when this key fell due: 500 ms behind a key
    // taken at 1,000,000 us means 1,500,000 us.
    last_key_us_ = now_us_;
    return key;
}

void FakeHost::present(const DisplayFrame& frame) {
    (void)frame;
    ++frames_;
}

bool FakeHost::read_console_line(char* buffer, size_t size) {
    // A refused call leaves the lines queued. Size 0 must be refused before size - 1 below, which
    // would wrap round.
    if (console_lines_.empty() || size == 0 || hangup_requested()) return false;
    const std::string line = std::move(console_lines_.front());
    console_lines_.pop_front();
    // A line too long for the buffer loses its tail: 4 bytes take ABC of ABCDEF, and the next call
    // starts on the next line.
    const size_t n = std::min(line.size(), size - 1);
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return true;
}

void FakeHost::add_wait_source(WaitSource* source) {
    sources_.push_back(source);
}

void FakeHost::remove_wait_source(WaitSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

int FakeHost::run_shell(const char* host_cwd) {
    shell_runs_.emplace_back(host_cwd);
    if (shell_during_) shell_during_();
    return shell_result_;
}

void FakeHost::reset() {
    now_us_ = 0;
    local_time_at_us_.reset();
    start_us_ = 0;
    last_key_us_ = 0;
    // Has to go back with the clock: left ahead of it, the unsigned difference in wait_for_input
    // would wrap and abort the next wait that finds nothing ready.
    woken_us_ = 0;
    start_time_ = kStartTime;
    keys_.clear();
    console_lines_.clear();
    console_.clear();
    console_closed_ = false;
    beeps_ = 0;
    frames_ = 0;
    wait_calls_ = 0;
    shell_result_ = 0;
    shell_during_ = nullptr;
    shell_runs_.clear();
    files_.clear();
}

void FakeHost::push_key(BiosKey key, uint64_t after_ms) {
    // With no key ahead of it, the delay counts from the push; otherwise idle time since the last
    // key would already have used it up.
    if (keys_.empty()) last_key_us_ = now_us_;
    keys_.push_back(ScriptedKey{key, after_ms});
}

void FakeHost::push_ascii(std::string_view text) {
    for (char c : text) push_key(BiosKey{static_cast<uint8_t>(c), scan_code_of(c)});
}

uint8_t TestMachine::char_at(int row, int col) const {
    // A cell is a character byte and then its attribute: with 80 columns, row 2, column 3 is (80 +
    // 2) * 2 = 164, and attr_at reads 165.
    const auto offset = static_cast<uint16_t>(((row - 1) * kScreenColumns + (col - 1)) * 2);
    const uint16_t segment =
        peekb(kBiosDataSegment, 0x49) == 7 ? kMonoTextSegment : kColorTextSegment;
    return peekb(segment, offset);
}

uint8_t TestMachine::attr_at(int row, int col) const {
    const auto offset = static_cast<uint16_t>(((row - 1) * kScreenColumns + (col - 1)) * 2 + 1);
    const uint16_t segment =
        peekb(kBiosDataSegment, 0x49) == 7 ? kMonoTextSegment : kColorTextSegment;
    return peekb(segment, offset);
}

std::string TestMachine::row_text(int row, int from, int to) const {
    std::string text;
    for (int col = from; col <= to; ++col) text.push_back(static_cast<char>(char_at(row, col)));
    return text;
}

}  // namespace pc::testing
