#!/bin/sh
# Node 1 on port 2323: socat takes each connection and runs the node's door
# on it. socat speaks no telnet, so the door does (telnet:stdio).
exec socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr,fork \
    EXEC:/usr/local/lib/doorward/doorward-node.sh
