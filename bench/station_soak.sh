#!/usr/bin/env bash
# A shift left alone, for each program: four simulated fixtures with board-present switches, each
# with a supply that mixes every fate (good boards, another processor, a garbled record, a loader
# that never answers, an erase that fails, dead boards), programmed by one command line with
# --repeat --log while the port servers drop their connections and restart now and then. A
# handler swaps each board SWAP_MS after its end. At the end every board seated must have exactly
# one station-log line, with the result its fate calls for, none programmed twice, and the
# station must have survived every fault. Printed: boards a minute, boards logged against boards
# seated, faults injected and survived, memory and open descriptors of every process of the
# program at the start and the end, and the shortest swap each program still sees.
#
#   bench/station_soak.sh [PROGRAM ...]     (from the top folder, after a build; default: both)
#   ROUNDS=4 SWAP_MS=300 FAULT_EVERY=20 bench/station_soak.sh bramlet-flash
#   SWAP_ONLY=1 bench/station_soak.sh          (only the shortest swap)
#
# Not part of the tests: it runs for minutes and its figures depend on the machine.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
sim=$build/target-sim/target-sim
rounds=${ROUNDS:-3}                # the mixed supply, this many times a fixture
# The handler's swap time: longer than a fault keeps a port away (a restart below, and the
# station's next try), since a board swapped entirely while the port is away cannot be seen.
swap=${SWAP_MS:-1000}
down=${DOWN_MS:-500}               # how long a restarting server refuses connections
fault_every=${FAULT_EVERY:-15}     # seconds between two faults on each fixture
fixtures=4
programs=("$@")
[ ${#programs[@]} -eq 0 ] && programs=(bramlet-flash quorra-upload)

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$top/samples/." "$work/"
cd "$work" || exit 1
export XDG_CONFIG_HOME="$work/config"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The resident memory (kB) and open descriptors of a process: "rss N kB, fds M".
usage() { echo "rss $(awk '/VmRSS/ {print $2}' "/proc/$1/status") kB, fds $(ls "/proc/$1/fd" | wc -l)"; }

# Boards of the mixed supply and the result each is logged with, per program.
mix=good,cpu=D5,garble-once,silent-loader,good,erase-fail,dead,good
supply=$(for _ in $(seq "$rounds"); do printf '%s,' "$mix"; done)
supply=${supply%,}
per_fixture=$(( $(tr ',' '\n' <<<"$supply" | wc -l) ))
total=$((per_fixture * fixtures))

# soak PROGRAM: one shift; prints its figures.
soak() {
    local name=$1 exe kind run quiet erase_fail i p
    local -a sims=() ports=() injectors=()
    exe=$build/programming-tool/cli/bramlet-flash
    kind=(--programmer)
    run=(--cpu auto Appl.sre)
    quiet=3000
    erase_fail=target-error
    if [ "$name" = quorra-upload ]; then
        exe=$build/uploader/cli/quorra-upload
        kind=(--uploader)
        run=(--model VR-10 VR10/VR10.hex)
        # Its erase wait takes no answer but "A" and ends at its 20 s limit.
        quiet=25000
        erase_fail=no-answer
    fi
    rm -f station.log
    for i in $(seq "$fixtures"); do
        mkfifo "$work/cmd.$i"
        "$sim" "${kind[@]}" --fixture dtr,rts --board-present '!dsr' --boards "$supply" --swap-ms "$swap" \
            --idle-fail-ms "$quiet" --listen rfc2217://127.0.0.1:0 --dump "$work/dump.$name.$i" \
            <>"$work/cmd.$i" >"$work/sim.$i.out" 2>"$work/sim.$i.log" &
        sims+=($!)
        pids+=($!)
        for _ in $(seq 100); do [ -f "$work/sim.$i.out" ] && [ "$(wc -l <"$work/sim.$i.out")" -ge 2 ] && break; sleep 0.05; done
        ports+=("$(sed -n 2p "$work/sim.$i.out")")
    done
    local list start end main
    list=$(IFS=,; echo "${ports[*]}")
    start=$(date +%s.%N)
    "$exe" --port "$list" --repeat --entry dtr,rts --board-present '!dsr' --log station.log "${run[@]}" \
        </dev/null >"$work/program.out" 2>"$work/program.err" &
    main=$!
    pids+=("$main")
    # Faults: each fixture's server in turn drops its connection, or restarts (down DOWN_MS).
    (
        n=0
        while sleep "$fault_every"; do
            i=$((n % fixtures + 1))
            if [ $(((n / fixtures) % 2)) = 0 ]; then echo drop >"$work/cmd.$i"; else echo "drop $down" >"$work/cmd.$i"; fi
            n=$((n + 1))
        done
    ) &
    injectors+=($!)
    pids+=($!)

    local first="" logged used deadline
    deadline=$(( $(date +%s) + 120 + (20 + quiet / 1000) * per_fixture ))
    while :; do
        used=$(cat "$work"/sim.*.log | grep -c "supply used up")
        logged=$( [ -f station.log ] && wc -l <station.log || echo 0)
        if [ -z "$first" ] && [ "$logged" -ge "$fixtures" ]; then
            first="start:"
            for p in $main $(pgrep -P "$main"); do first+=" [pid $p $(usage "$p")]"; done
        fi
        [ "$used" -ge "$fixtures" ] && [ "$logged" -ge "$total" ] && break
        if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$main" 2>/dev/null; then
            fail "$name: the station stopped short: $used of $fixtures supplies used, $logged of $total boards logged"
            tail -n 5 "$work/program.err"
            break
        fi
        sleep 0.2
    done
    end=$(date +%s.%N)
    kill "${injectors[@]}" 2>/dev/null
    local last="end:  "
    for p in $main $(pgrep -P "$main"); do last+=" [pid $p $(usage "$p")]"; done
    kill -INT "$main"
    for _ in $(seq 100); do kill -0 "$main" 2>/dev/null || break; sleep 0.1; done
    wait "$main"
    local status=$?

    local restarts=0 dropped=0 seated=0
    for i in $(seq "$fixtures"); do
        kill -USR2 "${sims[$((i - 1))]}"
    done
    sleep 0.5
    for i in $(seq "$fixtures"); do
        restarts=$((restarts + $(grep -c "server down" "$work/sim.$i.log")))
        dropped=$((dropped + $(grep -c "connection dropped" "$work/sim.$i.log")))
        local port=${ports[$((i - 1))]} report="$work/dump.$name.$i/boards.txt" n=0 line spec result want wantlog got ids
        seated=$((seated + $(wc -l <"$report")))
        mapfile -t results < <(awk -F'\t' -v p="$port" '$2 == p {print $6}' station.log)
        [ "${#results[@]}" = "$(wc -l <"$report")" ] \
            || fail "$name fixture $i: ${#results[@]} station-log lines for $(wc -l <"$report") boards seated"
        while read -r line; do
            spec=$(sed -E 's/.* spec=([^ ]+).*/\1/' <<<"$line")
            result=$(sed -E 's/.* result=([^ ]+).*/\1/' <<<"$line")
            ids=$(sed -E 's/.* identifications=([0-9]+).*/\1/' <<<"$line")
            got=${results[$n]:-none}
            n=$((n + 1))
            case $spec in
                good|cpu=D5|garble-once) want=programmed wantlog=done ;;
                silent-loader) want=failed wantlog=no-answer ;;
                erase-fail) want=failed wantlog=$erase_fail ;;
                dead) want=failed wantlog=no-answer ;;
            esac
            # A board whose connection was cut under it fails, logged as the port's failure.
            if [ "$got" = serial-port ] && [ "$result" = failed ]; then continue; fi
            [ "$result" = "$want" ] || fail "$name fixture $i board $n ($spec): $result, not $want (logged $got)"
            [ "$got" = "$wantlog" ] || fail "$name fixture $i board $n ($spec): logged $got, not $wantlog"
            [ "$spec" = dead ] || [ "$ids" -le 1 ] || fail "$name fixture $i board $n ($spec) bootstrapped $ids times"
        done <"$report"
    done
    local serial survived seconds
    serial=$(awk -F'\t' '$6 == "serial-port"' station.log | wc -l)
    survived=$(grep -o '[0-9]* port faults\? survived' "$work/program.err" | awk '{s += $1} END {print s + 0}')
    seconds=$(echo "$end - $start" | bc)
    echo "$name: $(wc -l <station.log) boards logged of $seated seated ($total in the supplies) on $fixtures fixtures" \
         "in ${seconds%.*} s: $(echo "scale=1; $(wc -l <station.log) * 60 / $seconds" | bc) boards a minute;" \
         "faults: connections dropped $dropped (servers restarting $restarts times among them), survived $survived, boards logged serial-port" \
         "$serial; exit $status after Ctrl-C"
    echo "  $first"
    echo "  $last"
    for p in "${sims[@]}"; do kill "$p" 2>/dev/null; done
    rm -f "$work"/cmd.*
}

