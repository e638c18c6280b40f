#!/usr/bin/env bash
# A production station left alone: four simulated fixtures, each with a board-present switch and
# a supply of boards that a handler seats one after the other, programmed by one command line with
# --repeat until every supply is used, then stopped with Ctrl-C. Every board must be logged once,
# with the result its kind calls for, and none programmed twice.
#   station_test.sh PROGRAM TARGET_SIM SAMPLES_DIR [SUPPLY] [--measure]
# PROGRAM is bramlet-flash or quorra-upload (by path). SUPPLY is each fixture's --boards list
# (default: a mix of every kind); --measure prints the resident memory and the open descriptors of
# each process of the program after the first board and before Ctrl-C, and the boards a minute.
set -uo pipefail
program=$1 sim=$2 samples=$3
supply=${4:-good,cpu=D5,garble-once,silent-loader,good,erase-fail,good}
measure=${5:-}
fixtures=4
name=$(basename "$program")
# shellcheck source=scratch_bench.sh
source "$(dirname "$0")/scratch_bench.sh" "$samples"
row=$name

kind=(--programmer)
run=(--cpu auto Appl.sre)
# A handler takes a second to swap a board: long enough for a port that is busy between boards
# (logging the last one, on a loaded machine) to see the board go before the next one comes.
swap=1000
quiet=3000
erase_fail=target-error
if [ "$name" = quorra-upload ]; then
    kind=(--uploader)
    run=(--model VR-10 VR10/VR10.hex)
    # Quorra opens its port afresh for each wait, and an opening lets the line settle for 1 s:
    # a board must stay out longer than that to be seen going (as any handler's does).
    swap=1500
    # Its erase wait takes no answer but "A" and ends only at its 20 s limit, so a board whose
    # erase failed is left alone longer, and is logged as unanswered.
    quiet=25000
    erase_fail=no-answer
fi

# The fixtures: a board is failed by the simulator once the program has left it alone for longer
# than any wait of the program for an answer, taken out a moment after its end and the next one
# seated as long after that.
ports=()
for i in $(seq "$fixtures"); do
    "$sim" "${kind[@]}" --fixture dtr,rts --board-present '!dsr' --boards "$supply" --swap-ms "$swap" \
        --idle-fail-ms "$quiet" --listen rfc2217://127.0.0.1:0 --dump "$work/dump.$i" \
        </dev/null >"$work/sim.$i.out" 2>"$work/sim.$i.log" &
    pids+=($!)
    for _ in $(seq 100); do [ "$(wc -l <"$work/sim.$i.out")" -ge 2 ] && break; sleep 0.05; done
    ports+=("$(sed -n 2p "$work/sim.$i.out")")
done
list=$(IFS=,; echo "${ports[*]}")

# The number of boards of a supply.
boards_of() {
    local n=0 item count
    IFS=',' read -r -a items <<<"$1"
    for item in "${items[@]}"; do
        count=1
        [[ $item == *\** ]] && count=${item##*\*}
        n=$((n + count))
    done
    echo "$n"
}
per_fixture=$(boards_of "$supply")
total=$((per_fixture * fixtures))

start=$(date +%s)
"$program" --port "$list" --repeat --entry dtr,rts --board-present '!dsr' --log station.log "${run[@]}" \
    </dev/null >"$work/program.out" 2>"$work/program.err" &
main=$!
pids+=("$main")

snapshot() {  # snapshot LABEL: memory and descriptors of the program's processes
    local p
    for p in $main $(pgrep -P "$main"); do
        [ -d "/proc/$p" ] || continue
        echo "$1 pid $p $(tr '\0' ' ' <"/proc/$p/cmdline" | cut -c1-40): rss $(awk '/VmRSS/ {print $2, $3}' "/proc/$p/status"), fds $(ls "/proc/$p/fd" | wc -l)"
    done
}

# Until every supply is used and every board has its line, within a generous time a board.
deadline=$(( $(date +%s) + 60 + (15 + quiet / 1000) * per_fixture ))
measured=
while :; do
    used=$(cat "$work"/sim.*.log | grep -c "supply used up")
    logged=$( [ -f station.log ] && wc -l <station.log || echo 0)
    if [ -n "$measure" ] && [ -z "$measured" ] && [ "$logged" -ge "$fixtures" ]; then
        snapshot start
        measured=1
    fi
    [ "$used" -ge "$fixtures" ] && [ "$logged" -ge "$total" ] && break
    if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$main" 2>/dev/null; then
        fail "the station stopped short: $used of $fixtures supplies used, $logged of $total boards logged"
        tail -n 5 "$work/program.err"
        break
    fi
    sleep 0.2
done
end=$(date +%s)
[ -n "$measure" ] && snapshot end
# No board is seated now: each port waits for the next one, and Ctrl-C ends the station.
kill -INT "$main"
for _ in $(seq 100); do kill -0 "$main" 2>/dev/null || break; sleep 0.1; done
kill -0 "$main" 2>/dev/null && fail "Ctrl-C did not end the program"
wait "$main"
status=$?

# What each fixture's boards saw, and what the station log says of them, port by port.
for i in $(seq "$fixtures"); do kill -USR2 "${pids[$((i - 1))]}"; done
sleep 0.5
for i in $(seq "$fixtures"); do
    port=${ports[$((i - 1))]}
    report="$work/dump.$i/boards.txt"
    [ -f "$report" ] || { fail "fixture $i wrote no boards.txt"; continue; }
    seen=$(wc -l <"$report")
    [ "$seen" = "$per_fixture" ] || fail "fixture $i seated $seen boards, not $per_fixture"
    mapfile -t results < <(awk -F'\t' -v p="$port" '$2 == p {print $6}' station.log)
    [ "${#results[@]}" = "$per_fixture" ] || fail "fixture $i: ${#results[@]} station-log lines, not $per_fixture"
    n=0
    while read -r line; do
        spec=$(sed -E 's/.* spec=([^ ]+).*/\1/' <<<"$line")
        result=$(sed -E 's/.* result=([^ ]+).*/\1/' <<<"$line")
        ids=$(sed -E 's/.* identifications=([0-9]+).*/\1/' <<<"$line")
        logged=${results[$n]:-none}
        n=$((n + 1))
        case $spec in
            good|cpu=D5|garble-once) want=programmed wantlog=done ;;
            *) want=failed wantlog=target-error ;;
        esac
        [ "$spec" = silent-loader ] && wantlog=no-answer
        [ "$spec" = erase-fail ] && wantlog=$erase_fail
        [ "$result" = "$want" ] || fail "fixture $i board $n ($spec): $result, not $want"
        [ "$logged" = "$wantlog" ] || fail "fixture $i board $n ($spec): logged $logged, not $wantlog"
        [ "$ids" = 1 ] || fail "fixture $i board $n ($spec) was bootstrapped $ids times"
    done <"$report"
done
if [ -n "$measure" ]; then
    minutes=$(( (end - start + 59) / 60 ))
    echo "$name: $total boards on $fixtures fixtures in $((end - start)) s: $(( total * 60 / (end - start > 0 ? end - start : 1) )) boards a minute"
fi
echo "$name: $total boards on $fixtures fixtures, exit $status after Ctrl-C, $failures failures"
[ "$failures" = 0 ]
