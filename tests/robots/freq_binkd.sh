#!/usr/bin/env bash
# freq_binkd.sh - a file request answered by the processor during a real
# binkd session. Two binkd 1.1a nodes on loopback, in a private network
# namespace where one can be had (tests/peers/lib.sh):
#   A = 2:5020/1 answers: its binkd runs the request processor for every
#       received ".req" through  exec "<wrapper> *S" *.req ; the wrapper keeps
#       a copy of binkd's SRIF, runs "<veldra> RP -SRIF <srif>" on the system
#       in SYSTEM and keeps a copy of the response list it wrote;
#   B = 2:5020/2 asks: its outbound holds 139c0001.req (the request list
#       REQ), and "binkd -p -P 2:5020/1" calls A.
# Afterwards OUT holds srif.copy, response.copy, B's inbound as inbound/
# and both binkd logs. Exits 0 when the session ended OK.
#
#   freq_binkd.sh SYSTEM VELDRA REQ OUT
set -uo pipefail
PEERS_NAME=freq-binkd
. "$(dirname "$0")/../peers/lib.sh"
peers_netns "$@"
peers_need binkd
SYSTEM=$1 VELDRA=$2 REQ=$3 OUT=$4
mkdir -p "$OUT"
peers_workdir
W=$PEERS_WORK
PA=$(peers_free_port); PB=$(peers_free_port)
while [ "$PB" = "$PA" ]; do PB=$(peers_free_port); done

mk_cfg() { # NAME MYADDR MYPORT PEERADDR PEERPORT
    local d=$W/$1
    mkdir -p "$d/inb" "$d/inb-nonsecure" "$d/tmp" "$d/outb"
    cat >"$d/binkd.cfg" <<EOF
log $d/binkd.log
loglevel 5
domain fidonet $d/outb 2
address $2@fidonet
sysname "freq $1"
location "loopback"
sysop "Sysop $1"
nodeinfo 115200,TCP,BINKP
listen 127.0.0.1:$3
oport $5
inbound $d/inb
inbound-nonsecure $d/inb-nonsecure
temp-inbound $d/tmp
pid-file $d/binkd.pid
try 1
hold 5s
call-delay 1s
rescan-delay 1s
timeout 20s
connect-timeout 5s
node $4@fidonet 127.0.0.1:$5 freqpw -
EOF
}
mk_cfg a 2:5020/1 "$PA" 2:5020/2 "$PB"
mk_cfg b 2:5020/2 "$PB" 2:5020/1 "$PA"

WRAP=$W/answer.sh
cat >"$WRAP" <<EOF
#!/bin/sh
cp "\$1" "$OUT/srif.copy"
VELDRA="$SYSTEM" "$VELDRA" RP -SRIF "\$1" >"$OUT/veldra-output.txt" 2>&1
echo \$? >"$OUT/veldra-exit.txt"
rsp=\$(sed -n 's/^ResponseList //p' "\$1")
[ -f "\$rsp" ] && cp "\$rsp" "$OUT/response.copy"
exit 0
EOF
chmod +x "$WRAP"
echo "exec \"$WRAP *S\" *.req" >>"$W/a/binkd.cfg"
cp "$REQ" "$W/b/outb/139c0001.req"

peers_bg "$W/a/server.txt" timeout 120 binkd -s "$W/a/binkd.cfg"
SA=$PEERS_LASTPID
peers_wait_port "$PA" 10 || { cat "$W/a/server.txt"; peers_die "binkd A did not listen"; }
timeout 60 binkd -p -P 2:5020/1 "$W/b/binkd.cfg" >"$W/b/client.txt" 2>&1
peers_stop "$SA" TERM
cp -r "$W/b/inb" "$OUT/inbound"
cp "$W/a/binkd.log" "$OUT/a-binkd.log"
cp "$W/b/binkd.log" "$OUT/b-binkd.log"
grep -q "done (to 2:5020/1@fidonet, OK" "$W/b/binkd.log"
