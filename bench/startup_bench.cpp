// The processor time of a door start in local mode on the host: from the
// start of the process (exec, loading, the machine's boot) through the whole
// of door_start (multitasker, screen, configuration, the name typed at the
// local prompt, serial set-up, clock) to the status line, as start_probe
// measures it with getrusage at the status line. Each iteration is one
// process; the reported time is that processor time (manual time), not the
// wall time of the run.
//
//   startup_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/testing/process.h"

namespace {

namespace fs = std::filesystem;

class DriveC {
  public:
    DriveC() {
        char pattern[] = "/tmp/doorward-startup-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        root_ = pattern;
        std::ofstream(root_ / "door.cfg")
            << "TRIBBS\r\nC:\\NODE1\r\nThe Board\r\nSam Sysop\r\n0\r\n";
    }
    ~DriveC() { fs::remove_all(root_); }
    DriveC(const DriveC&) = delete;
    DriveC& operator=(const DriveC&) = delete;
    [[nodiscard]] const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

void BM_LocalStartToStatusLine(benchmark::State& state) {
    const DriveC drive;
    const std::string report = (drive.root() / "cpu").string();
    const std::vector<std::string> environment = {"DOORWARD_CONSOLE=none",
                                                  "DOORWARD_DRIVE_C=" + drive.root().string()};
    double total_us = 0;
    for (auto _ : state) {
        const door_testing::ProgramRun run = door_testing::run_program(
            DOORWARD_START_PROBE, {"--cpu-at-status-line", report, "C:\\DOOR.CFG", "LOCAL"},
            environment, "Sam Sysop\n");
        long long cpu_us = -1;
        if (std::FILE* in = std::fopen(report.c_str(), "r")) {
            if (std::fscanf(in, "cpu_us %lld", &cpu_us) != 1) cpu_us = -1;
            std::fclose(in);
        }
        std::remove(report.c_str());
        if (run.exit_code != 0 || cpu_us < 0) {
            state.SkipWithError(("start_probe failed: " + run.err).c_str());
            break;
        }
        state.SetIterationTime(static_cast<double>(cpu_us) / 1e6);
        total_us += static_cast<double>(cpu_us);
    }
    state.counters["cpu_us"] = benchmark::Counter(total_us, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LocalStartToStatusLine)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
