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
# Each run appends its line to the log, which the summary afterwards reads.
printf '%s\r\n' TRIBBS 'C:\NODE1' 'Demo Board' 'Sam Sysop' 0 '' 'NODE1=C:\TRIBBS' CONF=1 \
    LOW=0 PERCENT=100 LEVEL=5 HANGUP=Y 'LOG=C:\DOORWARD.LOG' >"$demo/doorward.cfg"
log="$demo/DOORWARD.LOG"

cat <<INTRO
Doorward demo BBS in $demo
At the name prompt type:  Jane Doe
To pass, answer:          5551234567, then 040470 (the mask adds - and /)
To fail, answer anything else three times: Jane's level is set to 5 and an
alert is posted to the sysop in conference 1.
The sysop's keys work as on a BBS: HOME for help, F9 ends the door.
INTRO
read -r -p "Press Enter to start the door..." _ || true

logged_before=0
[ -f "$log" ] && logged_before=$(wc -l <"$log")
status=0
DOORWARD_DRIVE_C="$demo" "$door" 'C:\DOORWARD.CFG' LOCAL || status=$?

# The door's last screen is gone with it: what it came to, from this run's
# line of the log ("DATE TIME node N NAME #RECORD level L: OUTCOME (S s)").
line=""
if [ -f "$log" ] && [ "$(wc -l <"$log")" -gt "$logged_before" ]; then
    line="$(tail -n 1 "$log")"
fi
pattern='^[0-9-]+ [0-9:]+ node [0-9]+ (.*) #-?[0-9]+ level -?[0-9]+: (.*) \([0-9]+ s\)$'
name="$(sed -E "s/$pattern/\\1/" <<<"$line")"
outcome="$(sed -E "s/$pattern/\\2/" <<<"$line")"
outcome="${outcome%; local logon}"

echo
echo "doorward ended with exit code $status (0: passed or not asked, 1: failed)."
if [ -z "$line" ]; then
    echo "The run wrote no line to its log $log."
else
    case "$outcome" in
        passed*) echo "The door said \"Correct!\": $name $outcome; no file of the BBS changed." ;;
        failed*) echo "The door said \"Incorrect!\": $name $outcome." ;;
        *) echo "The run ended: $outcome." ;;
    esac
    echo "The log's line:"
    echo "  $line"
fi
if [[ "$outcome" =~ alert\ [0-9]+\ in\ conference\ ([0-9]+) ]]; then
    printf '%-20s %s\n' "Read the alert:" "$data messages $demo/tribbs ${BASH_REMATCH[1]}"
fi
if [[ "$outcome" == *"level set to"* ]]; then
    printf '%-20s %s\n' "$name's record:" "$data show $demo/tribbs \"$name\""
fi
if [[ "$outcome" == passed* ]]; then
    echo "To see a caller fail: run it again and answer one question wrong three times."
fi
printf '%-20s %s\n' "Run it again:" "DOORWARD_DEMO_DIR=$demo scripts/demo.sh"
