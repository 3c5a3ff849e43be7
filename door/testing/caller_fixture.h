// A door with its caller on the test machine: a local caller, or a remote one
// on COM1 (a memory line through the UART or a FOSSIL driver); keys scripted
// on both sides; the local screen and the bytes the caller received read
// back; and a report of both written to standard error when the run ends, so
// that a death test can check what the door left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "console/ansi.h"
#include "console/multitasker.h"
#include "console/screen.h"
#include "console/serial.h"
#include "door/session.h"
#include "door/status.h"
#include "door/testing/door_fixture.h"
#include "pc/line_ports.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/screen_geometry.h"
#include "pc/testing/fake_host.h"
#include "pc/testing/memory_line.h"

namespace door_testing {

// The BIOS key of a key value: an ASCII code, or 256 + scan code.
inline pc::BiosKey bios_key(int value) {
    if (value >= kExtendedKeyBase)
        return pc::BiosKey{0, static_cast<uint8_t>(value - kExtendedKeyBase)};
    return pc::BiosKey{static_cast<uint8_t>(value), 0};
}

// A test host that lets the test look at the machine before every idle wait.
class WatchedHost : public pc::testing::FakeHost {
  public:
    void wait_for_input(uint32_t timeout_ms) override {
        if (on_wait) on_wait();
        FakeHost::wait_for_input(timeout_ms);
    }
    std::function<void()> on_wait;
};

class CallerFixture : public ::testing::Test {
  protected:
    static constexpr pc::LocalTime kNoon{1994, 6, 15, 3, 12, 0, 0, 0};

    CallerFixture() { start(kNoon); }
    ~CallerFixture() override {
        ports_.reset();
        running_ = nullptr;
    }

    // A fresh machine (on machine_config_) and runtime at `time`, the
    // caller's clock starting there.
    void start(const pc::LocalTime& time) {
        ports_.reset();
        host_.set_display(false);
        pc::boot(host_, machine_config_);
        host_.set_local_time(time);
        door_reset();
        scr_init();
        scr_fill(1, 1, pc::kScreenRows, pc::kScreenColumns, ' ', 0x07);
        scr_cursor_move(1, 1);
        door_session.start_hour = static_cast<int16_t>(time.hour);
        door_session.start_minute = static_cast<int16_t>(time.minute);
        door_session.start_second = static_cast<int16_t>(time.second);
    }

    // The caller on COM1 at `baud`.
    void go_remote(int32_t baud = 38400, pc::LineService service = pc::LineService::uart) {
        ports_.emplace(1, service);
        door_session.com_port = 1;
        door_session.baud = baud;
        com_detect_fossil();
        com_open(1);
        com_set_params(baud, 8, 0, 1);
        (void)line().take_transmitted();
    }
    [[nodiscard]] pc::testing::MemoryLine& line() { return ports_->line(); }

    // Local keys by value (ASCII or 256 + scan code), each `after_ms` after the last.
    void press(std::initializer_list<int> keys, uint64_t after_ms = 0) {
        for (const int key : keys) host_.push_key(bios_key(key), after_ms);
    }

    [[nodiscard]] uint8_t char_at(int row, int col) const { return cell(row, col, 0); }
    [[nodiscard]] uint8_t attr_at(int row, int col) const { return cell(row, col, 1); }
    [[nodiscard]] std::string row_text(int row, int from = 1, int to = pc::kScreenColumns) const {
        std::string text;
        for (int col = from; col <= to; ++col) text += static_cast<char>(char_at(row, col));
        return text;
    }
    // The text of rows `from` to `to` without trailing blanks, one line each.
    [[nodiscard]] std::string screen_text(int from = 1, int to = pc::kScreenRows) const {
        std::string text;
        for (int row = from; row <= to; ++row) {
            std::string one = row_text(row);
            one.erase(one.find_last_not_of(' ') + 1);
            text += one + "\n";
        }
        return text;
    }

    // Runs `statement` with the report armed (in a death test's child).
    template <typename Statement>
    void reporting(Statement statement) {
        report_at_exit();
        statement();
    }

    // In a death test's child: at exit, after the door's own exit handlers
    // registered so far, writes "screen:" with the text area, "caller:" with
    // the bytes sent (escaped) and "minutes:" with the machine time passed.
    void report_at_exit() {
        running_ = this;
        started_ms_ = host_.now_ms();
        std::atexit([] {
            CallerFixture& t = *running_;
            std::string report =
                "screen:\n" + t.screen_text(1, 23) + "status:\n" + t.screen_text(24, 25);
            report += "caller: \"" + (t.ports_ ? escaped(t.line().transmitted()) : std::string()) +
                      "\"\n";
            report +=
                "seconds: " + std::to_string((t.host_.now_ms() - t.started_ms_) / 1000) + "\n";
            std::fputs(report.c_str(), stderr);
        });
    }

    WatchedHost host_;
    pc::MachineConfig machine_config_;  // what start() boots with

  private:
    [[nodiscard]] uint8_t cell(int row, int col, int part) const {
        return pc::peekb(screen_state.segment,
                         static_cast<uint16_t>(((row - 1) * 80 + (col - 1)) * 2 + part));
    }

    std::optional<pc::testing::SerialTestPorts> ports_;
    uint64_t started_ms_ = 0;
    static inline CallerFixture* running_ = nullptr;
};

}  // namespace door_testing
