#!/usr/bin/env bash
# Builds Doorward and runs the door on this terminal: a local logon on a demo
# BBS made with doorward-data in a scratch folder (the sysop, three callers,
# two conferences) with a configuration that asks every caller.
#   scripts/demo.sh                          a new demo BBS under /tmp
#   DOORWARD_DEMO_DIR=DIR scripts/demo.sh    the demo BBS in DIR (made if new)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORWARD_TESTS=OFF >/dev/null
cmake --build build/release --target doorward doorward-data >/dev/null

demo="${DOORWARD_DEMO_DIR:-$(mktemp -d /tmp/doorward-demo-XXXXXX)}"
mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
data="$PWD/build/release/tools/doorward-data"
door="$PWD/build/release/verify/doorward"

if [ ! -e "$demo/tribbs" ]; then
    "$data" new "$demo/tribbs" --conferences 2 --sysop "Sam Sysop" >/dev/null
    "$data" adduser "$demo/tribbs" --name "Sam Sysop" --alias Sysop --phone 555-000-0000 \
        --birthdate 01/01/60 --level 255 >/dev/null
    "$data" adduser "$demo/tribbs" --name "Jane Doe" --alias Jd --phone 555-123-4567 \
        --birthdate 04/04/70 --level 30 >/dev/null
    "$data" adduser "$demo/tribbs" --name "John Smith" --alias Smitty --phone 555-867-5309 \
        --birthdate 12/31/65 --level 50 >/dev/null
    "$data" adduser "$demo/tribbs" --name "Lou Level" --alias Lou --phone 555-999-0000 \
        --birthdate 02/02/80 --level 5 >/dev/null
fi
# Drive C of the door is the demo folder. A local logon has level 0, so the
# band starts there, and every caller in it is asked.
printf '%s\r\n' TRIBBS 'C:\NODE1' 'Demo Board' 'Sam Sysop' 0 '' 'NODE1=C:\TRIBBS' CONF=1 \
    LOW=0 PERCENT=100 LEVEL=5 HANGUP=Y >"$demo/doorward.cfg"

cat <<INTRO
Doorward demo BBS in $demo
At the name prompt type:  Jane Doe
To pass, answer:          5551234567, then 040470 (the mask adds - and /)
To fail, answer anything else three times: Jane's level is set to 5 and an
alert is posted to the sysop in conference 1.
The sysop's keys work as on a BBS: HOME for help, F9 ends the door.
INTRO
read -r -p "Press Enter to start the door..." _ || true

status=0
DOORWARD_DRIVE_C="$demo" "$door" 'C:\DOORWARD.CFG' LOCAL || status=$?
cat <<OUTRO

doorward ended with exit code $status (0: passed or not asked, 1: failed).
Read the alert:      $data messages $demo/tribbs 1
Jane's record:       $data show $demo/tribbs "Jane Doe"
Run it again:        DOORWARD_DEMO_DIR=$demo scripts/demo.sh
OUTRO
