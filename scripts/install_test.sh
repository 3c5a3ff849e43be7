#!/usr/bin/env bash
# Installs the build tree BUILD into a scratch prefix and runs what was
# installed: the four programs, the manual page and the documents.
#   scripts/install_test.sh BUILD
set -euo pipefail
build="$1"
prefix="$(mktemp -d /tmp/doorward-install-XXXXXX)"
trap 'rm -rf "$prefix"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for program in doorward doorward-data doorward-dropfile doorward-ansi; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
for file in share/man/man1/doorward.1 share/doc/doorward/README.md share/doc/doorward/doorward.cfg \
    share/doc/doorward/hosts/node1.cfg share/doc/doorward/hosts/systemd/doorward@.service; do
    [ -s "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/share/doc/doorward/hosts/socat/doorward-node.sh" ] ||
    fail "the host recipes' scripts are not installed executable"
if command -v man >/dev/null; then
    man -l "$prefix/share/man/man1/doorward.1" 2>/dev/null | grep -q "EXIT STATUS" \
        || fail "the manual page does not format"
fi

# Without a configuration file name the door exits with code 2.
status=0
DOORWARD_CONSOLE=none "$prefix/bin/doorward" </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "doorward without arguments exited with $status, not 2"

# A local logon on a tree made with the installed data tool, from the sample
# configuration with nobody selected: the caller is greeted and passes.
tree="$prefix/bbs"
"$prefix/bin/doorward-data" new "$tree/tribbs" --sysop "Sam Sysop" >/dev/null
"$prefix/bin/doorward-data" adduser "$tree/tribbs" --name "Jane Doe" --phone 555-123-4567 \
    --birthdate 04/04/70 --level 30 >/dev/null
sed -e 's/^NODE1=.*/NODE1=C:\\TRIBBS\r/' -e 's/^PERCENT=.*/PERCENT=0\r/' \
    "$prefix/share/doc/doorward/doorward.cfg" >"$tree/doorward.cfg"
status=0
output="$(printf 'Jane Doe\n' | DOORWARD_CONSOLE=none DOORWARD_DRIVE_C="$tree" \
    "$prefix/bin/doorward" 'C:\DOORWARD.CFG' LOCAL 2>&1)" || status=$?
[ "$status" -eq 0 ] || fail "the installed door exited with $status: $output"
grep -q "Local Logon" <<<"$output" || fail "the installed door did not start a local logon: $output"
"$prefix/bin/doorward-dropfile" --help >/dev/null || fail "doorward-dropfile --help failed"
"$prefix/bin/doorward-ansi" --help >/dev/null || fail "doorward-ansi --help failed"
echo "install test: 1 passed, 0 failed"
