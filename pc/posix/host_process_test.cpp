// The host machine in real processes: the BBS's hang-up signals end a
// waiting program through its exit path, and the command interpreter gets
// the sysop's terminal and gives it back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/testing/process.h"
#include "pc/testing/dos_drive.h"

namespace {

namespace fs = std::filesystem;
using door_testing::shell_quote;

std::string probe() {
    return door_testing::built_program("pc/posix", "host_probe");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs in a folder of its own (drive C's).
class HostProcess : public pc::testing::DriveC {
  public:
    std::string path(const char* name) const { return root_ + "/" + name; }
};

// The settings come from the environment once, each into its field; a value
// that is not understood is said on standard error and the default stays.
TEST(HostSettings, EnvironmentFillsTheRecord) {
    const struct {
        std::vector<std::string> environment;
        const char* out;
        const char* err;
    } cases[] = {
        {{"DOORWARD_TEST_CLOCK_RATE="},
         "console: automatic\ncaller charset: cp437\nclock rate: 1\n",
         ""},
        {{"DOORWARD_DRIVE_C=/srv/bbs", "DOORWARD_DRIVE_Z=/z", "DOORWARD_COM2=fd:5",
          "DOORWARD_COM4=telnet:fd:6", "DOORWARD_CONSOLE=none", "DOORWARD_CALLER_CHARSET=utf-8",
          "DOORWARD_TEST_CLOCK_RATE=60"},
         "drive C: /srv/bbs\ndrive Z: /z\nCOM2: fd:5\nCOM4: telnet:fd:6\nconsole: none\n"
         "caller charset: utf-8\nclock rate: 60\n",
         ""},
        {{"DOORWARD_CONSOLE=tv", "DOORWARD_CALLER_CHARSET=latin1", "DOORWARD_TEST_CLOCK_RATE=0"},
         "console: automatic\ncaller charset: cp437\nclock rate: 1\n",
         "DOORWARD_CONSOLE=tv: expected tty or none; using none\n"
         "DOORWARD_CALLER_CHARSET=latin1: expected cp437 or utf-8; using cp437\n"
         "DOORWARD_TEST_CLOCK_RATE=0: expected a whole number from 1; using 1\n"},
        {{"DOORWARD_TEST_CLOCK_RATE=6x"},
         "console: automatic\ncaller charset: cp437\nclock rate: 1\n",
         "DOORWARD_TEST_CLOCK_RATE=6x: expected a whole number from 1; using 1\n"},
    };
    for (const auto& c : cases) {
        const door_testing::ProgramRun run =
            door_testing::run_program(probe(), {"settings"}, c.environment);
        EXPECT_EQ(run.exit_code, 0) << c.out;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err) << c.out;
    }
}

const struct {
    const char* name;
    int signal_number;
} kHangupSignals[] = {{"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}, {"SIGPIPE", SIGPIPE}};

// Without a terminal (console text on standard error): the signal ends the
// wait with exit code 1, silently.
TEST_F(HostProcess, HangupSignalsEndTheWaitWithExitCode1AndNoMessage) {
    for (const auto& s : kHangupSignals) {
        const std::string pid_file = path(s.name);
        const std::string command = "DOORWARD_CONSOLE=none " + shell_quote(probe()) + " wait " +
                                    shell_quote(pid_file) + " 2>" + shell_quote(path("err")) +
                                    " & p=$!; while [ ! -s " + shell_quote(pid_file) +
                                    " ]; do sleep 0.01; done; kill -" +
                                    std::to_string(s.signal_number) + " $p; wait $p; echo rc=$?";
        const door_testing::ProgramRun run = door_testing::run_command(command);
        EXPECT_EQ(run.out, "rc=1\n") << s.name;
        EXPECT_EQ(read_file(path("err")), "waiting for a key\n") << s.name << ": nothing more";
    }
}

// On a terminal: the waiting probe, started with `mode` ("" or
// "end-process"), gets `signal_number`; returns its exit code, with the
// terminal's modes before and after it and the pane's text.
struct TerminalEnd {
    int exit_code = -1;
    std::string modes_before, modes_after, text;
};

TerminalEnd signal_waiting_probe(const HostProcess& test, const std::string& mode,
                                 int signal_number) {
    TerminalEnd end;
    door_testing::Tmux tmux;
    const std::string pid_file = test.path("pid");
    if (!tmux.start("stty -g >" + shell_quote(test.path("before")) + "; " + shell_quote(probe()) +
                    " wait " + shell_quote(pid_file) + " " + mode + "; r=$?; stty -g >" +
                    shell_quote(test.path("after")) + "; (exit $r)")) {
        return end;
    }
    const bool waiting = tmux.wait_until([&] {
        return tmux.text().find("waiting for a key") != std::string::npos &&
               !read_file(pid_file).empty();
    });
    if (waiting && kill(static_cast<pid_t>(std::stoi(read_file(pid_file))), signal_number) == 0) {
        (void)tmux.wait_until([&] { return tmux.exit_code() != -1; });
    }
    end.exit_code = tmux.exit_code();
    end.modes_before = read_file(test.path("before"));
    end.modes_after = read_file(test.path("after"));
    end.text = tmux.text(true);
    return end;
}

// The same end, with the terminal's modes restored, the last frame left on
// it and no message. One process per signal, each with its own tmux.
class HostProcessOnTerminal : public HostProcess, public ::testing::WithParamInterface<size_t> {};

TEST_P(HostProcessOnTerminal, HangupSignalRestoresTheTerminal) {
    if (!door_testing::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    const auto& s = kHangupSignals[GetParam()];
    const TerminalEnd end = signal_waiting_probe(*this, "", s.signal_number);
    EXPECT_EQ(end.exit_code, 1) << s.name << "\n" << end.text;
    EXPECT_FALSE(end.modes_before.empty());
    EXPECT_EQ(end.modes_after, end.modes_before) << s.name;
    EXPECT_NE(end.text.find("Host probe: waiting"), std::string::npos) << s.name << "\n"
                                                                       << end.text;
    for (const char* message : {"Hangup", "Terminated", "Broken pipe"}) {
        EXPECT_EQ(end.text.find(message), std::string::npos) << s.name << "\n" << end.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, HostProcessOnTerminal, ::testing::Values(0u, 1u, 2u),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(kHangupSignals[param.param].name);
                         });

// A tool booted to end on SIGHUP and SIGTERM ends at once (killed by the
// signal), the terminal given back as well.
class HostProcessEndsOnTerminal : public HostProcess,
                                  public ::testing::WithParamInterface<size_t> {};

TEST_P(HostProcessEndsOnTerminal, SignalEndsTheProcessAndRestoresTheTerminal) {
    if (!door_testing::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    const auto& s = kHangupSignals[GetParam()];
    const TerminalEnd end = signal_waiting_probe(*this, "end-process", s.signal_number);
    EXPECT_EQ(end.exit_code, 128 + s.signal_number) << s.name << "\n" << end.text;
    EXPECT_FALSE(end.modes_before.empty());
    EXPECT_EQ(end.modes_after, end.modes_before) << s.name;
    EXPECT_NE(end.text.find("Host probe: waiting"), std::string::npos) << s.name << "\n"
                                                                       << end.text;
}

INSTANTIATE_TEST_SUITE_P(Signals, HostProcessEndsOnTerminal, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             return std::string(kHangupSignals[param.param].name);
                         });

// The command interpreter on the terminal: the shell's prompt and output
// show, its terminal modes are the original ones, and after EXIT the frame
// is back in its colours with the shell's text gone.
// With `callers_line_on_stdio`, the probe's standard input and output are the
// caller's connection (DOORWARD_COM1=stdio) and the local screen is the
// terminal opened as /dev/tty: the shell gets the terminal, never the line.
class HostShellOnTerminal : public HostProcess, public ::testing::WithParamInterface<bool> {};

TEST_P(HostShellOnTerminal, TheShellGetsTheTerminalAndGivesItBack) {
    if (!door_testing::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    const bool callers_line_on_stdio = GetParam();
    door_testing::Tmux tmux;
    const std::string line =
        callers_line_on_stdio ? " DOORWARD_COM1=stdio DOORWARD_CONSOLE=tty " : " ";
    const std::string redirect = callers_line_on_stdio ? " <caller.in >caller.out 2>&1" : "";
    ASSERT_TRUE(tmux.start("cd " + shell_quote(root_) + "; stty -g >before; : >caller.in;" + line +
                           "SHELL=/bin/sh PS1='probe-sh$ ' " + shell_quote(probe()) + " shell" +
                           redirect));
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.text().find("probe-sh$") != std::string::npos; }))
        << tmux.text();
    const std::string during = tmux.text();
    const size_t prompt = during.find("probe-sh$");
    EXPECT_LT(during.find("frame before the shell"), prompt)
        << "the frame stays readable above the shell\n"
        << during;
    tmux.send_keys("'echo hello-$((6*7)); stty -g >during; pwd >where' Enter");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.text().find("hello-42") != std::string::npos; }))
        << tmux.text();
    tmux.send_keys("'exit' Enter");
    ASSERT_TRUE(tmux.wait_until([&] {
        return tmux.text().find("shell ended: 0 (error 0)") != std::string::npos;
    })) << tmux.text();

