#!/usr/bin/env bash
# Counts the opens, stats and folder reads of one logon not asked (the door
# process under strace -f -c, on the 10-user tree of doorward_bench).
# Usage: bench/logon_syscalls.sh [path of doorward_bench]
set -euo pipefail
bench="${1:-build/bench/bench/doorward_bench}"
DOORWARD_BENCH_TRACE=1 "$bench" |
    awk '/^exit code/ { print; next }
         $NF ~ /^(open|openat|stat|lstat|newfstatat|statx|fstat|access|getdents64|readlink)$/ {
             calls = $4
             printf "%s %s\n", $NF, calls
         }
         $NF == "total" { printf "all system calls %s\n", $4 }'
