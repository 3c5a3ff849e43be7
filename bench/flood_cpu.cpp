// The processor time a flooding caller costs the doorward program: a caller
// on a socket line (a FOSSIL) who, at the phone-number prompt, sends digits
// and backspaces at 10 MB/s for a few seconds while reading all the door
// echoes; then the BBS stops the node (SIGTERM). The figure is the door's
// user + system time per second of the flood, and how many of the bytes the
// line took. The drop file gives the caller's rate, which the door sets on
// the FOSSIL (a rate the FOSSIL has no code for, such as 115200, leaves the
// fastest, 115200).
//
//   flood_cpu [SECONDS] [RATE]     (defaults 5 and 38400)

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "verify/testing/demo_board.h"
#include "verify/testing/scripted_caller.h"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string rate = argc > 2 ? argv[2] : "38400";
    constexpr size_t kRate = 10'000'000;
    verify_testing::DemoBoard board(DOORWARD_DATA_TOOL);
    if (!board.ok()) {
        std::fputs("doorward-data could not make the board\n", stderr);
        return 1;
    }
    board.write("door.cfg", verify_testing::door_cfg("PERCENT=100\r\nCONF=1\r\n"));
    std::string dropfile = verify_testing::tribbs_sys("Jane Doe", 30, "Jd");
    const std::string given_rate = "\r\n38400\r\n";
    dropfile.replace(dropfile.find(given_rate), given_rate.size(), "\r\n" + rate + "\r\n");
    board.write("node1/tribbs.sys", dropfile);
    const verify_testing::ScriptedCaller caller(DOORWARD_PROGRAM, {board.drive_c()});
    const std::string prompt = "Enter your phone number ___-___-____: \x1b[0;1;37;40m";
    verify_testing::CallerStep flood{prompt, "5\b"};
    flood.flood_bytes_per_second = kRate;
    verify_testing::CallerStep stop{"", "", false, SIGTERM, std::chrono::seconds(seconds)};
    const verify_testing::CallerRun run =
        caller.run({"C:\\DOOR.CFG"}, {flood, stop}, verify_testing::CallerLine::socket,
                   std::chrono::seconds(seconds + 30));
    if (!run.script_done) {
        std::fprintf(stderr, "the flood did not run (exit %d): %s\n", run.exit_code,
                     run.console.c_str());
        return 1;
    }
    std::printf("flood of %zu bytes a second for %d s at %s bps: %zu bytes taken, exit code %d\n",
                kRate, seconds, rate.c_str(), run.flooded_bytes, run.exit_code);
    std::printf("door processor time: %.3f s in %.2f s of wall time\n", run.cpu_seconds,
                run.wall_seconds);
    // Start-up and the exit are small beside the flood: all of it counts.
    std::printf("flood: %.1f%% of one core\n", 100 * run.cpu_seconds / seconds);
    return 0;
}
