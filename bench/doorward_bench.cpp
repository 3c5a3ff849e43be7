// The processor time of whole logons through the real doorward program on a
// board made with doorward-data, the caller on a socket line (a FOSSIL):
//
//   BareStart        doorward without arguments: the process, the machine's
//                    boot and one problem report (exit code 2), for scale;
//   LogonNotAsked    a caller not drawn (PERCENT=0): start-up, banner,
//                    configuration, data files, greeting, look-up, exit;
//   LogonFailed      a caller asked and failing the phone number three
//                    times, the level set and the alert posted (HANGUP=N).
//
// Each iteration is one process; the time reported is its user and system
// time from wait4 (manual time), so the exit handler's one-second pause for
// the caller's terminal, a sleep, costs nothing in it and the caller's typing
// neither. The wall time of each run, less that second, is the counter
// wall_ms_less_pause.
//
//   doorward_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "verify/testing/demo_board.h"
#include "verify/testing/scripted_caller.h"

namespace {

using verify_testing::CallerRun;
using verify_testing::CallerStep;
using verify_testing::DemoBoard;
using verify_testing::ScriptedCaller;

constexpr double kExitPauseSeconds = 1.0;

void run_logons(benchmark::State& state, const std::vector<std::string>& args,
                const std::string& keywords, const std::vector<CallerStep>& script,
                int expected_exit, bool has_exit_pause) {
    DemoBoard board(DOORWARD_DATA_TOOL);
    if (!board.ok()) {
        state.SkipWithError("doorward-data could not make the board");
        return;
    }
    board.write("door.cfg", verify_testing::door_cfg(keywords));
    board.write("node1/tribbs.sys", verify_testing::tribbs_sys("Jane Doe", 30, "Jd"));
    const ScriptedCaller caller(DOORWARD_PROGRAM, {board.drive_c()});
    double wall_ms = 0;
    for (auto _ : state) {
        const CallerRun run = caller.run(args, script);
        if (run.exit_code != expected_exit || !run.script_done) {
            state.SkipWithError(("unexpected run: " + run.console).c_str());
            break;
        }
        state.SetIterationTime(run.cpu_seconds);
        wall_ms += (run.wall_seconds - (has_exit_pause ? kExitPauseSeconds : 0)) * 1000;
    }
    state.counters["wall_ms_less_pause"] =
        benchmark::Counter(wall_ms, benchmark::Counter::kAvgIterations);
}

void BM_BareStart(benchmark::State& state) {
    run_logons(state, {}, "", {}, 2, false);
}

void BM_LogonNotAsked(benchmark::State& state) {
    run_logons(state, {"C:\\DOOR.CFG"}, "PERCENT=0\r\nCONF=1\r\n", {}, 0, true);
}

void BM_LogonFailed(benchmark::State& state) {
    run_logons(state, {"C:\\DOOR.CFG"}, "PERCENT=100\r\nLEVEL=5\r\nHANGUP=N\r\nCONF=1\r\n",
               {{"Enter your phone number ___-___-____: \x1b[0;1;37;40m", "1\r2\r3\r"}}, 1, true);
}

BENCHMARK(BM_BareStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_LogonNotAsked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_LogonFailed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
