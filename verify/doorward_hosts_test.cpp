// The door under each host of the README's recipes. Every recipe is a file in
// hosts/ that the README shows verbatim (the first test holds them to it);
// each test installs one on a scratch board, where the recipe's /srv/bbs is
// the board, /usr/local/bin/doorward the built door, /usr/local/lib/doorward
// the folder of the installed recipe scripts and port 2323 a free loopback
// port. The host itself where it is a program of this machine (socat,
// openbsd-inetd, systemd-socket-activate), else a stand-in, then does what
// the host does: writes the drop file it writes and hands the door the line
// the way it does; and the test as the caller answers the two questions.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/testing/process.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/loopback_port.h"
#include "verify/testing/scripted_caller.h"
#include "verify/testing/socat_node.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using verify_testing::DemoBoard;
using verify_testing::free_port;

// How long any one event may take before the test gives up on it: a bound
// for a broken door, never a pace the test keeps.
constexpr auto kEventLimit = 30s;

std::string source_file(const std::string& relative) {
    std::ifstream in(fs::path(DOORWARD_SOURCE_DIR) / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text as a code block of the README: each line indented four spaces,
// empty lines empty.
std::string as_readme_block(const std::string& text) {
    std::string block;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        block += (line.empty() ? "" : "    " + line) + "\n";
    }
    return block;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Whitespace-separated words, as inetd and systemd (without quotes) split a
// command line.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> all;
    for (std::string word; in >> word;) all.push_back(word);
    return all;
}

// The value of `key` in a recipe's "key: value" or "key=value" line.
std::string value_of(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }
    return {};
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A TCP socket bound to a loopback port of its own, which `port` is set to.
int bound_socket(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A listening loopback socket on a port of its own.
struct Listener {
    explicit Listener(int backlog = 4) : fd(bound_socket(port)) { listen(fd, backlog); }
    ~Listener() { close(fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // The next connection, or -1 when none comes within the event limit.
    [[nodiscard]] int accept_one() const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, std::chrono::milliseconds(kEventLimit).count()) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int port = 0;
    int fd = -1;
};

// A connection to `port` on the loopback interface once something listens
// there (a host started just now), or -1 when nothing does within the limit.
int connect_when_listening(int port) {
    const auto until = std::chrono::steady_clock::now() + kEventLimit;
    while (std::chrono::steady_clock::now() < until) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// Two connected ends of a loopback TCP connection: the host's and the caller's.
struct TcpPair {
    TcpPair() {
        const Listener listener;
        caller = connect_when_listening(listener.port);
        host = listener.accept_one();
    }
    int host = -1;
    int caller = -1;
};

// The caller at its end of the line: what the door sent, and keys typed.
class Caller {
  public:
    explicit Caller(int fd) : fd_(fd) {}
    ~Caller() {
        if (fd_ >= 0) close(fd_);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Reads until `text` has come after what was waited for before; false
    // when the line ends or the limit passes first.
    bool wait_for(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + kEventLimit;
        for (;;) {
            const size_t found = received_.find(text, searched_);
            if (found != std::string::npos) {
                searched_ = found + text.size();
                return true;
            }
            if (ended_ || std::chrono::steady_clock::now() > until || !read_some()) return false;
        }
    }
    void type(const std::string& keys) const { (void)!write(fd_, keys.data(), keys.size()); }
    // Reads until the door's end closes (or a pty's slave side is gone).
    bool wait_for_end() {
        const auto until = std::chrono::steady_clock::now() + kEventLimit;
        while (!ended_) {
            if (std::chrono::steady_clock::now() > until || !read_some()) return ended_;
        }
        return true;
    }
    [[nodiscard]] const std::string& received() const { return received_; }

  private:
    // One wait for input; false when nothing came within the limit.
    bool read_some() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, std::chrono::milliseconds(kEventLimit).count()) != 1) return false;
        char chunk[4096];
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            ended_ = true;  // end of stream, or EIO from a pty without its slave
        } else {
            received_.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }

    int fd_ = -1;
    std::string received_;
    size_t searched_ = 0;
    bool ended_ = false;
};

// Jane Doe answers both questions right.
void answer_both_questions(Caller& caller) {
    ASSERT_TRUE(caller.wait_for("Enter your phone number")) << caller.received();
    caller.type("5551234567\r");
    ASSERT_TRUE(caller.wait_for("Enter your birthdate")) << caller.received();
    caller.type("040470\r");
    ASSERT_TRUE(caller.wait_for("Correct!")) << caller.received();
}

// Three wrong phone numbers: the door hangs up (HANGUP=Y).
void fail_the_phone_number(Caller& caller) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(caller.wait_for("Enter your phone number")) << caller.received();
        caller.type("5550000000\r");
    }
    ASSERT_TRUE(caller.wait_for("Incorrect!")) << caller.received();
}

