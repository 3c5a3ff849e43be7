#!/usr/bin/env bash
# The processor time of a program waiting for a key on the local screen:
# doorward-ansi showing a screen in tmux, its user + system time read from
# /proc/PID/stat over a few seconds. The figure is the last line printed.
#
#   bench/idle_cpu.sh [BUILD_DIR] [SECONDS]     (default build/release, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
seconds="${2:-5}"
tool="$build/tools/doorward-ansi"
[ -x "$tool" ] || { echo "no $tool: build the doorward-ansi target first" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

socket="doorward-idle-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
tmux -L "$socket" -f /dev/null start-server \; set -g status off \; \
    new-session -d -x 80 -y 25 -s idle "env LANG=C.UTF-8 $(printf %q "$tool") samples/welcome.ans"
sleep 1  # past start-up and the first drawing
pid="$(tmux -L "$socket" display -p -t idle '#{pane_pid}')"
# The pane's shell may have handed over to the tool or may be its parent.
[ "$(cat "/proc/$pid/comm")" = doorward-ansi ] || pid="$(pgrep -P "$pid" -x doorward-ansi)"

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz="$(getconf CLK_TCK)"
start_ticks="$(ticks)"
start_ns="$(date +%s%N)"
sleep "$seconds"
used_ticks=$(( $(ticks) - start_ticks ))
elapsed_ns=$(( $(date +%s%N) - start_ns ))
awk -v t="$used_ticks" -v hz="$hz" -v ns="$elapsed_ns" 'BEGIN {
    printf "doorward-ansi waiting for a key: %d ticks of %d Hz in %.2f s\n", t, hz, ns / 1e9
    printf "idle wait: %.3f%% of one core\n", 100 * (t / hz) / (ns / 1e9)
}'
