// The doorward program with the telnet and raw clients callers use today,
// each on a terminal (a tmux pane) 80 x 25 or 132 x 40: the node is socat on
// a TCP port (telnet:stdio for a telnet client, stdio for a raw one), the
// sysop's screen another tmux pane. The caller's screen must equal the
// sysop's text area (rows 1-23) at the first prompt and after chat, the rest
// of the caller's screen must stay blank, and the terminal's Backspace key
// (DEL) must take back a digit. Tests skip, saying why, when a client, tmux
// or socat is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "door/testing/process.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/door_prompts.h"
#include "verify/testing/loopback_port.h"
#include "verify/testing/socat_node.h"

namespace {

using door_testing::Tmux;
using verify_testing::DemoBoard;
using verify_testing::free_port;
using verify_testing::kPhonePrompt;
using verify_testing::listening_on;
using verify_testing::program_installed;
using verify_testing::socat_node;
using verify_testing::tribbs_sys;

constexpr int kTextAreaRows = 23;
// How long a step may take on a loaded machine: six clients, two sizes and
// two tmux servers each.
constexpr std::chrono::seconds kStepLimit{30};

struct Client {
    const char* name;
    const char* program;  // what must be installed
    const char* command;  // {port} stands for the node's port
    const char* line;     // the node's line setting
};

const Client kClients[] = {
    {"NetkitTelnet", "telnet-ssl", "telnet-ssl 127.0.0.1 {port}", "telnet:stdio"},
    {"InetutilsTelnet", "inetutils-telnet", "inetutils-telnet 127.0.0.1 {port}", "telnet:stdio"},
    {"BusyboxTelnet", "busybox", "busybox telnet 127.0.0.1 {port}", "telnet:stdio"},
    {"PlinkTelnet", "plink", "plink -telnet -P {port} 127.0.0.1", "telnet:stdio"},
    {"Socat", "socat", "socat -,rawer TCP:127.0.0.1:{port}", "stdio"},
    // nc leaves the terminal as it is: the caller puts it in raw mode first.
    {"Nc", "nc", "stty raw -echo; nc 127.0.0.1 {port}", "stdio"},
};

struct Size {
    int columns;
    int rows;
};
const Size kSizes[] = {{80, 25}, {132, 40}};

struct TerminalCase {
    Client client;
    Size size;
};

std::vector<TerminalCase> all_cases() {
    std::vector<TerminalCase> cases;
    for (const Client& client : kClients) {
        for (const Size& size : kSizes) cases.push_back({client, size});
    }
    return cases;
}

std::string case_name(const TerminalCase& c) {
    return std::string(c.client.name) + "At" + std::to_string(c.size.columns) + "x" +
           std::to_string(c.size.rows);
}

void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << case_name(c);
}

// The pane's rows as they stand (wrapped rows not joined), trailing blanks cut.
std::vector<std::string> rows_of(const Tmux& pane) {
    std::vector<std::string> rows;
    std::istringstream in(pane.run("capture-pane -p -t door").second);
    for (std::string row; std::getline(in, row);) {
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    return rows;
}

std::string shown(const std::vector<std::string>& rows) {
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) text += std::to_string(i + 1) + "|" + rows[i] + "\n";
    return text;
}

class DoorwardTerminal : public ::testing::TestWithParam<TerminalCase> {
  protected:
    DoorwardTerminal() : board_(door_testing::built_program("tools", "doorward-data")) {}

    void SetUp() override {
        for (const char* program : {"tmux", "socat", GetParam().client.program}) {
            if (!program_installed(program)) GTEST_SKIP() << program << " is not installed";
        }
        ASSERT_TRUE(board_.ok());
    }