// The exit code of child `pid`, or -1 when it does not exit by itself
// within the limit (it is killed then) or ends by a signal.
int exit_code_of(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + kEventLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stops a host the test started (its process id), and reaps it.
void stop_host(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

[[noreturn]] void exec_words(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& word : argv) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
}

class Hosts : public ::testing::Test {
  protected:
    Hosts() : board_(door_testing::built_program("tools", "doorward-data")) {}

    void SetUp() override {
        ASSERT_TRUE(board_.ok());
        port_ = free_port();
        board_.write("doors/node1.cfg", installed(recipe("hosts/node1.cfg")));
        fs::create_directories(board_.root() / "logs");
    }

    // A recipe from hosts/, which the README must show as it stands.
    static std::string recipe(const std::string& relative) {
        const std::string text = source_file(relative);
        EXPECT_FALSE(text.empty()) << relative;
        return text;
    }
    // The recipe's text on this board.
    [[nodiscard]] std::string installed(std::string text) const {
        const std::string root = board_.root().string();
        replace_all(text, "/usr/local/bin/doorward",
                    door_testing::built_program("verify", "doorward"));
        replace_all(text, "/usr/local/lib/doorward", root + "/lib");
        replace_all(text, "/srv/bbs", root);
        replace_all(text, "2323", std::to_string(port_));
        return text;
    }
    // Installs a recipe script in /usr/local/lib/doorward; its path there.
    [[nodiscard]] std::string install_script(const std::string& relative) const {
        const std::string name = fs::path(relative).filename().string();
        board_.write("lib/" + name, installed(recipe(relative)));
        const fs::path path = board_.root() / "lib" / name;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    // The host writes node 1's TRIBBS.SYS, as every host here does: Jane Doe
    // on COM1 at 38400.
    void write_tribbs_sys() const {
        board_.write("node1/TRIBBS.SYS", verify_testing::tribbs_sys("Jane Doe", 30, "Jd"));
    }
    // The log's text once it holds a line: the door writes it as it exits.
    [[nodiscard]] std::string log_once_written(const std::string& relative = "logs/doorward.log",
                                               const std::string& text = "\n") const {
        const auto until = std::chrono::steady_clock::now() + kEventLimit;
        while (std::chrono::steady_clock::now() < until) {
            if (board_.exists(relative)) {
                const std::string log = board_.read(relative);
                if (log.find(text) != std::string::npos) return log;
            }
            std::this_thread::sleep_for(5ms);
        }
        return board_.exists(relative) ? board_.read(relative) : "";
    }
    void expect_passed_in_the_log() const {
        const std::string log = log_once_written();
        EXPECT_NE(log.find("node 1 Jane Doe #2 level 30: passed"), std::string::npos) << log;
    }
    // Jane calls the host on its port and answers both questions; the door
    // ends the call and logs her as passed.
    void jane_passes_through_the_port() const {
        {
            Caller caller(connect_when_listening(port_));
            answer_both_questions(caller);
            EXPECT_TRUE(caller.wait_for_end());
        }
        expect_passed_in_the_log();
    }

    DemoBoard board_;
    int port_ = 0;
};

// Every recipe file is in the README as it stands, so that what a sysop
// copies from the README is what these tests run.
TEST_F(Hosts, EveryRecipeIsTheReadmesOwnText) {
    const std::string readme = source_file("README.md");
    ASSERT_FALSE(readme.empty());
    int recipes = 0;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(DOORWARD_SOURCE_DIR) / "hosts")) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), DOORWARD_SOURCE_DIR).string();
        EXPECT_NE(readme.find(as_readme_block(recipe(relative))), std::string::npos)
            << relative << " is not in README.md as it stands";
        ++recipes;
    }
    EXPECT_EQ(recipes, 11);
}