    EXPECT_EQ(read_file(path("during")), read_file(path("before"))) << "the original modes";
    EXPECT_EQ(read_file(path("where")), root_ + "\n") << "the door's current directory";
    const std::string text = tmux.text();
    EXPECT_NE(text.find("Host probe: before the shell"), std::string::npos) << text;
    EXPECT_NE(text.find("frame before the shell"), std::string::npos) << text;
    EXPECT_EQ(text.find("hello-42"), std::string::npos) << "redrawn over the shell\n" << text;
    const std::string screen = tmux.screen();
    const size_t title = screen.find("Host probe: before the shell");
    ASSERT_NE(title, std::string::npos);
    const std::string colours = screen.substr(0, title);
    EXPECT_NE(colours.find("44m"), std::string::npos) << "blue background\n" << screen;
    EXPECT_TRUE(colours.find("93") != std::string::npos ||
                colours.find("1;33") != std::string::npos)
        << "yellow\n"
        << screen;

    tmux.send_keys("q");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code() != -1; })) << tmux.text();
    EXPECT_EQ(tmux.exit_code(), 0);
    if (callers_line_on_stdio) {
        EXPECT_EQ(read_file(path("caller.out")), "") << "nothing of the shell reached the caller";
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, HostShellOnTerminal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "CallersLineOnStdio" : "LocalOnly");
                         });

