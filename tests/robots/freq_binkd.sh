#!/usr/bin/env bash
# freq_binkd.sh - a file request answered by the processor during a real
# binkd session, carried by tests/peers/binkd-pair.sh (two binkd 1.1a nodes
# on loopback, in a private network namespace where one can be had):
#   2:5020/1 answers: its binkd runs the request processor for every
#       received ".req" through  exec "<wrapper> *S" *.req ; the wrapper keeps
#       a copy of binkd's SRIF, runs "<veldra> RP -SRIF <srif>" on the system
#       in SYSTEM and keeps a copy of the response list it wrote; its
#       outbound is a/outb of the work folder;
#   2:5020/2 (sysop "Sysop b") asks: its outbound holds 139c0001.req (the
#       request list REQ), and its binkd polls 2:5020/1.
# Afterwards OUT holds srif.copy, response.copy, the asker's inbound as
# inbound/ and both binkd logs (a-binkd.log of the answerer, b-binkd.log of
# the asker). Exits 0 when the session ended OK.
#
#   freq_binkd.sh SYSTEM VELDRA REQ OUT
set -uo pipefail
PEERS_NAME=freq-binkd
. "$(dirname "$0")/../peers/lib.sh"
peers_need binkd
SYSTEM=$1 VELDRA=$2 REQ=$3 OUT=$4
mkdir -p "$OUT"
peers_workdir
W=$PEERS_WORK
mkdir -p "$W/a/outb" "$W/b/outb"

WRAP=$W/answer.sh
cat >"$WRAP" <<EOS
#!/bin/sh
cp "\$1" "$OUT/srif.copy"
VELDRA="$SYSTEM" "$VELDRA" RP -SRIF "\$1" >"$OUT/veldra-output.txt" 2>&1
echo \$? >"$OUT/veldra-exit.txt"
rsp=\$(sed -n 's/^ResponseList //p' "\$1")
[ -f "\$rsp" ] && cp "\$rsp" "$OUT/response.copy"
exit 0
EOS
chmod +x "$WRAP"
cp "$REQ" "$W/b/outb/139c0001.req"

# binkd-pair's A is the asker, its B the answerer.
bash "$(dirname "$0")/../peers/binkd-pair.sh" --outbound "$W/b/outb" --a-addr 2:5020/2 --b-addr 2:5020/1 \
    --poll --a-sysop "Sysop b" --b-outbound "$W/a/outb" --b-exec "$WRAP *S" --out "$W/pair"
rc=$?
cp -r "$W/pair/a/inb" "$OUT/inbound"
cp "$W/pair/b/binkd.log" "$OUT/a-binkd.log"
cp "$W/pair/a/binkd.log" "$OUT/b-binkd.log"
exit $rc
