// A node run as a Linux BBS with a socat front end runs it: socat takes the
// caller's connection and hands it to doorward as standard input and output
// (DOORWARD_COM1=stdio, a FOSSIL line), while the door's local screen is the
// sysop's terminal socat runs on (a tmux pane). And the test's end of such a
// connection when the test plays the caller itself.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "door/testing/process.h"
#include "pc/testing/event_wait.h"
#include "verify/testing/demo_board.h"

namespace verify_testing {

inline bool program_installed(const std::string& name) {
    return door_testing::run_shell("command -v " + name).first == 0;
}

// The command line for the sysop's pane: socat on `address` (the caller's
// side, in socat's address syntax) running the door with `door_args` on the
// board, the connection as COM1's `line` (stdio, or telnet:stdio when the
// caller's side is a raw telnet connection). The exit code is the door's, its process id is in
// door.pid on the board, and the terminal's settings are saved in stty.before and stty.after there,
// around the run.
inline std::string socat_node(const DemoBoard& board, const std::string& address,
                              const std::string& door_args, const std::string& line = "stdio") {
    const std::string root = board.root().string();
    board.write("node.sh",
                "echo $$ > " + door_testing::shell_quote(root + "/door.pid") +
                    "\nexec env DOORWARD_CONSOLE=tty DOORWARD_COM1=" + line +
                    " DOORWARD_DRIVE_C=" + door_testing::shell_quote(root) + " " +
                    door_testing::shell_quote(door_testing::built_program("verify", "doorward")) +
                    " " + door_args + "\n");
    return "stty -a > " + root + "/stty.before; socat " + address + " SYSTEM:'sh " + root +
           "/node.sh',nofork; code=$?; stty -a > " + root + "/stty.after; (exit $code)";
}

// The test as the caller, at the end of a Unix socket that the node's socat
// connects to.
class CallerSocket {
  public:
    explicit CallerSocket(const std::string& path) : path_(path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0) {
            close(listener_);
            listener_ = -1;
        }
    }
    ~CallerSocket() {
        hang_up();
        if (listener_ >= 0) close(listener_);
    }
    CallerSocket(const CallerSocket&) = delete;
    CallerSocket& operator=(const CallerSocket&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // Waits (at most 10 s) for the node to connect.
    bool answer() {
        pollfd ready{listener_, POLLIN, 0};
        if (listener_ < 0 || poll(&ready, 1, 10'000) != 1) return false;
        line_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return line_ >= 0;
    }
    // Reads until `text` has arrived; true when it did.
    bool receive(const std::string& text) {
        const auto until = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
        while (received_.find(text, searched_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return false;
            char chunk[512];
            const ssize_t n = recv(line_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                received_.append(chunk, static_cast<size_t>(n));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        searched_ = received_.find(text, searched_) + text.size();
        return true;
    }
    void send(const std::string& keys) const {
        (void)!::send(line_, keys.data(), keys.size(), MSG_NOSIGNAL);
    }
    void hang_up() {
        if (line_ >= 0) close(line_);
        line_ = -1;
    }

  private:
    std::string path_;
    int listener_ = -1;
    int line_ = -1;
    std::string received_;
    size_t searched_ = 0;
};

}  // namespace verify_testing
