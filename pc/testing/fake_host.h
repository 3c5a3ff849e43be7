// The test machine: a host whose clock only moves when the machine waits,
// whose keyboard plays a script, and whose display and console are captured.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/host.h"
#include "pc/machine.h"
#include "pc/posix/posix_file_host.h"
#include "pc/screen_geometry.h"
#include "pc/testing/faulty_files.h"

namespace pc::testing {

class FakeHost : public Host {
  public:
    // Clock: starts at 0 us and at `local_time`; advances only through
    // sleep_us, wait_for_input and advance_us.
    uint64_t monotonic_us() override { return now_us_; }
    LocalTime local_time() override;
    void sleep_us(uint64_t us) override { advance_us(us); }
    void wait_for_input(uint32_t timeout_ms) override;

    std::optional<BiosKey> poll_key() override;

    bool has_display() const override { return display_; }
    void present(const DisplayFrame& frame) override;
    void beep() override { ++beeps_; }
    void write_console(std::string_view text) override { console_.append(text); }
    bool read_console_line(char* buffer, size_t size) override;
    bool console_readable() const override { return console_readable_; }
    bool console_closed() const override { return console_closed_; }

    void add_wait_source(WaitSource* source) override;
    void remove_wait_source(WaitSource* source) override;

    // The host's real files, with the faults a test injects (faulty_files.h).
    FaultyFiles& files() override { return files_; }

    // Records the call and answers as scripted; no shell runs.
    int run_shell(const char* host_cwd) override;

    // --- test controls ---
    // The host as it was made, for the next of many runs on one machine
    // (a fuzz target's inputs): the clock back at 0 and at the default local
    // time, no keys, console text, console lines or injected file faults, the
    // counts at 0, the shell answering 0. The display setting and the wait
    // sources (the installed lines') stay.
    void reset();
    void advance_us(uint64_t us) { now_us_ += us; }
    void advance_ms(uint64_t ms) { now_us_ += ms * 1000; }
    [[nodiscard]] uint64_t now_ms() const { return now_us_ / 1000; }
    // The wall clock at monotonic time 0; local_time() adds the elapsed time.
    void set_local_time(const LocalTime& t) {
        start_time_ = t;
        start_us_ = now_us_;
        local_time_at_us_.reset();
    }

    // Keys arrive in order; a key with a delay becomes available only after the
    // machine has waited that long since the previous key was taken.
    void push_key(BiosKey key, uint64_t after_ms = 0);
    void push_ascii(std::string_view text);  // printable keys with their scan codes
    [[nodiscard]] size_t keys_left() const { return keys_.size(); }

    void set_display(bool on) { display_ = on; }
    [[nodiscard]] const std::string& console_text() const { return console_; }
    void clear_console() { console_.clear(); }
    void push_console_line(std::string line) { console_lines_.push_back(std::move(line)); }
    // A console whose terminal cannot be driven: nothing can be typed at it.
    void set_console_unreadable() { console_readable_ = false; }
    // The sysop's terminal goes: the display with it.
    void close_console() {
        display_ = false;
        console_closed_ = true;
    }
    [[nodiscard]] int beeps() const { return beeps_; }
    [[nodiscard]] int frames_presented() const { return frames_; }
    [[nodiscard]] uint64_t total_wait_calls() const { return wait_calls_; }

    // The shell: run_shell answers `result` (an exit status, or -errno for a
    // shell that cannot be started) after calling `during` (null: nothing),
    // where a test can look at the machine while the shell "runs".
    void script_shell(int result, std::function<void()> during = nullptr) {
        shell_result_ = result;
        shell_during_ = std::move(during);
    }
    // The folder of each run_shell call, in order.
    [[nodiscard]] const std::vector<std::string>& shell_runs() const { return shell_runs_; }

  private:
    struct ScriptedKey {
        BiosKey key;
        uint64_t after_ms = 0;
    };
    [[nodiscard]] LocalTime local_time_at(uint64_t now_us) const;
    bool any_source_ready() const;
    bool next_key_due() const;

    uint64_t now_us_ = 0;
    uint64_t start_us_ = 0;
    uint64_t last_key_us_ = 0;
    uint64_t woken_us_ = 0;  // when a key or line input last ended a wait
    static constexpr LocalTime kStartTime{1994, 6, 15, 3, 12, 0, 0, 0};
    LocalTime start_time_ = kStartTime;
    std::optional<uint64_t> local_time_at_us_;  // when local_time_ was worked out
    LocalTime local_time_;
    std::deque<ScriptedKey> keys_;
    std::vector<WaitSource*> sources_;
    std::deque<std::string> console_lines_;
    std::string console_;
    bool display_ = true;
    bool console_readable_ = true;
    bool console_closed_ = false;
    int beeps_ = 0;
    int frames_ = 0;
    uint64_t wait_calls_ = 0;
    int shell_result_ = 0;
    std::function<void()> shell_during_;
    std::vector<std::string> shell_runs_;
    FaultyFiles files_{posix_file_host()};
};

// Boots the machine on a FakeHost for the lifetime of the object.
// The default machine with drive C on the host folder `folder`.
[[nodiscard]] inline MachineConfig drive_c_on(std::string folder) {
    MachineConfig config;
    config.host.set_drive('C', std::move(folder));
    return config;
}

class TestMachine {
  public:
    explicit TestMachine(const MachineConfig& config = {}) { boot(host_, config); }
    ~TestMachine() { release_machine_heap(); }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    [[nodiscard]] FakeHost& host() { return host_; }

    // Text memory of the current video mode.
    [[nodiscard]] uint8_t char_at(int row, int col) const;  // 1-based
    [[nodiscard]] uint8_t attr_at(int row, int col) const;
    // Characters of a row (1-based), columns from..to inclusive.
    [[nodiscard]] std::string row_text(int row, int from = 1, int to = kScreenColumns) const;

  private:
    FakeHost host_;
};

}  // namespace pc::testing
