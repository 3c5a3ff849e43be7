// Test fixtures for the door runtime: a test machine whose console is also
// written to standard error (so that a death test sees what the door printed
// before it ended), drive C on a temporary folder, a fresh session record,
// and the door's command line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// Bytes as text: controls and high bytes as \xHH, ESC as \e.
inline std::string escaped(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte == 0x1B) {
            out += "\\e";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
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

// A TriBBS.SYS of Sam Caller (level 30, 45 minutes, ANSI, COM1 at 38400),
// with the lines in `changes` replaced.
inline std::string tribbs_sys(const std::map<int, std::string>& changes = {}) {
    std::map<int, std::string> lines = {
        {2, "Sam Caller"}, {4, "30"}, {6, "Y"},      {7, "45"},
        {11, "1"},         {12, "1"}, {13, "38400"}, {19, "Sam"},
    };
    for (const auto& [number, text] : changes) lines[number] = text;
    return text_lines(19, lines);
}

// A command line for the door; its texts stay writable, as the door
// upper-cases them in place.
class CommandLine {
  public:
    void set(std::initializer_list<std::string_view> arguments) {
        set(std::vector<std::string_view>(arguments));
    }
    void set(const std::vector<std::string_view>& arguments) {
        text_.assign(arguments.begin(), arguments.end());
        argv_.clear();
        for (std::string& text : text_) argv_.push_back(text.data());
        argv_.push_back(nullptr);
    }
    [[nodiscard]] int argc() const { return static_cast<int>(text_.size()); }
    [[nodiscard]] char** argv() { return argv_.data(); }

  private:
    std::vector<std::string> text_;
    std::vector<char*> argv_;
};

// DOOR.CFG with the five lines the runtime reads, and a sixth.
inline std::string door_config(const std::string& bbs_type,
                               const std::string& directory = "C:\\NODE1",
                               const std::string& locked_baud = "0") {
    return bbs_type + "\r\n" + directory + "\r\nThe Board\r\nSam Sysop\r\n" + locked_baud +
           "\r\nNODE1=C:\\TRIBBS\r\n";
}

class DoorFixture : public pc::testing::DriveC {
  public:
    void SetUp() override {
        DriveC::SetUp();
        pc::boot(host_, machine_config_);
        door_reset();
    }
    void TearDown() override {
        door_reset();
        DriveC::TearDown();
    }

    using DriveC::make_fifo;
    using DriveC::write_host;

    // The door's command line, as door_start saves it.
    void set_arguments(std::initializer_list<std::string_view> arguments) {
        command_line_.set(arguments);
        door_session.argc = static_cast<int16_t>(command_line_.argc());
        door_session.argv = command_line_.argv();
    }

    void write_config(const std::string& bbs_type, const std::string& directory = "C:\\NODE1",
                      const std::string& locked_baud = "0") {
        write_host("door.cfg", door_config(bbs_type, directory, locked_baud));
    }

    ConsoleEchoHost host_;

  private:
    CommandLine command_line_;
};

}  // namespace door_testing