# shortest PROGRAM: the shortest swap the program sees, one fixture, good boards only: a swap is
# missed when the station stops short (the port keeps waiting for a board to be taken out).
shortest() {
    local name=$1 exe kind run ms seen=none
    exe=$build/programming-tool/cli/bramlet-flash
    kind=(--programmer)
    run=(--cpu auto Appl.sre)
    if [ "$name" = quorra-upload ]; then
        exe=$build/uploader/cli/quorra-upload
        kind=(--uploader)
        run=(--model VR-10 VR10/VR10.hex)
    fi
    for ms in 1000 500 200 100 80 60 50 40 20 10 5 2 1; do
        rm -f swap.log
        "$sim" "${kind[@]}" --fixture dtr,rts --board-present dsr --boards good*10 --swap-ms "$ms" \
            --listen rfc2217://127.0.0.1:0 </dev/null >"$work/swap.out" 2>"$work/swap.log.sim" &
        local s=$!
        pids+=($s)
        for _ in $(seq 100); do [ -f "$work/swap.out" ] && [ "$(wc -l <"$work/swap.out")" -ge 2 ] && break; sleep 0.05; done
        "$exe" --port "$(sed -n 2p "$work/swap.out")" --repeat --entry dtr,rts --board-present dsr --log swap.log \
            --quiet "${run[@]}" </dev/null >/dev/null 2>&1 &
        local p=$!
        pids+=($p)
        local deadline=$(( $(date +%s) + 60 ))
        while [ "$( [ -f swap.log ] && wc -l <swap.log || echo 0)" -lt 10 ] && [ "$(date +%s)" -lt "$deadline" ]; do
            sleep 0.2
        done
        local logged
        logged=$( [ -f swap.log ] && wc -l <swap.log || echo 0)
        kill -INT "$p" 2>/dev/null
        wait "$p" 2>/dev/null
        kill "$s" 2>/dev/null
        wait "$s" 2>/dev/null
        if [ "$logged" -lt 10 ]; then
            echo "$name: a swap of $ms ms is missed ($logged of 10 boards); shortest seen: $seen ms"
            return
        fi
        seen=$ms
    done
    echo "$name: every swap down to $seen ms is seen"
}

for program in "${programs[@]}"; do
    [ -n "${SWAP_ONLY:-}" ] || soak "$program"
    shortest "$program"
done
echo "failures: $failures"
[ "$failures" = 0 ]