    static bool shows(const Tmux& pane, const std::string& text) {
        return pane.wait_until([&] { return pane.text().find(text) != std::string::npos; },
                               kStepLimit);
    }
    // The caller's rows 1-23 are the sysop's, and the caller's rows below
    // them are blank.
    bool screens_agree() const {
        const std::vector<std::string> sysop = rows_of(sysop_);
        const std::vector<std::string> caller = rows_of(caller_);
        if (sysop.size() < kTextAreaRows || caller.size() < kTextAreaRows) return false;
        for (int row = 0; row < kTextAreaRows; ++row) {
            if (caller[row] != sysop[row]) return false;
        }
        for (size_t row = kTextAreaRows; row < caller.size(); ++row) {
            if (!caller[row].empty()) return false;
        }
        return true;
    }
    // Waits until the screens agree; says how they differ when they never do.
    void expect_screens_agree(const char* when) const {
        EXPECT_TRUE(sysop_.wait_until([&] { return screens_agree(); }, kStepLimit))
            << when << "\nthe sysop's screen:\n"
            << shown(rows_of(sysop_)) << "the caller's screen:\n"
            << shown(rows_of(caller_));
    }

    DemoBoard board_;
    Tmux sysop_;
    Tmux caller_;
};

// Up to the first prompt, a Backspace, chat both ways, and the screen after it.
TEST_P(DoorwardTerminal, CallersScreenIsTheSysopsTextArea) {
    const TerminalCase& c = GetParam();
    board_.write_node(1, "PERCENT=100\r\n", tribbs_sys("Jane Doe", 30, "Jd"));
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    ASSERT_TRUE(sysop_.start(socat_node(board_, listen, "'C:\\DOOR1.CFG'", c.client.line)));
    ASSERT_TRUE(sysop_.wait_until([&] { return listening_on(port); }, kStepLimit));
    std::string command = c.client.command;
    command.replace(command.find("{port}"), 6, std::to_string(port));
    ASSERT_TRUE(caller_.start(command, c.size.columns, c.size.rows));

    ASSERT_TRUE(shows(caller_, kPhonePrompt)) << caller_.text();
    caller_.send_keys("5551");
    ASSERT_TRUE(shows(caller_, kPhonePrompt + "555-1")) << caller_.text();
    caller_.send_keys("BSpace");  // the terminal sends DEL
    ASSERT_TRUE(caller_.wait_until(
        [&] { return caller_.text().find(kPhonePrompt + "555-1") == std::string::npos; },
        kStepLimit))
        << "the last digit is rubbed out: " << caller_.text();
    caller_.send_keys("2");
    ASSERT_TRUE(shows(caller_, kPhonePrompt + "555-2")) << caller_.text();
    ASSERT_TRUE(shows(sysop_, kPhonePrompt + "555-2")) << sysop_.text();
    expect_screens_agree("at the first prompt");

    sysop_.send_keys("F10");
    ASSERT_TRUE(shows(caller_, " Chat Mode ")) << caller_.text();
    caller_.send_keys("'hello sysop'");
    ASSERT_TRUE(shows(sysop_, "hello sysop")) << sysop_.text();
    sysop_.send_keys("'hello caller'");
    ASSERT_TRUE(shows(caller_, "hello caller")) << caller_.text();
    sysop_.send_keys("Escape");
    ASSERT_TRUE(sysop_.wait_until(
        [&] { return sysop_.text().find(" Chat Mode ") == std::string::npos; }, kStepLimit));
    expect_screens_agree("after chat");
    EXPECT_TRUE(caller_.wait_until([&] { return caller_.cursor() == sysop_.cursor(); }, kStepLimit))
        << "the cursor is back where it was: the caller's at " << caller_.cursor()
        << "the sysop's at " << sysop_.cursor();

    sysop_.send_keys("F9");
    EXPECT_TRUE(sysop_.wait_until([&] { return sysop_.exit_code() >= 0; }, kStepLimit));
    EXPECT_EQ(sysop_.exit_code(), 0) << sysop_.text(true);
}

INSTANTIATE_TEST_SUITE_P(Clients, DoorwardTerminal, ::testing::ValuesIn(all_cases()),
                         [](const auto& param_info) { return case_name(param_info.param); });

}  // namespace
