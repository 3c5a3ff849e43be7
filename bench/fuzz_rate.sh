#!/usr/bin/env bash
# Each fuzz target's rate from its seed corpus on one core, as libFuzzer
# reports it (executions a second over the whole run).
#   bench/fuzz_rate.sh [SECONDS] [BUILD_DIR]
# SECONDS per target (default 20); BUILD_DIR an existing clang fuzz build
# (default build/fuzz, configured and built here when absent). The seeds are
# only read: what a run finds goes to a scratch folder that is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
build="${2:-build/fuzz}"
targets=(ansi_fuzz door_input_fuzz dropfile_fuzz find_user_fuzz serial_rx_fuzz telnet_fuzz verify_fuzz)

if [[ ! -d "$build" ]]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDOORWARD_FUZZ=ON -DDOORWARD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 6 --target "${targets[@]}" >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
printf '%-16s %10s %12s\n' target runs exec/s
for target in "${targets[@]}"; do
    mkdir -p "$scratch/$target"
    log="$scratch/$target.log"
    if ! "$build/fuzz/$target" -seed=1 -max_total_time="$seconds" -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$scratch/$target-" \
        "$scratch/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
        echo "$target failed; its log:" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    printf '%-16s %10s %12s\n' "$target" "$runs" "$rate"
done
