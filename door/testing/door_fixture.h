// Test fixtures for the door runtime: a test machine whose console is also
// written to standard error (so that a death test sees what the door printed
// before it ended), drive C on a temporary folder, a fresh session record,
// and the door's command line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "door/dropfile.h"
#include "door/session.h"
#include "pc/machine.h"
#include "pc/testing/dos_drive.h"
#include "pc/testing/fake_host.h"

namespace door_testing {

class ConsoleEchoHost : public pc::testing::FakeHost {
public:
    ConsoleEchoHost() { set_display(false); }
    void write_console(std::string_view text) override {
        FakeHost::write_console(text);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
};

inline void reset_door_state() {
    if (door_reader.file != nullptr) pc::dos_fclose(door_reader.file);
    door_reader = DoorReaderState{};
    door_session = DoorSession{};
}

// `count` lines ending in `eol`; line n (from 1) is `given[n]`, the others "-".
inline std::string text_lines(int count, const std::map<int, std::string>& given,
                              std::string_view eol = "\r\n") {
    std::string text;
    for (int n = 1; n <= count; ++n) {
        const auto found = given.find(n);
        text += found != given.end() ? found->second : "-";
        text += eol;
    }
    return text;
}

class DoorFixture : public pc::testing::DriveC {
public:
    void SetUp() override {
        DriveC::SetUp();
        pc::boot(host_);
        reset_door_state();
    }
    void TearDown() override {
        reset_door_state();
        DriveC::TearDown();
    }

    using DriveC::write_host;

    // The door's command line; its texts stay writable, as the door
    // upper-cases them in place.
    void set_arguments(std::initializer_list<std::string_view> arguments) {
        argument_text_.assign(arguments.begin(), arguments.end());
        argv_.clear();
        for (std::string& text : argument_text_) argv_.push_back(text.data());
        argv_.push_back(nullptr);
        door_session.argc = static_cast<int16_t>(argument_text_.size());
        door_session.argv = argv_.data();
    }
    [[nodiscard]] int argc() const { return static_cast<int>(argument_text_.size()); }
    [[nodiscard]] char** argv() { return argv_.data(); }

    // DOOR.CFG on drive C with the five lines the runtime reads.
    void write_config(const std::string& bbs_type, const std::string& directory = "C:\\NODE1",
                      const std::string& locked_baud = "0") {
        write_host("door.cfg", bbs_type + "\r\n" + directory + "\r\nThe Board\r\nSam Sysop\r\n" +
                                   locked_baud + "\r\nNODE1=C:\\TRIBBS\r\n");
    }

    ConsoleEchoHost host_;

private:
    std::vector<std::string> argument_text_;
    std::vector<char*> argv_;
};

}  // namespace door_testing
