// The doorward program as a node with programs that no one here wrote: the
// sysop's screen a tmux pane, the caller's line handed over by socat (a TCP
// front end, as a telnet BBS has) or a pty pair that socat wires like a
// null-modem cable; the caller played through socat or picocom on a
// terminal of its own, and each screen read back. Tests skip, saying why,
// when tmux, socat or picocom is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "door/testing/process.h"
#include "verify/testing/board_check.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/door_prompts.h"
#include "verify/testing/loopback_port.h"
#include "verify/testing/socat_node.h"

namespace {

using door_testing::shell_quote;
using door_testing::Tmux;
using verify_testing::CallerSocket;
using verify_testing::DemoBoard;
using verify_testing::free_port;
using verify_testing::kBirthdatePrompt;
using verify_testing::kPhonePrompt;
using verify_testing::MessageBase;
using verify_testing::program_installed;
using verify_testing::socat_node;
using verify_testing::tribbs_sys;

class DoorwardNode : public ::testing::Test {
  protected:
    DoorwardNode() : board_(door_testing::built_program("tools", "doorward-data")) {}

    void SetUp() override {
        for (const char* program : {"tmux", "socat"}) {
            if (!program_installed(program)) GTEST_SKIP() << program << " is not installed";
        }
        ASSERT_TRUE(board_.ok());
    }
    // Jane Doe calls node 1, which asks everyone.
    void configure(const std::string& keywords) {
        board_.write_node(1, "PERCENT=100\r\n" + keywords, tribbs_sys("Jane Doe", 30, "Jd"));
        before_ = board_.files();
    }
    static bool shows(const Tmux& screen, const std::string& text) {
        return screen.wait_until([&] { return screen.text().find(text) != std::string::npos; });
    }
    static int exit_code(const Tmux& screen) {
        (void)screen.wait_until([&] { return screen.exit_code() >= 0; });
        return screen.exit_code();
    }
    // The sysop's terminal has the settings it had before the door.
    void expect_terminal_restored() const {
        EXPECT_TRUE(sysop_.wait_until([&] { return board_.exists("stty.after"); }));
        EXPECT_EQ(board_.read("stty.after"), board_.read("stty.before"));
    }