// A shell that leaves the terminal's foreground to a process group of its
// own: the program takes it back and goes on reading keys.
TEST_F(HostProcess, TheTerminalComesBackFromAShellThatKeepsIt) {
    if (!door_testing::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    const std::string shell = path("keeps-terminal.sh");
    std::ofstream(shell) << "#!/bin/sh\nexec " << shell_quote(probe()) << " take-terminal\n";
    fs::permissions(shell, fs::perms::owner_all);
    door_testing::Tmux tmux;
    ASSERT_TRUE(tmux.start("SHELL=" + shell_quote(shell) + " " + shell_quote(probe()) + " shell"));
    ASSERT_TRUE(tmux.wait_until([&] {
        return tmux.text().find("shell ended: 0 (error 0)") != std::string::npos;
    })) << tmux.text();
    tmux.send_keys("q");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code() != -1; })) << tmux.text();
    EXPECT_EQ(tmux.exit_code(), 0);
}

TEST_F(HostProcess, AShellThatCannotStartReturnsAtOnceWithTheFrame) {
    if (!door_testing::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
    door_testing::Tmux tmux;
    ASSERT_TRUE(tmux.start("SHELL=" + shell_quote(path("no-such-shell")) + " " +
                           shell_quote(probe()) + " shell"));
    ASSERT_TRUE(tmux.wait_until([&] {
        return tmux.text().find("shell ended: -1 (error 2)") != std::string::npos;
    })) << tmux.text();
    EXPECT_NE(tmux.text().find("Host probe: before the shell"), std::string::npos) << tmux.text();
    tmux.send_keys("q");
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.exit_code() != -1; })) << tmux.text();
    EXPECT_EQ(tmux.exit_code(), 0);
}

}  // namespace
