#!/usr/bin/env bash
# Openings in a row against network serial port servers: each program checks the bench (--check:
# the port opens, the files read, the board answers the zero byte) N times in a row through
# pyserial's RFC 2217 server, which offers COM port control itself, and through ser2net's for
# comparison, in front of the simulated controller (put back into bootstrap mode before each
# opening). Prints how many openings succeeded, and the exit status and last words of the others.
#   openings_bench.sh BRAMLET_FLASH QUORRA_UPLOAD TARGET_SIM SAMPLES_DIR [N]   (N: 50)
set -uo pipefail
bramlet=$1 quorra=$2 sim=$3 samples=$4 n=${5:-50}
tests="$(cd "$(dirname "$0")/../serial-bench/tests" && pwd)"
# shellcheck source=../serial-bench/tests/scratch_bench.sh
source "$tests/scratch_bench.sh" "$samples"
# shellcheck source=../serial-bench/tests/network_peers.sh
source "$tests/network_peers.sh"

# reset_board: the simulator back in bootstrap mode (SIGUSR1), seen in its log.
reset_board() {
    local before
    before=$(grep -c 'reset: bootstrap mode' "$work/sim.log")
    kill -USR1 "$sim_pid"
    for _ in $(seq 100); do
        [ "$(grep -c 'reset: bootstrap mode' "$work/sim.log")" -gt "$before" ] && return 0
        sleep 0.02
    done
    return 1
}

for entry in "${program_rows[@]}"; do
    program_row "$entry"
    for server in pyserial ser2net; do
        # shellcheck disable=SC2086  # the simulator's options are a list
        start_sim $simopts
        if [ "$server" = pyserial ]; then start_pyserial "$device"; else start_ser2net "$device" "telnet(rfc2217)"; fi
        [ -n "$port" ] || { echo "$name $server: the server did not start"; stop_peers; continue; }
        ok=0
        others=()
        SECONDS=0
        for i in $(seq "$n"); do
            reset_board || { others+=("the simulator did not reset"); continue; }
            # shellcheck disable=SC2086  # the run's arguments are a list
            "$exe" --port "rfc2217://127.0.0.1:$port" --check $args </dev/null >"$work/check.out" 2>&1
            status=$?
            if [ "$status" = 0 ]; then
                ok=$((ok + 1))
            else
                # The item that failed, else the last line.
                why=$(grep -m 1 -i 'RFC 2217\|declines\|does not take' "$work/check.out" || tail -n 1 "$work/check.out")
                others+=("exit $status: $(sed 's/127\.0\.0\.1:[0-9]*/127.0.0.1:PORT/g; s/^ *//' <<<"$why")")
            fi
        done
        printf '%s through %s: %d of %d openings succeeded (%d s)\n' "$name" "$server" "$ok" "$n" "$SECONDS"
        [ "${#others[@]}" -gt 0 ] && printf '%s\n' "${others[@]}" | sort | uniq -c | sort -rn | head -n 10
        stop_peers
    done
done
