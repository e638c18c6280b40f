#!/usr/bin/env bash
# Time limits hold whatever the network does, for both programs: a name server that never
# answers (a silent UDP listener, named by a resolver configuration of the test's own in a
# private mount namespace) ends the open within the connection's limit, and Ctrl-C or SIGTERM
# end the run at once (exit 130); so does a signal while a server that took up COM port control
# never answers the line settings. Needs root for the mount namespace (CI runs as root); without
# it the resolver rows are skipped and said so.
#   slow_network_test.sh BRAMLET_FLASH QUORRA_UPLOAD SAMPLES_DIR
set -uo pipefail
bramlet=$1 quorra=$2 samples=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scratch_bench.sh
source "$here/scratch_bench.sh" "$samples"

# A peer of the test's own: mute-dns (a UDP listener on 127.0.0.77:53 that never answers) or
# mute-com-port (a Telnet server that takes up COM port control and answers nothing else);
# prints its port.
start_peer() {
    python3 - "$1" >"$work/peer.$1.out" 2>&1 <<'PY' &
import socket, sys, time
kind = sys.argv[1]
if kind == "mute-dns":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.77", 53))
    print(53, flush=True)
    while True:
        s.recv(4096)
else:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    print(s.getsockname()[1], flush=True)
    while True:
        c, _ = s.accept()
        c.sendall(bytes([255, 253, 44]))  # DO COM-PORT-OPTION, then silence
        held = [c]
PY
    pids+=($!)
    for _ in $(seq 100); do [ -s "$work/peer.$1.out" ] && break; sleep 0.05; done
    head -n 1 "$work/peer.$1.out"
}

# run LABEL SIGNAL-AFTER-SECONDS|- WANT-STATUS MAX-SECONDS COMMAND...: runs the command, sends
# SIGNAL (INT or TERM) after the given time, and checks its status and that it ended within
# MAX-SECONDS (far below what the peer would hold it for).
run() {
    local label=$1 signal=$2 want=$3 max=$4
    shift 4
    local start end status pid
    start=$(date +%s%N)
    "$@" >"$work/out" 2>"$work/err" &
    pid=$!
    if [ "$signal" != - ]; then
        sleep "${signal#*:}"
        kill -"${signal%%:*}" "$pid"
    fi
    wait "$pid"
    status=$?
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    [ "$status" = "$want" ] || fail "$label: status $status, not $want: $(tail -n 2 "$work/err")"
    [ "$ms" -le $((max * 1000)) ] || fail "$label: took $ms ms, more than ${max} s"
    echo "$row $label: status $status after $ms ms"
}

mute=$(start_peer mute-com-port)
can_mount=0
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    start_peer mute-dns >/dev/null
    printf 'nameserver 127.0.0.77\noptions timeout:25 attempts:1\n' >"$work/resolv.conf"
    can_mount=1
else
    echo "SKIP the resolver rows: a private mount namespace needs root"
fi

for entry in "${program_rows[@]}"; do
    program_row "$entry"
    # shellcheck disable=SC2086  # the run's arguments are a list
    if [ $can_mount = 1 ]; then
        in_ns=(unshare -m sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' "$work/resolv.conf")
        run "lookup limit" - 3 12 "${in_ns[@]}" "$exe" --port rfc2217://rack3.lab:3001 $args
        run "Ctrl-C during lookup" INT:1.5 130 5 "${in_ns[@]}" "$exe" --port rfc2217://rack3.lab:3001 $args
        run "SIGTERM during lookup" TERM:1.5 130 5 "${in_ns[@]}" "$exe" --port rfc2217://rack3.lab:3001 $args
    fi
    run "SIGTERM while the settings go unanswered" TERM:1 130 3 "$exe" --port "rfc2217://127.0.0.1:$mute" $args
done

[ "$failures" = 0 ] && echo "slow network: every limit held"
exit $((failures > 0))
