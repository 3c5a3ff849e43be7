#!/usr/bin/env bash
# Formats the tree's C++ files (those git tracks) with its .clang-format.
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; names each file that differs
#                               and exits with 1 when there is one
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/format.sh [--check]" >&2; }

check=false
case "${1:-}" in
    "") ;;
    --check) check=true ;;
    -h | --help) usage; exit 0 ;;
    *) usage; exit 2 ;;
esac
[ $# -le 1 ] || { usage; exit 2; }

clang_format="${CLANG_FORMAT:-clang-format}"
if ! command -v "$clang_format" >/dev/null; then
    echo "format.sh: $clang_format not found (scripts/install-deps.sh installs it)" >&2
    exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || exit 0

if ! $check; then
    "$clang_format" -i --style=file -- "${files[@]}"
    exit 0
fi

differing=0
for file in "${files[@]}"; do
    if ! "$clang_format" --style=file -- "$file" | cmp -s - "$file"; then
        echo "$file"
        differing=1
    fi
done
exit "$differing"