// Synchronet, drop file type TriBBS: with standard I/O the door's standard
// input and output are a pty that Synchronet holds (it speaks telnet to the
// caller itself); with the socket, the door inherits the caller's raw telnet
// connection and %H on its command line is the descriptor. %# is the node.
TEST_F(Hosts, Synchronet) {
    for (const bool socket_io : {false, true}) {
        SCOPED_TRACE(socket_io ? "socket" : "standard I/O");
        write_tribbs_sys();
        std::string command = installed(recipe(socket_io ? "hosts/synchronet/command-socket"
                                                         : "hosts/synchronet/command-stdio"));
        replace_all(command, "%#", "1");
        int door_end = -1, caller_end = -1;
        if (socket_io) {
            const TcpPair pair;
            door_end = pair.host;
            caller_end = pair.caller;
            replace_all(command, "%H", std::to_string(door_end));
        } else {
            caller_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(caller_end, 0);
            ASSERT_EQ(grantpt(caller_end), 0);
            ASSERT_EQ(unlockpt(caller_end), 0);
        }
        ASSERT_GE(caller_end, 0);
        const std::string pty = socket_io ? "" : ptsname(caller_end);
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            if (socket_io) {
                fcntl(door_end, F_SETFD, 0);
                const int null_fd = open("/dev/null", O_RDWR);
                dup2(null_fd, STDIN_FILENO);
                dup2(null_fd, STDOUT_FILENO);
            } else {
                const int slave = open(pty.c_str(), O_RDWR);
                dup2(slave, STDIN_FILENO);
                dup2(slave, STDOUT_FILENO);
            }
            exec_words(words(command));
        }
        if (door_end >= 0) close(door_end);
        Caller caller(caller_end);
        answer_both_questions(caller);
        if (socket_io) {
            EXPECT_NE(caller.received().find("\xFF\xFB\x01"), std::string::npos)
                << "the door offers to echo: it speaks telnet on the socket";
        } else {
            EXPECT_EQ(caller.received().find('\xFF'), std::string::npos) << "plain bytes on a pty";
        }
        EXPECT_EQ(exit_code_of(pid), 0);
        expect_passed_in_the_log();
        fs::remove(board_.root() / "logs/doorward.log");
    }
}

// The command and arguments of an ENiGMA½ door entry, its {node} and
// {srvPort} filled in.
std::vector<std::string> enigma_command(const std::string& entry, int server_port) {
    std::vector<std::string> argv = {value_of(entry, "cmd:")};
    const size_t open = entry.find("args: [");
    const size_t end = entry.find(']', open);
    std::istringstream args(entry.substr(open + 7, end - open - 7));
    for (std::string line; std::getline(args, line);) {
        const size_t first = line.find('"');
        if (first == std::string::npos) continue;
        std::string arg = line.substr(first + 1, line.rfind('"') - first - 1);
        replace_all(arg, "{node}", "1");
        replace_all(arg, "{srvPort}", std::to_string(server_port));
        argv.push_back(arg);
    }
    return argv;
}

// ENiGMA½, dropFileType TRIBBS, writes TRIBBS.SYS into its drop-file folder
// (paths.dropFiles, here /srv/bbs) under node1. With io: stdio the door's
// standard input, output and error are a pty; with io: socket ENiGMA½ listens
// on {srvPort} and the door connects to it, plain bytes both ways (ENiGMA½
// speaks telnet to the caller); a host that passes the caller's raw telnet
// through its port takes telnet:tcp: instead.
TEST_F(Hosts, Enigma) {
    const struct {
        const char* recipe;
        bool telnet;
    } cases[] = {
        {"hosts/enigma/doorward-stdio.hjson", false},
        {"hosts/enigma/doorward-socket.hjson", false},
        {"hosts/enigma/doorward-socket.hjson", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.recipe) + (c.telnet ? " with telnet:tcp:" : ""));
        std::string entry = installed(recipe(c.recipe));
        EXPECT_EQ(value_of(entry, "dropFileType:"), "TRIBBS");
        const bool socket_io = value_of(entry, "io:") == "socket";
        if (c.telnet) replace_all(entry, "--line=tcp:", "--line=telnet:tcp:");
        write_tribbs_sys();
        const Listener server;
        const std::vector<std::string> argv = enigma_command(entry, server.port);
        int pty_master = -1;
        std::string pty;
        if (!socket_io) {
            pty_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(pty_master, 0);
            ASSERT_EQ(grantpt(pty_master), 0);
            ASSERT_EQ(unlockpt(pty_master), 0);
            pty = ptsname(pty_master);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            if (!socket_io) {
                const int slave = open(pty.c_str(), O_RDWR);
                for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, fd);
            }
            exec_words(argv);
        }
        Caller caller(socket_io ? server.accept_one() : pty_master);
        answer_both_questions(caller);
        EXPECT_EQ(caller.received().find("\xFF\xFB\x01") != std::string::npos, c.telnet)
            << "telnet offers only on a telnet: line";
        EXPECT_EQ(exit_code_of(pid), 0);
        expect_passed_in_the_log();
        fs::remove(board_.root() / "logs/doorward.log");
    }
}

