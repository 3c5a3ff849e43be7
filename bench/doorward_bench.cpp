// The processor time of whole logons through the real doorward program on a
// board made with doorward-data, the caller on a socket line (a FOSSIL):
//
//   TrueStart        /bin/true: a bare process start, for scale;
//   BareStart        doorward without arguments: the process, the machine's
//                    boot and one problem report (exit code 2), for scale;
//   LogonNotAsked/N  a caller not drawn (PERCENT=0) on a tree of N users:
//                    start-up, banner, configuration, data files, greeting,
//                    look-up, exit. The users beyond the board's four are
//                    named "Scale User 00001" and on, names that the index's
//                    hash keeps together, entered before the board's own, so
//                    with 60,000 the caller's name lies at the end of a
//                    chain of about 50,000 slots;
//   LogonFailed      a caller asked and failing the phone number three
//                    times, the level set and the alert posted (HANGUP=N);
//   LogonPassed      a caller asked and answering the phone number and the
//                    birthdate;
//   LogonPassedWithCode  the same, then the code from an authenticator app
//                    (OTP=, a users file of 100 lines): the difference to
//                    LogonPassed is what the code check adds to a logon.
//                    The caller's line is written afresh before each run,
//                    so one code serves every run.
//
// Each iteration is one process; the time reported is its user and system
// time from wait4 (manual time), so the exit handler's one-second pause for
// the caller's terminal, a sleep, costs nothing in it and the caller's typing
// neither. The wall time of each run, less that second, is the counter
// wall_ms_less_pause.
//
//   doorward_bench [--benchmark_repetitions=N ...]
//
// With DOORWARD_BENCH_TRACE=1 it instead runs one logon not asked on the
// 10-user tree under `strace -f -c` and prints strace's count of each system
// call (bench/logon_syscalls.sh picks the opens, stats and folder reads).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "bbsdata/users.h"
#include "bench/benchmark_main.h"
#include "verify/testing/demo_board.h"
#include "verify/testing/rfc6238.h"
#include "verify/testing/scripted_caller.h"

