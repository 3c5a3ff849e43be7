// start_probe: a test program that starts the door on the host machine
// exactly as the door program does (door_start with its command line), sends
// the caller one line and ends normally, so that door_finish runs at exit.
//
//   start_probe [--cpu-at-status-line F] [--hold-after-finish F] [--display F]
//               [--read-keys] [--key-times F] [--ask [--hang-up]] CONFIG [LOCAL | IRQ]
//
// --cpu-at-status-line F when the status line is drawn, writes "cpu_us N",
//                        the CPU time (user and system) the process has used
//                        since it started, into file F and ends at once (the
//                        start-up benchmark).
// --display F           then shows file F paged, with its more-prompts
//                        (door_display_file_stop), and says "shown".
// --read-keys           then reads keys with door_getkey, answering each with
//                        "key N" on both sides, until the key q (the door's
//                        own endings end it too: F9, time, idle, carrier).
// --pid-file F           with --read-keys, writes the process id into file F
//                        before the first key is read.
// --key-times F          with --read-keys, appends to file F the monotonic
//                        clock (ns) at which each key came back, one a line.
// --hold-after-finish F  after door_finish, shows the local screen, creates
//                        file F.held and waits until file F exists (real time, pc::testing::
//                        kEventWaitLimit at most) before the terminal is given
//                        back, so that a test can read it.
// --ask                  after its line, sends "Your answer: " and reads the
//                        caller's answer up to a carriage return with
//                        com_wait_char (which ends the run with exit code 1
//                        when carrier goes), then sends "You said: ANSWER\n".
// --hang-up              then hangs up with com_hangup and ends with exit
//                        code 1, as the door does for a caller it disconnects.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "console/ansi.h"
#include "console/modem.h"
#include "door/display.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "door/startup.h"
#include "pc/machine.h"
#include "pc/posix/host_machine.h"
#include "pc/testing/event_wait.h"

namespace {

constexpr uint32_t kHoldPollMs = 20;
constexpr int kAnswerWaitSeconds = 60;
constexpr size_t kAnswerBytes = 81;

const char* hold_file = nullptr;
const char* display_file = nullptr;
const char* key_times_file = nullptr;
const char* pid_file = nullptr;
bool read_keys = false;
const char* cpu_file = nullptr;
void (*door_status_line_hook)() = nullptr;  // the door's own drawing, if it has one

long long microseconds(const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_usec;
}

void report_cpu_and_end() {
    if (door_status_line_hook != nullptr) door_status_line_hook();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long used_us = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
    std::FILE* out = std::fopen(cpu_file, "w");
    if (out == nullptr) _exit(3);
    std::fprintf(out, "cpu_us %lld\n", used_us);
    std::fclose(out);
    _exit(0);
}

void ask_the_caller() {
    door_puts("Your answer: ");
    char answer[kAnswerBytes] = {};
    size_t length = 0;
    for (;;) {
        const int c = com_wait_char(kAnswerWaitSeconds);
        if (c == -1 || c == '\r') break;
        if (length + 1 < sizeof answer) answer[length++] = static_cast<char>(c);
    }
    door_printf("You said: %s\n", answer);
}

// Real time, whatever the door's clock rate: the test reads the screen at
// its own pace.
void hold_after_finish() {
    pc::present_screen();
    std::FILE* held = std::fopen((std::string(hold_file) + ".held").c_str(), "w");
    if (held != nullptr) std::fclose(held);
    const auto give_up = std::chrono::steady_clock::now() + pc::testing::kEventWaitLimit;
    while (access(hold_file, F_OK) != 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kHoldPollMs));
    }
}

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void answer_keys() {
    std::snprintf(door_session.title, sizeof door_session.title, "Doorward 10.0");
    if (pid_file != nullptr) {
        std::FILE* out = std::fopen(pid_file, "w");
        if (out == nullptr) _exit(3);
        std::fprintf(out, "%d\n", static_cast<int>(getpid()));
        std::fclose(out);
    }
    std::FILE* times = key_times_file != nullptr ? std::fopen(key_times_file, "a") : nullptr;
    for (;;) {
        const int key = door_getkey();
        if (times != nullptr) {
            std::fprintf(times, "%lld\n", monotonic_ns());
            std::fflush(times);
        }
        if (key == 'q') break;
        door_printf("key %d\n", key);
    }
    if (times != nullptr) std::fclose(times);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> door_argv = {argv[0]};
    bool ask = false;
    bool hang_up = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cpu-at-status-line") == 0 && i + 1 < argc) {
            cpu_file = argv[++i];
        } else if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
            display_file = argv[++i];
        } else if (std::strcmp(argv[i], "--read-keys") == 0) {
            read_keys = true;
        } else if (std::strcmp(argv[i], "--pid-file") == 0 && i + 1 < argc) {
            pid_file = argv[++i];
        } else if (std::strcmp(argv[i], "--key-times") == 0 && i + 1 < argc) {
            key_times_file = argv[++i];
        } else if (std::strcmp(argv[i], "--hold-after-finish") == 0 && i + 1 < argc) {
            hold_file = argv[++i];
        } else if (std::strcmp(argv[i], "--ask") == 0) {
            ask = true;
        } else if (std::strcmp(argv[i], "--hang-up") == 0) {
            hang_up = true;
        } else {
            door_argv.push_back(argv[i]);
        }
    }
    door_argv.push_back(nullptr);

    pc::boot_host_machine();
    // Runs after door_finish (registered later, run earlier) and before the
    // terminal is given back (registered by the boot, run last).
    if (hold_file != nullptr) std::atexit(hold_after_finish);
    if (cpu_file != nullptr) {
        door_status_line_hook = status_line_hook;
        status_line_hook = report_cpu_and_end;
    }

    door_start(static_cast<int>(door_argv.size() - 1), door_argv.data());
    door_puts("Doorward start probe\n");
    if (display_file != nullptr) {
        door_display_file_stop(display_file);
        door_puts("shown\n");
    }
    if (read_keys) answer_keys();
    if (!ask) return 0;
    ask_the_caller();
    if (!hang_up) return 0;
    com_hangup();
    return 1;
}