    DemoBoard board_;
    Tmux sysop_;
    std::map<std::string, std::string> before_;
};

// --- the sysop starts chat, then the caller's carrier goes ---

TEST_F(DoorwardNode, CarrierLostInChatStartedByTheSysop) {
    configure("LEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    CallerSocket caller((board_.root() / "line.sock").string());
    ASSERT_TRUE(
        sysop_.start(socat_node(board_, "UNIX-CONNECT:" + caller.path(), "'C:\\DOOR1.CFG'")));
    ASSERT_TRUE(caller.answer());
    ASSERT_TRUE(caller.receive(kPhonePrompt));
    ASSERT_TRUE(shows(sysop_, kPhonePrompt));
    sysop_.send_keys("F10");
    ASSERT_TRUE(shows(sysop_, "[ Chat Mode ]")) << sysop_.text();
    caller.send("hello sysop");
    ASSERT_TRUE(shows(sysop_, "hello sysop")) << sysop_.text();
    sysop_.send_keys("'hello caller'");
    EXPECT_TRUE(caller.receive("hello caller"));
    caller.hang_up();
    EXPECT_EQ(exit_code(sysop_), 1) << sysop_.text(true);
    expect_terminal_restored();
    EXPECT_EQ(board_.files(), before_);
}

// The stock telnet client, its Enter sent as CR LF (it stays in line mode:
// nothing offers it character mode), through socat to the door on standard
// input and output: two wrong phone numbers and the right one pass, each
// question asked once per answer.
TEST_F(DoorwardNode, TelnetClientsCrLfIsOneEnter) {
    if (!program_installed("telnet")) GTEST_SKIP() << "telnet is not installed";
    configure("LEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    ASSERT_TRUE(sysop_.start(socat_node(board_, listen, "'C:\\DOOR1.CFG'")));
    Tmux caller;
    // Until socat listens, the client is started again.
    ASSERT_TRUE(
        caller.start("until telnet 127.0.0.1 " + std::to_string(port) + "; do sleep 0.1; done"));
    const auto prompts = [&](const std::string& prompt) {
        const std::string text = sysop_.text();
        size_t count = 0;
        for (size_t at = text.find(prompt); at != std::string::npos; at = text.find(prompt, at + 1))
            ++count;
        return count;
    };
    const auto asked = [&](const std::string& prompt, size_t times) {
        return sysop_.wait_until([&] { return prompts(prompt) == times; });
    };
    ASSERT_TRUE(asked(kPhonePrompt, 1)) << sysop_.text() << caller.text();
    caller.send_keys("1 Enter");
    ASSERT_TRUE(asked(kPhonePrompt, 2)) << sysop_.text();
    caller.send_keys("2 Enter");
    ASSERT_TRUE(asked(kPhonePrompt, 3)) << sysop_.text();
    caller.send_keys("5551234567 Enter");
    ASSERT_TRUE(asked(kBirthdatePrompt, 1)) << sysop_.text();
    // Counted while the door waits for the birthdate: it clears its screen
    // at exit, one short pause after the verdict.
    EXPECT_EQ(prompts(kPhonePrompt), 3u) << sysop_.text();
    EXPECT_EQ(prompts(kBirthdatePrompt), 1u) << sysop_.text();
    caller.send_keys("040470 Enter");
    ASSERT_TRUE(shows(caller, "Correct!")) << caller.text();
    EXPECT_EQ(exit_code(sysop_), 0) << sysop_.text(true);
    expect_terminal_restored();
    EXPECT_EQ(board_.files(), before_) << "the level is unchanged, no alert";
}

// A hang-up signal from the BBS at a prompt ends the door with code 1 and
// gives the sysop's terminal back as it was; nothing is written.
TEST_F(DoorwardNode, HangupSignalAtAPromptRestoresTheSysopsTerminal) {
    for (const int signal : {SIGHUP, SIGTERM}) {
        configure("LEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n");
        for (const char* file : {"stty.after", "door.pid"})
            std::filesystem::remove(board_.root() / file);
        CallerSocket caller((board_.root() / ("line" + std::to_string(signal) + ".sock")).string());
        Tmux sysop;
        ASSERT_TRUE(
            sysop.start(socat_node(board_, "UNIX-CONNECT:" + caller.path(), "'C:\\DOOR1.CFG'")));
        ASSERT_TRUE(caller.answer());
        ASSERT_TRUE(caller.receive(kPhonePrompt));
        ASSERT_TRUE(shows(sysop, kPhonePrompt));
        ASSERT_EQ(kill(std::stoi(board_.read("door.pid")), signal), 0);
        EXPECT_EQ(exit_code(sysop), 1) << signal << sysop.text(true);
        EXPECT_TRUE(sysop.wait_until([&] { return board_.exists("stty.after"); }));
        EXPECT_EQ(board_.read("stty.after"), board_.read("stty.before")) << signal;
        EXPECT_EQ(board_.files(), before_) << signal;
    }
}

// --- the demo logon with a caller on a terminal program ---

struct Answer {
    const char* keys;
    const char* shown;  // as the mask shows it
};
struct Logon {
    const char* name;
    const char* keywords;
    std::vector<Answer> answers;       // typed one at a time, each once the last is shown
    std::vector<const char*> verdict;  // lines on both screens
    int exit_code;
};
void PrintTo(const Logon& c, std::ostream* out) {
    *out << c.name;
}

const Logon kLogons[] = {
    {"Passed",
     "CONF=1\r\n",
     {{"5551234567", "555-123-4567"}, {"040470", "04/04/70"}},
     {"Correct!"},
     0},
    {"Failed",
     "LEVEL=5\r\nHANGUP=Y\r\nCONF=1\r\n",
     {{"5551234567", "555-123-4567"},
      {"010170", "01/01/70"},
      {"020270", "02/02/70"},
      {"030370", "03/03/70"}},
     {"Incorrect!  You failed to enter the correct birthdate",
      "Your security level is being set to 5.", "I am going to have to disconnect you."},
     1},
};

class DoorwardCaller : public DoorwardNode, public ::testing::WithParamInterface<Logon> {
  protected:
    // At the real clock rate: the verdict is on the sysop's screen only for
    // the door's one-second pauses before it clears the screen at exit, which
    // a scaled clock makes too short for tmux to see. The panes started from
    // here, and the door in them, inherit the setting.
    void SetUp() override {
        setenv("DOORWARD_TEST_CLOCK_RATE", "1", 1);
        DoorwardNode::SetUp();
    }
    // Types each answer on the caller's terminal, the first at the phone
    // prompt, each next once the last is shown; then both screens show the
    // verdict.
    void play(const Tmux& caller) {
        const Logon& c = GetParam();
        ASSERT_TRUE(shows(caller, "Welcome Jd")) << caller.text();
        EXPECT_TRUE(shows(caller, "Congratulations!  You have been randomly selected"));
        ASSERT_TRUE(shows(caller, kPhonePrompt)) << caller.text();
        for (const Answer& answer : c.answers) {
            caller.send_keys(std::string(answer.keys) + " Enter");
            ASSERT_TRUE(shows(caller, answer.shown)) << caller.text();
        }
        EXPECT_TRUE(shows(caller, kBirthdatePrompt));
        for (const char* line : c.verdict) {
            ASSERT_TRUE(shows(caller, line)) << caller.text();
            EXPECT_TRUE(shows(sysop_, line)) << sysop_.text();
        }
        // The sysop's screen mirrors the caller's and has the status line.
        const std::string sysop_screen = sysop_.text();
        EXPECT_NE(sysop_screen.find("555-123-4567"), std::string::npos) << sysop_screen;
        EXPECT_NE(sysop_screen.find(" Jane Doe "), std::string::npos) << sysop_screen;
        EXPECT_NE(sysop_screen.find("Security Level: 30"), std::string::npos) << sysop_screen;
        EXPECT_EQ(caller.text().find("Security Level"), std::string::npos)
            << "the status line is the sysop's alone";
    }
    // What the door wrote: nothing, or the alert and Jane's level.
    void expect_files() {
        const Logon& c = GetParam();
        if (c.exit_code == 0) {
            EXPECT_EQ(board_.files(), before_);
            return;
        }
        const MessageBase base(board_, 2);
        EXPECT_EQ(base.problems(), std::vector<std::string>{});
        ASSERT_EQ(base.alerts(1).size(), 1u);
        EXPECT_NE(base.alerts(1)[0].text.find("They typed: '01/01/70'"), std::string::npos);
        EXPECT_EQ(base.security(2), 5);
    }
};

// The caller's terminal program is socat on a terminal of its own, through
// TCP to the node's socat, as a telnet caller reaches a Linux BBS.
TEST_P(DoorwardCaller, ThroughSocatOverTcp) {
    configure(GetParam().keywords);
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    ASSERT_TRUE(sysop_.start(socat_node(board_, listen, "'C:\\DOOR1.CFG'")));
    Tmux caller;
    ASSERT_TRUE(caller.start("socat -,rawer TCP:127.0.0.1:" + std::to_string(port) +
                             ",retry=100,interval=0.1"));
    play(caller);
    EXPECT_EQ(exit_code(sysop_), GetParam().exit_code) << sysop_.text(true);
    if (GetParam().exit_code == 1) {
        EXPECT_GE(exit_code(caller), 0) << "the door hung up: the caller's socat ended";
    }
    expect_terminal_restored();
    expect_files();
}

// The caller's terminal program is picocom on one pty of a pair that socat
// joins like a null-modem cable; the door drives the other as a UART (a
// pty has no modem lines, so its hang-up drops nothing the caller sees).
TEST_P(DoorwardCaller, ThroughPicocomOnAPtyPair) {
    if (!program_installed("picocom")) GTEST_SKIP() << "picocom is not installed";
    configure(GetParam().keywords);
    const std::string root = board_.root().string();
    Tmux cable;
    ASSERT_TRUE(cable.start("socat PTY,link=" + root + "/caller.tty,rawer PTY,link=" + root +
                            "/door.tty,rawer"));
    ASSERT_TRUE(
        cable.wait_until([&] { return board_.exists("caller.tty") && board_.exists("door.tty"); }));
    // picocom first: it empties the line when it opens it.
    Tmux caller;
    ASSERT_TRUE(caller.start("picocom -b 38400 " + root + "/caller.tty"));
    ASSERT_TRUE(shows(caller, "Terminal ready")) << caller.text();
    ASSERT_TRUE(sysop_.start("stty -a > " + root + "/stty.before; env DOORWARD_CONSOLE=tty " +
                             "DOORWARD_COM1=" + root + "/door.tty " + board_.drive_c() + " " +
                             shell_quote(door_testing::built_program("verify", "doorward")) +
                             " 'C:\\DOOR1.CFG'; code=$?; stty -a > " + root +
                             "/stty.after; (exit $code)"));
    play(caller);
    EXPECT_EQ(exit_code(sysop_), GetParam().exit_code) << sysop_.text(true);
    expect_terminal_restored();
    if (GetParam().exit_code == 0) {
        expect_files();
    } else {
        const MessageBase base(board_, 2);
        EXPECT_EQ(base.problems(), std::vector<std::string>{});
        EXPECT_EQ(base.alerts(1).size(), 1u);
    }
}

// How often `text` appears in `screen`.
size_t count_of(const std::string& screen, const std::string& text) {
    size_t count = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
        ++count;
    return count;
}

// The stock telnet client on a terminal of its own, through TCP to the
// node's socat, which hands the raw telnet connection to the door
// (telnet:stdio). The door's offers put the client in character mode: the
// mask is drawn as the caller types, DEL (the terminal's Backspace) corrects
// a digit, and each Enter ends one answer. The caller mistypes the phone
// number twice, then types it right, and passes.
TEST_F(DoorwardNode, TelnetClientOnARawConnection) {
    if (!program_installed("telnet")) GTEST_SKIP() << "telnet is not installed";
    configure("CONF=1\r\n");
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    ASSERT_TRUE(sysop_.start(socat_node(board_, listen, "'C:\\DOOR1.CFG'", "telnet:stdio")));
    Tmux caller;
    // telnet gives up when nothing listens yet: it is started again until it connects.
    ASSERT_TRUE(
        caller.start("until telnet 127.0.0.1 " + std::to_string(port) + "; do sleep 0.1; done"));
    ASSERT_TRUE(shows(caller, kPhonePrompt)) << caller.text();
    caller.send_keys("555");
    EXPECT_TRUE(shows(caller, kPhonePrompt + "555-")) << "drawn before Enter: " << caller.text();
    caller.send_keys("1111111 Enter");
    ASSERT_TRUE(shows(caller, "555-111-1111")) << caller.text();
    caller.send_keys("5559999999 Enter");
    ASSERT_TRUE(shows(caller, "555-999-9999")) << caller.text();
    caller.send_keys("5551234568");
    ASSERT_TRUE(shows(caller, "555-123-4568")) << caller.text();
    caller.send_keys("BSpace");  // the terminal sends DEL
    ASSERT_TRUE(caller.wait_until([&] {
        return caller.text().find("555-123-4568") == std::string::npos;
    })) << "the last digit is rubbed out: "
        << caller.text();
    caller.send_keys("7 Enter");
    ASSERT_TRUE(shows(caller, kBirthdatePrompt)) << caller.text();
    caller.send_keys("040470 Enter");
    ASSERT_TRUE(shows(caller, "Correct!")) << caller.text();
    EXPECT_EQ(exit_code(sysop_), 0) << sysop_.text(true);
    const std::string screen = caller.text(true);
    EXPECT_EQ(count_of(screen, "Enter your phone number"), 3u) << screen;
    EXPECT_EQ(count_of(screen, "Enter your birthdate"), 1u) << screen;
    EXPECT_EQ(count_of(screen, "555-123-4567"), 1u) << "one echo: " << screen;
    expect_terminal_restored();
    EXPECT_EQ(board_.files(), before_) << "the level is unchanged";
}

INSTANTIATE_TEST_SUITE_P(Logons, DoorwardCaller, ::testing::ValuesIn(kLogons),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