// socat listens on port 2323 and runs the node's script for each connection;
// the script records the door's exit code. A caller who fails is hung up on,
// and socat's SIGTERM to the script half a second later (the door is still
// in its closing pause, at the real clock rate) finds the trap.
TEST_F(Hosts, Socat) {
    if (!verify_testing::program_installed("socat")) GTEST_SKIP() << "socat is not installed";
    write_tribbs_sys();
    (void)install_script("hosts/socat/doorward-node.sh");
    const std::string listener = install_script("hosts/socat/doorward-socat.sh");
    const pid_t socat = fork();
    if (socat == 0) {
        setenv("DOORWARD_TEST_CLOCK_RATE", "1", 1);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        exec_words({"/bin/sh", listener});
    }
    {
        Caller caller(connect_when_listening(port_));
        fail_the_phone_number(caller);
        EXPECT_TRUE(caller.wait_for_end()) << "hung up";
    }
    const std::string exits = log_once_written("logs/node1-exits.log", "exit code");
    EXPECT_NE(exits.find(" node 1 exit code 1\n"), std::string::npos) << exits;
    EXPECT_NE(log_once_written().find("failed the phone number; level set to 5; hung up"),
              std::string::npos);
    stop_host(socat);
}

// openbsd-inetd, in the foreground, runs the door for each connection with
// the connection as its standard input, output and error; the recipe's line
// is its whole configuration, its user the test's own (the line's is the BBS's).
TEST_F(Hosts, Inetd) {
    const std::string inetd = "/usr/sbin/inetd";
    if (!fs::exists(inetd)) GTEST_SKIP() << "openbsd-inetd is not installed";
    std::string line = installed(recipe("hosts/inetd/inetd.conf"));
    const std::vector<std::string> fields = words(line);
    ASSERT_GE(fields.size(), 7u);
    EXPECT_EQ(fields[1], "stream");
    EXPECT_EQ(fields[3], "nowait");
    replace_all(line, " " + fields[4] + " ", std::string(" ") + getpwuid(geteuid())->pw_name + " ");
    board_.write("inetd.conf", line);
    write_tribbs_sys();
    const pid_t daemon = fork();
    if (daemon == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null_fd, fd);
        exec_words({inetd, "-d", (board_.root() / "inetd.conf").string()});
    }
    jane_passes_through_the_port();
    stop_host(daemon);
}

// systemd's socket activation with Accept=yes, as systemd-socket-activate
// does it: a door for each connection, the connection its standard input and
// output (StandardInput=socket), and the command the unit's ExecStart=.
TEST_F(Hosts, SystemdSocketActivation) {
    const std::string activate = "/usr/bin/systemd-socket-activate";
    if (!fs::exists(activate)) GTEST_SKIP() << "systemd-socket-activate is not installed";
    const std::string socket_unit = installed(recipe("hosts/systemd/doorward.socket"));
    const std::string service_unit = installed(recipe("hosts/systemd/doorward@.service"));
    EXPECT_EQ(value_of(socket_unit, "Accept="), "yes");
    EXPECT_EQ(value_of(service_unit, "StandardInput="), "socket");
    EXPECT_EQ(value_of(service_unit, "StandardOutput="), "socket");
    std::vector<std::string> argv = {activate, "--accept", "--inetd", "--listen",
                                     value_of(socket_unit, "ListenStream=")};
    const char* rate = std::getenv("DOORWARD_TEST_CLOCK_RATE");
    if (rate != nullptr) argv.push_back(std::string("--setenv=DOORWARD_TEST_CLOCK_RATE=") + rate);
    for (const std::string& word : words(value_of(service_unit, "ExecStart=")))
        argv.push_back(word);
    write_tribbs_sys();
    const pid_t activator = fork();
    if (activator == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) dup2(null_fd, fd);
        exec_words(argv);
    }
    jane_passes_through_the_port();
    stop_host(activator);
}

