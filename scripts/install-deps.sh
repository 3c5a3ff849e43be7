#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, when it
# is missing and we may install (root with apt-get). Otherwise says what is
# missing and goes on: the tests that need a missing tool skip themselves.
set -uo pipefail
# libvterm-dev only gives ansi_bench its comparison; nothing else links it.
# systemd and openbsd-inetd give the host recipes' tests systemd-socket-activate
# and inetd (run in the foreground by the tests; its own service has nothing to serve).
# telnet-ssl is netkit's telnet client (the terminal tests run it by that name).
packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libncurses-dev tmux socat picocom clang-format libvterm-dev strace
          libtelnet-dev telnet pkg-config systemd openbsd-inetd telnet-ssl inetutils-telnet
          busybox putty-tools netcat-openbsd liboath-dev libqrencode-dev oathtool zbar-tools)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing: ${missing[*]}"
    (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}") \
        >/dev/null 2>&1 || echo "warning: could not install ${missing[*]}" >&2
else
    echo "warning: missing packages: ${missing[*]}" >&2
fi
exit 0
