#!/usr/bin/env bash
# Counts the system calls the door makes to send an ANSI screen to a caller
# on a socket line (samples/welcome.ans repeated to 256 KiB, through door_puts),
# with strace, and gives them per KiB sent. Only the door's thread counts,
# not the thread that plays the caller.
# Usage: bench/serial_syscalls.sh [path of serial_bench]
set -euo pipefail
bench="${1:-build/bench/bench/serial_bench}"
trace="$(mktemp)"
trap 'rm -f "$trace"' EXIT
DOORWARD_BENCH_TRACE=1 strace -f -o "$trace" "$bench"
awk '/access\("\/DOORWARD-SEND-BEGIN"/ { door = $1; counting = 1; next }
     counting && $1 == door && /DOORWARD-SEND-END-/ {
         match($0, /DOORWARD-SEND-END-[0-9]+/)
         bytes = substr($0, RSTART + 18, RLENGTH - 18)
         printf "%d bytes sent, %d system calls:", bytes, total
         for (name in calls) printf " %s %d", name, calls[name]
         printf "\n%.3f system calls per KiB\n", total / (bytes / 1024)
         exit
     }
     counting && $1 == door && !/resumed>/ { split($2, parts, "("); calls[parts[1]]++; total++ }' "$trace"
