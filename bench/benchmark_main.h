// The main of a benchmark program that also has a traced run: with
// DOORWARD_BENCH_TRACE=1 it runs `trace` instead of the benchmarks, between
// marker calls of its own, so that `strace -f` shows exactly that work.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

inline int run_benchmarks_or_trace(int argc, char** argv, void (*trace)()) {
    const char* setting = std::getenv("DOORWARD_BENCH_TRACE");
    if (setting != nullptr && std::strcmp(setting, "1") == 0) {
        trace();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
