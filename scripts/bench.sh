#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs every one of them in one go, on
# this machine, printing each figure beside the peer it is compared with.
#   scripts/bench.sh [WAIT_SECONDS]   (how long the waiting benchmarks wait; default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
wait_seconds="${1:-60}"
bash scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORWARD_BENCH=ON \
    -DDOORWARD_TESTS=OFF >/dev/null
cmake --build build/bench >/dev/null
bench=build/bench/bench

section() { printf '\n== %s\n' "$1"; }

section "Local ANSI interpreter against libvterm and the cell-write loops (MB/s)"
"$bench/ansi_bench" --benchmark_min_time=1 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true
section "doorward-ansi --bench and libvterm on one 10 MiB stream"
stream="$(mktemp)"
trap 'rm -f "$stream"' EXIT
"$bench/ansi_bench" --write-stream "$stream" 10
build/bench/tools/doorward-ansi --bench "$stream" | tail -n 1
"$bench/ansi_bench" --stream "$stream" --benchmark_filter='Libvterm|WriteLoop' \
    --benchmark_min_time=1 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
section "Data files: look-ups, posts per second from 1 and 8 nodes"
"$bench/bbsdata_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
section "System calls of one user look-up"
bash bench/bbsdata_syscalls.sh "$bench/bbsdata_bench"
section "Door start-up in local mode"
"$bench/startup_bench"
section "The caller's line over a socket"
"$bench/serial_bench"
section "System calls per KiB sent to a caller"
bash bench/serial_syscalls.sh "$bench/serial_bench"
section "Whole logons of the door beside a bare process start"
"$bench/doorward_bench"
section "A door waiting in door_getkey ($wait_seconds s) and the caller's byte-to-key latency"
"$bench/stay_bench" "$wait_seconds"
section "The idle wait of the machine"
"$bench/idle_bench"
section "A caller flooding the line at 10 MB/s at a prompt, at 38400 and 115200 bps"
"$bench/flood_cpu" 5 38400
"$bench/flood_cpu" 5 115200
section "Fuzz targets from their seeds (exec/s, 10 s each)"
bash bench/fuzz_rate.sh 10
