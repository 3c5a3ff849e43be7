#!/usr/bin/env bash
# Builds Doorward and shows its demo: the sample ANSI screen through the
# local ANSI interpreter on this terminal, as the door mirrors it to a caller.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORWARD_TESTS=OFF >/dev/null
cmake --build build/release --target doorward-ansi
exec build/release/tools/doorward-ansi samples/welcome.ans
