#!/usr/bin/env bash
# A station that runs on through what a shift brings, for one program with --repeat:
#  1. a fixture with a board-present switch behind a port server: a board whose connection is cut
#     while it erases is logged serial-port (never done), the fault is said once, the port is
#     opened again once the server is back, and the shift goes on; a dead board is logged
#     no-answer after --wait-for-board and waited on until it is taken out; every board seated
#     has one line;
#  2. a pseudo-terminal whose adapter is unplugged and plugged in again under the same name while
#     a board is under way: that board is logged serial-port, the next ones done;
#  3. --give-up-after 0: the port's failure ends the run at once, as it always did.
#   station_faults_test.sh PROGRAM TARGET_SIM SAMPLES_DIR
set -uo pipefail
program=$1 sim=$2 samples=$3
name=$(basename "$program")
# shellcheck source=scratch_bench.sh
source "$(dirname "$0")/scratch_bench.sh" "$samples"
row=$name

# Erases long enough that the connection is cut while one runs, on a busy machine too.
kind=(--programmer --bank-erase-ms 800)
run=(--cpu auto Appl.sre)
plain=(Appl.sre)
if [ "$name" = quorra-upload ]; then
    kind=(--uploader --erase-ms 3000)
    run=(--model VR-10 VR10/VR10.hex)
    plain=("${run[@]}")
fi

# wait_for FILE TEXT: until FILE holds TEXT (10 s at most).
wait_for() {
    for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    fail "no \"$2\" in $(basename "$1") within 10 s"
    return 1
}
# lines FILE: the number of lines in FILE (0 when there is none).
lines() { [ -f "$1" ] && wc -l <"$1" || echo 0; }
# stop PID: Ctrl-C, and the exit status once it has ended.
stop() {
    kill -INT "$1"
    for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$1" 2>/dev/null && fail "Ctrl-C did not end the program"
    wait "$1"
}

# ---- 1. The port server drops the connection under a board; a dead board --------------------------
mkfifo cmd.1
"$sim" "${kind[@]}" --fixture dtr,rts --board-present dsr --boards good,dead,good,good --swap-ms 200 \
    --idle-fail-ms 3000 --listen rfc2217://127.0.0.1:0 --dump dump.1 <>cmd.1 >sim.1.out 2>sim.1.log &
sim1=$!
pids+=("$sim1")
for _ in $(seq 100); do [ "$(lines sim.1.out)" -ge 2 ] && break; sleep 0.05; done
port=$(sed -n 2p sim.1.out)
"$program" --port "$port" --repeat --entry dtr,rts --board-present dsr --wait-for-board 2 --log station.1.log \
    "${run[@]}" </dev/null >out.1 2>err.1 &
main=$!
pids+=("$main")
wait_for sim.1.log "erasing\|erase bank 0" && echo "drop 1000" >cmd.1
for _ in $(seq 400); do [ "$(lines station.1.log)" -ge 4 ] && break; sleep 0.1; done
stop "$main"
mapfile -t results < <(cut -f6 station.1.log)
[ "${results[*]:-}" = "serial-port no-answer done done" ] \
    || fail "station log: ${results[*]:-nothing}, not serial-port no-answer done done"
[ "$(grep -c "board=" dump.1/boards.txt 2>/dev/null || kill -USR2 "$sim1"; sleep 0.5; grep -c "board=" dump.1/boards.txt)" = 4 ] \
    || fail "the simulator seated $(grep -c "board=" dump.1/boards.txt) boards, not 4"
said=$(grep -ci "again until it is back" err.1)
[ "$said" = 1 ] || fail "the port's failure was said $said times, not once"
grep -q "never-answered" sim.1.log || fail "the dead board's turn did not end as one never answered"
grep -q "1 port fault survived" err.1 || fail "the end does not count the fault survived: $(tail -n 2 err.1)"

# ---- 2. The adapter is unplugged and plugged in again (no switch, a pseudo-terminal) ------------------
mkfifo cmd.2
"$sim" "${kind[@]}" --zero-resets --link "$work/com.2" <>cmd.2 >sim.2.out 2>sim.2.log &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/com.2" ] && break; sleep 0.05; done
"$program" --port "$work/com.2" --repeat --log station.2.log "${plain[@]}" </dev/null >out.2 2>err.2 &
main=$!
pids+=("$main")
# Identified: the loaders and the erase (over a second) are still to come.
wait_for sim.2.log "identified" && echo "unplug 700" >cmd.2
# The board was left half loaded: the operator resets it once the adapter is back.
wait_for sim.2.log "plugged in again" && echo reset >cmd.2
for _ in $(seq 400); do
    [ "$(lines station.2.log)" -ge 2 ] && [ "$(tail -n 1 station.2.log | cut -f6)" = done ] && break
    sleep 0.1
done
stop "$main"
mapfile -t results < <(cut -f6 station.2.log)
[ "${results[0]:-}" = serial-port ] || fail "the board under way when unplugged: ${results[0]:-nothing}, not serial-port"
# Boards follow one another at once here, so Ctrl-C finds one under way (logged interrupted).
[[ " ${results[*]:1} " == *" done "* ]] || fail "no board done after the adapter came back: ${results[*]:-nothing}"
grep -q "plugged in again" sim.2.log || fail "the simulator's adapter did not come back"

# ---- 3. --give-up-after 0: the old end at once ------------------------------------------------------
mkfifo cmd.3
"$sim" "${kind[@]}" --zero-resets --link "$work/com.3" <>cmd.3 >sim.3.out 2>sim.3.log &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/com.3" ] && break; sleep 0.05; done
"$program" --port "$work/com.3" --repeat --give-up-after 0 --log station.3.log "${plain[@]}" \
    </dev/null >out.3 2>err.3 &
main=$!
pids+=("$main")
wait_for sim.3.log "identified" && echo "unplug 700" >cmd.3
for _ in $(seq 100); do kill -0 "$main" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$main" 2>/dev/null; then
    fail "--give-up-after 0: the run did not end with the port"
    stop "$main"
else
    wait "$main"
    status=$?
    [ "$status" = 3 ] || fail "--give-up-after 0: exit $status, not 3"
fi
[ "$(tail -n 1 station.3.log | cut -f6)" = serial-port ] || fail "--give-up-after 0: the last board is not logged serial-port"

echo "$name: $failures failures"
[ "$failures" = 0 ]