// A host that writes both DOOR32.SYS and TRIBBS.SYS, the caller's raw telnet
// socket inherited at the descriptor DOOR32.SYS names, runs the recipe's
// script with the node number. For another comm type the script leaves the
// line to DOORWARD_COM1.
TEST_F(Hosts, Door32AndTribbs) {
    const std::string script = install_script("hosts/door32/doorward-door32.sh");
    for (const char* comm_type : {"2", "1"}) {
        SCOPED_TRACE(std::string("comm type ") + comm_type);
        write_tribbs_sys();
        const TcpPair pair;
        ASSERT_GE(pair.host, 0);
        const std::string handle = std::to_string(pair.host);
        board_.write("node1/door32.sys",
                     std::string(comm_type) + "\r\n" + (comm_type[0] == '2' ? handle : "0") +
                         "\r\n38400\r\nThe Board\r\n2\r\nJane Doe\r\nJd\r\n30\r\n45\r\n1\r\n1\r\n");
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            fcntl(pair.host, F_SETFD, 0);
            if (comm_type[0] != '2') setenv("DOORWARD_COM1", ("telnet:fd:" + handle).c_str(), 1);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, STDIN_FILENO);
            dup2(null_fd, STDOUT_FILENO);
            exec_words({"/bin/sh", script, "1"});
        }
        close(pair.host);
        Caller caller(pair.caller);
        answer_both_questions(caller);
        EXPECT_NE(caller.received().find("\xFF\xFB\x01"), std::string::npos) << "spoken as telnet";
        EXPECT_EQ(exit_code_of(pid), 0);
        expect_passed_in_the_log();
        fs::remove(board_.root() / "logs/doorward.log");
    }
}

