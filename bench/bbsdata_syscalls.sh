#!/usr/bin/env bash
# Counts the system calls of one user look-up (find_user) with strace: a
# present and an absent name, among 10 and among 60,000 users.
# Usage: bench/bbsdata_syscalls.sh [path of bbsdata_bench]
set -euo pipefail
bench="${1:-build/bench/bench/bbsdata_bench}"
trace="$(mktemp)"
trap 'rm -f "$trace"' EXIT
DOORWARD_BENCH_TRACE=1 strace -f -o "$trace" "$bench"
awk '/access\(.*DOORWARD-LOOKUP-BEGIN/ { counting = 1; total = 0; split("", calls); next }
     counting && /DOORWARD-LOOKUP-END/ {
         counting = 0
         printf "look-up %d: %d system calls:", ++lookup, total
         for (name in calls) printf " %s %d", name, calls[name]
         printf "\n"
         next
     }
     counting { split($2, parts, "("); calls[parts[1]]++; total++ }' "$trace"
