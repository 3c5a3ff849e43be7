// host_probe: a test program that runs on the host machine, for the process
// and terminal tests of the host library.
//
//   host_probe wait PIDFILE [end-process]
//                             shows a frame, writes its process id to PIDFILE
//                             and waits: a key ends it with exit code 0, the
//                             host's hang-up request (SIGHUP, SIGTERM,
//                             SIGPIPE) with 1, both through std::exit; with
//                             end-process, SIGHUP and SIGTERM end it at once.
//   host_probe shell          shows a frame, runs COMMAND.COM (INT 21h 4Bh),
//                             shows "shell ended: N", then waits for a key.
//   host_probe settings       prints the machine settings the environment
//                             gives, one a line, after what it said of them.
//   host_probe take-terminal  a stand-in for a shell with job control that
//                             ends without giving the terminal back: makes
//                             a process group of its own the terminal's
//                             foreground and exits.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/bios.h"
#include "pc/console_io.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/posix/host_machine.h"
#include "pc/posix/machine_settings.h"

namespace {

constexpr uint8_t kTitleAttribute = 0x1E;  // yellow on blue

void show_title(const char* title) {
    for (size_t i = 0; title[i] != '\0' && i < 80; ++i) {
        pc::pokeb(pc::kColorTextSegment, static_cast<uint16_t>(i * 2),
                  static_cast<uint8_t>(title[i]));
        pc::pokeb(pc::kColorTextSegment, static_cast<uint16_t>(i * 2 + 1), kTitleAttribute);
    }
    pc::Regs r;
    r.ax = 0x0200;  // cursor to row 3, column 1
    r.dx = 0x0200;
    pc::intr(pc::kIntVideo, r);
}

bool key_waiting() {
    pc::Regs r;
    r.ax = 0x0100;
    pc::intr(pc::kIntKeyboard, r);
    return !r.zero;
}

// Waits until a key (exit code 0) or the host's hang-up request (1).
[[noreturn]] void wait_for_end() {
    for (;;) {
        if (pc::hangup_requested()) std::exit(1);
        if (key_waiting()) std::exit(0);
        pc::idle_wait();
    }
}

void print_settings() {
    const pc::HostSettings settings = pc::machine_config_from_environment().host;
    for (int i = 0; i < pc::kDriveLetters; ++i) {
        if (!settings.drives[i].empty())
            std::printf("drive %c: %s\n", 'A' + i, settings.drives[i].c_str());
    }
    for (int i = 0; i < pc::kComPorts; ++i) {
        if (settings.com_lines[i])
            std::printf("COM%d: %s\n", i + 1, settings.com_lines[i]->c_str());
    }
    static constexpr const char* kConsoles[] = {"automatic", "tty", "none"};
    std::printf("console: %s\n", kConsoles[static_cast<int>(settings.console)]);
    std::printf("caller charset: %s\n",
                settings.caller_charset == pc::CallerCharset::utf8 ? "utf-8" : "cp437");
    std::printf("clock rate: %u\n", static_cast<unsigned>(settings.clock_rate));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "settings") == 0) {
        print_settings();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "take-terminal") == 0) {
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, nullptr);
        return setpgid(0, 0) == 0 && tcsetpgrp(STDIN_FILENO, getpgrp()) == 0 ? 0 : 3;
    }
    const bool end_process = argc == 4 && std::strcmp(argv[3], "end-process") == 0;
    const bool wait = (argc == 3 || end_process) && std::strcmp(argv[1], "wait") == 0;
    const bool shell = argc == 2 && std::strcmp(argv[1], "shell") == 0;
    if (!wait && !shell) {
        std::fprintf(
            stderr,
            "usage: host_probe wait PIDFILE [end-process] | shell | settings | take-terminal\n");
        return 2;
    }
    pc::boot_host_machine(pc::HostConsole::from_environment, end_process
                                                                 ? pc::HostSignals::end_process
                                                                 : pc::HostSignals::lost_carrier);
    if (wait) {
        show_title("Host probe: waiting");
        std::FILE* pid_file = std::fopen(argv[2], "w");
        if (pid_file == nullptr) return 3;
        std::fprintf(pid_file, "%d\n", static_cast<int>(getpid()));
        std::fclose(pid_file);
        pc::con_printf("waiting for a key\n");
        wait_for_end();
    }
    show_title("Host probe: before the shell");
    pc::con_printf("frame before the shell\n");
    uint16_t error = 0;
    const int result = pc::dos_exec("COMMAND.COM", &error);
    pc::con_printf("shell ended: %d (error %u)\n", result, static_cast<unsigned>(error));
    wait_for_end();
}