namespace {

using verify_testing::CallerRun;
using verify_testing::CallerStep;
using verify_testing::DemoBoard;
using verify_testing::ScriptedCaller;

constexpr double kExitPauseSeconds = 1.0;
constexpr int kBoardUsers = 4;
constexpr const char* kUsersIndex = "tribbs/MWORK/USERS.IDX";
constexpr const char* kNotAskedKeywords = "PERCENT=0\r\nCONF=1\r\n";

// Makes USERS.IDX of the board hold `users` names in all: "Scale User
// 00001" and on first (user numbers from 5, records the logon never reads),
// then the board's own names again, each at the end of its probe chain.
void add_scale_users(const DemoBoard& board, int users) {
    const std::string bytes = board.read(kUsersIndex);
    std::vector<USERSINDEX> table(kIndexSlots);
    std::vector<USERSINDEX> own;
    for (size_t slot = 0; slot < table.size() && (slot + 1) * sizeof(USERSINDEX) <= bytes.size();
         ++slot) {
        USERSINDEX entry;
        std::memcpy(&entry, bytes.data() + slot * sizeof entry, sizeof entry);
        if (entry.index_name[0] != '\0') own.push_back(entry);
    }
    const auto enter = [&table](const USERSINDEX& entry) {
        int32_t slot = home_slot(entry.index_name);
        while (table[static_cast<size_t>(slot - 1)].index_name[0] != '\0') slot = next_slot(slot);
        table[static_cast<size_t>(slot - 1)] = entry;
    };
    for (int n = 1; n <= users - kBoardUsers; ++n) {
        USERSINDEX entry;
        std::snprintf(entry.index_name, sizeof entry.index_name, "Scale User %05d", n);
        entry.user_number = static_cast<uint32_t>(kBoardUsers + n);
        enter(entry);
    }
    for (const USERSINDEX& entry : own) enter(entry);
    board.write(kUsersIndex, std::string(reinterpret_cast<const char*>(table.data()),
                                         table.size() * sizeof(USERSINDEX)));
}

// The demo board with `users` users, the door's configuration and Jane Doe's
// drop file; false when doorward-data failed.
bool make_board(const DemoBoard& board, int users, const std::string& keywords) {
    if (!board.ok()) return false;
    if (users > kBoardUsers) add_scale_users(board, users);
    board.write("door.cfg", verify_testing::door_cfg(keywords));
    board.write("node1/tribbs.sys", verify_testing::tribbs_sys("Jane Doe", 30, "Jd"));
    return true;
}

void run_logons(benchmark::State& state, const std::vector<std::string>& args,
                const std::string& keywords, const std::vector<CallerStep>& script,
                int expected_exit, bool has_exit_pause, int users = kBoardUsers,
                const std::string& program = DOORWARD_PROGRAM) {
    const DemoBoard board(DOORWARD_DATA_TOOL);
    if (!make_board(board, users, keywords)) {
        state.SkipWithError("doorward-data could not make the board");
        return;
    }
    const ScriptedCaller caller(program, {board.drive_c()});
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

void BM_TrueStart(benchmark::State& state) {
    run_logons(state, {}, "", {}, 0, false, kBoardUsers, "/bin/true");
}

void BM_BareStart(benchmark::State& state) {
    run_logons(state, {}, "", {}, 2, false);
}

void BM_LogonNotAsked(benchmark::State& state) {
    run_logons(state, {"C:\\DOOR.CFG"}, kNotAskedKeywords, {}, 0, true,
               static_cast<int>(state.range(0)));
}

void BM_LogonFailed(benchmark::State& state) {
    run_logons(state, {"C:\\DOOR.CFG"}, "PERCENT=100\r\nLEVEL=5\r\nHANGUP=N\r\nCONF=1\r\n",
               {{"Enter your phone number ___-___-____: \x1b[0;1;37;40m", "1\r2\r3\r"}}, 1, true);
}

const std::string kAtPhone = "Enter your phone number ___-___-____: \x1b[0;1;37;40m";
const std::string kAtBirthdate = "Enter your birthdate __/__/__: \x1b[0;1;37;40m";
const std::string kAtCode =
    "Enter the 6-digit code from your authenticator app: ______: \x1b[0;1;37;40m";
constexpr const char* kPassingKeywords = "PERCENT=100\r\nCONF=1\r\n";
constexpr int kCodeUsers = 100;  // lines in the users file, Jane Doe's (record 2) among them

void BM_LogonPassed(benchmark::State& state) {
    run_logons(state, {"C:\\DOOR.CFG"}, kPassingKeywords,
               {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}}, 0, true);
}

void BM_LogonPassedWithCode(benchmark::State& state) {
    const DemoBoard board(DOORWARD_DATA_TOOL);
    if (!make_board(board, kBoardUsers,
                    std::string(kPassingKeywords) + "OTP=C:\\TRIBBS\\OTP.USR\r\n")) {
        state.SkipWithError("doorward-data could not make the board");
        return;
    }
    std::vector<uint8_t> secret(20);
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(i * 7 + 1);
    std::string users;
    for (int user = 1; user <= kCodeUsers; ++user) {
        users +=
            "HOTP/T30/6\t" + std::to_string(user) + "\t-\t" + verify_testing::hex_of(secret) + "\n";
    }
    const ScriptedCaller caller(DOORWARD_PROGRAM, {board.drive_c()});
    double wall_ms = 0;
    for (auto _ : state) {
        board.write("tribbs/otp.usr", users);
        const std::string code = verify_testing::totp_code(secret, std::time(nullptr));
        const CallerRun run = caller.run(
            {"C:\\DOOR.CFG"},
            {{kAtPhone, "5551234567\r"}, {kAtBirthdate, "040470\r"}, {kAtCode, code + "\r"}});
        if (run.exit_code != 0 || !run.script_done) {
            state.SkipWithError(("unexpected run: " + run.console).c_str());
            break;
        }
        state.SetIterationTime(run.cpu_seconds);
        wall_ms += (run.wall_seconds - kExitPauseSeconds) * 1000;
    }
    state.counters["wall_ms_less_pause"] =
        benchmark::Counter(wall_ms, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_TrueStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_BareStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_LogonNotAsked)
    ->Arg(10)
    ->Arg(60000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK(BM_LogonFailed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_LogonPassed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_LogonPassedWithCode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// One logon not asked on the 10-user tree under strace -f -c.
void trace_logon() {
    const DemoBoard board(DOORWARD_DATA_TOOL);
    if (!make_board(board, 10, kNotAskedKeywords)) {
        std::fprintf(stderr, "doorward-data could not make the board\n");
        return;
    }
    const std::string counts = (board.root() / "strace-counts").string();
    const ScriptedCaller caller("/usr/bin/strace", {board.drive_c()});
    const CallerRun run =
        caller.run({"-f", "-c", "-o", counts, DOORWARD_PROGRAM, "C:\\DOOR.CFG"}, {});
    std::printf("exit code %d\n%s", run.exit_code, board.read("strace-counts").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    return run_benchmarks_or_trace(argc, argv, trace_logon);
}
