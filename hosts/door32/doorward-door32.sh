#!/bin/sh
# doorward-door32.sh NODE: the door for a BBS that writes both DOOR32.SYS and
# TRIBBS.SYS into the node's folder /srv/bbs/nodeNODE. The caller comes from
# TRIBBS.SYS; the line from DOOR32.SYS: comm type 2 (telnet) on line 1, the
# socket's descriptor on line 2. Other comm types keep DOORWARD_COM1's line.
node=$1
door32=/srv/bbs/node$node/door32.sys
line=
if [ "$(sed -n 1p "$door32" | tr -d '\r')" = 2 ]; then
    line=--line=telnet:fd:$(sed -n 2p "$door32" | tr -d '\r')
fi
exec /usr/local/bin/doorward ${line:+"$line"} /srv/bbs/doors/node"$node".cfg
