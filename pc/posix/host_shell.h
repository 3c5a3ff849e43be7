// The host's command interpreter as a child program on the sysop's terminal.
#pragma once

namespace pc {

// $SHELL, or /bin/sh when it is unset or empty.
[[nodiscard]] const char* host_shell();

// Runs `program` (with no arguments but its name) in `cwd`, reading from
// `in_fd` and writing to `out_fd` (standard output and error), and waits
// until it ends. It inherits no other descriptor and the default signal
// actions; while it runs, the program ignores SIGINT and SIGQUIT as system()
// does, so Ctrl-C at the terminal reaches the child alone. Returns the exit
// status (128 + n when signal n ended it), or -errno when it could not be
// started (no such folder or program, no process left). A child that took
// the terminal's foreground for a process group of its own and did not give
// it back leaves it to this process again.
//
// The child leads a process group of its own, which has the terminal's
// foreground while it runs when this process had it. Once `stop_requested`
// (null: never; asked at least every tick) is true, the group is told to hang
// up (SIGHUP, with SIGCONT for a stopped shell) and is killed (SIGKILL) when
// its leader has not ended 5 s later.
[[nodiscard]] int run_program_on_terminal(const char* program, const char* cwd, int in_fd,
                                          int out_fd, bool (*stop_requested)() = nullptr);

}  // namespace pc
