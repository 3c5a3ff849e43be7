#!/bin/sh
# Run by socat for each connection to node 1. About half a second after the
# door hangs up, socat sends this script SIGTERM: the trap makes the script
# wait for the door and record its exit code instead of dying with the signal.
trap : TERM
/usr/local/bin/doorward --line=telnet:stdio /srv/bbs/doors/node1.cfg
code=$?
echo "$(date '+%Y-%m-%d %H:%M:%S') node 1 exit code $code" >>/srv/bbs/logs/node1-exits.log
exit $code