// Any other host that writes TRIBBS.SYS: doorward-dropfile on the node's
// configuration shows what the door will take from it, and refuses, as the
// door does, a TRIBBS.SYS short of its 19 lines (one that leaves a line out).
TEST_F(Hosts, DoorwardDropfileChecksAnotherHostsTribbsSys) {
    const std::string tool = door_testing::built_program("tools", "doorward-dropfile");
    const std::string config = (board_.root() / "doors/node1.cfg").string();
    write_tribbs_sys();
    const auto whole = door_testing::run_program(tool, {config}, {});
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_NE(whole.out.find("user_name: Jane Doe\n"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("com_port: 1\n"), std::string::npos) << whole.out;

    std::string short_file = verify_testing::tribbs_sys("Jane Doe", 30, "Jd");
    short_file.erase(short_file.rfind("\r\n", short_file.size() - 3) + 2);  // line 19 gone
    board_.write("node1/TRIBBS.SYS", short_file);
    const auto short_run = door_testing::run_program(tool, {config}, {});
    EXPECT_EQ(short_run.exit_code, 1);
    EXPECT_NE(short_run.err.find("Error reading file: "), std::string::npos) << short_run.err;
    EXPECT_NE(short_run.err.find("TRIBBS.SYS!"), std::string::npos) << short_run.err;
}

// ---------------------------------------------------------------- the line on the command line

using verify_testing::CallerLine;
using verify_testing::CallerStep;
using verify_testing::ScriptedCaller;

class LineOption : public ::testing::Test {
  protected:
    LineOption() : board_(door_testing::built_program("tools", "doorward-data")) {}
    void SetUp() override {
        ASSERT_TRUE(board_.ok());
        board_.write("door.cfg", verify_testing::door_cfg("PERCENT=100\r\n"));
        board_.write("node1/tribbs.sys", verify_testing::tribbs_sys("Jane Doe", 30, "Jd"));
    }
    [[nodiscard]] ScriptedCaller caller(const std::vector<std::string>& environment) const {
        std::vector<std::string> all = {board_.drive_c()};
        all.insert(all.end(), environment.begin(), environment.end());
        return ScriptedCaller(door_testing::built_program("verify", "doorward"), all);
    }
    DemoBoard board_;
};

// --line=SETTING before CONFIG is COM1's line: it wins over DOORWARD_COM1,
// the last of several holds, a line that is no use is named as the option,
// and the run sees the command line without it.
TEST_F(LineOption, NamesTheCallersLineBeforeTheConfiguration) {
    const std::vector<CallerStep> passing = {{"Enter your phone number", "5551234567\r"},
                                             {"Enter your birthdate", "040470\r"},
                                             {"Correct!", ""}};
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int exit_code;
        std::string console;
    } cases[] = {
        {{"--line=fd:7", "C:\\DOOR.CFG"}, {"DOORWARD_COM1=/nonexistent/ttyS9"}, 0, ""},
        {{"--line=/nonexistent/ttyS9", "--line=fd:7", "C:\\DOOR.CFG"}, {}, 0, ""},
        {{"--line=fd:99", "C:\\DOOR.CFG"}, {}, 1, "--line=fd:99: descriptor 99 is not open\n"},
        {{"--line=", "C:\\DOOR.CFG"}, {}, 1, "--line=: names no line\n"},
        {{"--line=fd:7"}, {}, 2, "You MUST give the configuration file name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        ScriptedCaller door = caller(c.environment);
        door.hand_socket_at(7);
        const auto run = door.run(c.args, c.exit_code == 0 ? passing : std::vector<CallerStep>{});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.console;
        EXPECT_EQ(run.console, c.console);
        if (c.exit_code == 0) EXPECT_TRUE(run.script_done) << run.received;
        if (c.exit_code != 0) EXPECT_EQ(run.received, "") << "nothing is sent";
    }
    const auto help = door_testing::run_program(door_testing::built_program("verify", "doorward"),
                                                {"--line=fd:7", "--help"}, {});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: doorward [--line=SETTING] CONFIG [LOCAL | IRQ]\n", 0), 0u)
        << help.out;
}

// ---------------------------------------------------------------- tcp lines

// Whether a connection from here to loopback port `port` waits for its
// answer (SYN_SENT in the kernel's table).
bool connection_waiting_for(int port) {
    std::ifstream table("/proc/net/tcp");
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        const std::vector<std::string> fields = words(line);
        if (fields.size() > 3 && fields[2] == remote && fields[3] == "02") return true;
    }
    return false;
}

// A host whose port answers nobody: its queue holds one connection already.
struct UnansweringHost {
    UnansweringHost() : filler(connect_when_listening(listener.port)) {}
    ~UnansweringHost() { close(filler); }
    UnansweringHost(const UnansweringHost&) = delete;
    UnansweringHost& operator=(const UnansweringHost&) = delete;
    Listener listener{0};
    int filler = -1;
};

// While the door waits for a host that does not answer, the BBS's SIGTERM
// ends it at once as a hang-up; with no signal the wait ends at its bound
// (10 s on the door's clock) with one console line. Nothing is sent either way.
TEST_F(LineOption, TheWaitForTheHostIsBoundedAndHearsTheBbs) {
    for (const bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "no answer");
        const UnansweringHost host;
        ASSERT_GE(host.filler, 0);
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const std::string line = "--line=tcp:127.0.0.1:" + std::to_string(host.listener.port);
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            dup2(err[1], STDERR_FILENO);
            door_testing::exec_program(door_testing::built_program("verify", "doorward"),
                                       {line, "C:\\DOOR.CFG"},
                                       {board_.drive_c(), "DOORWARD_CONSOLE=none"});
        }
        close(err[1]);
        if (signal) {
            const auto until = std::chrono::steady_clock::now() + kEventLimit;
            while (!connection_waiting_for(host.listener.port) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(5ms);
            kill(pid, SIGTERM);
        }
        EXPECT_EQ(exit_code_of(pid), 1);
        std::string console;
        char chunk[512];
        for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
            console.append(chunk, static_cast<size_t>(n));
        close(err[0]);
        EXPECT_EQ(console, signal ? "" : line + ": no answer within 10 s\n");
    }
}

}  // namespace
