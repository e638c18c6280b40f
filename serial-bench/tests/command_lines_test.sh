#!/usr/bin/env bash
# The convention both command lines keep, checked once for both by one table: the same short
# forms, COM<n> for a port number, the same JSON result, the same station-log line and the same
# exit class for a record that cannot be written. Each program runs against the simulated
# controller in a scratch folder with the sample files.
#   command_lines_test.sh BRAMLET_FLASH QUORRA_UPLOAD TARGET_SIM SAMPLES_DIR
set -uo pipefail
bramlet=$1 quorra=$2 sim=$3 samples=$4
# shellcheck source=scratch_bench.sh
source "$(dirname "$0")/scratch_bench.sh" "$samples"

# shellcheck source=network_peers.sh
source "$(dirname "$0")/network_peers.sh"

for entry in "${program_rows[@]}"; do
    program_row "$entry"

    version=$("$exe" -V) || fail "-V ends with $?"
    [[ $version =~ ^$name\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "-V says '$version'"
    help=$("$exe" -h) || fail "-h ends with $?"
    for form in "-V, --version" "-h, --help"; do
        grep -qF -- "$form" <<<"$help" || fail "--help lacks '$form'"
    done

    # shellcheck disable=SC2086  # the simulator's options and the run's arguments are lists
    start_sim $simopts
    export COM1=$device
    rm -f station.log
    # shellcheck disable=SC2086
    out=$("$exe" --port COM1 --json --log station.log $args 2>"$work/$name.err")
    status=$?
    [ "$status" = 0 ] || fail "the run ends with $status: $(tail -n 3 "$work/$name.err")"
    result=$(tail -n 1 <<<"$out")
    for key in '"kind":"result"' '"status":"done"' '"exit":0' '"seconds":'; do
        grep -qF "$key" <<<"$result" || fail "the result line lacks $key: $result"
    done

    touch station.log
    lines=$(wc -l <station.log)
    [ "$lines" = 1 ] || fail "the station log has $lines lines"
    f=()
    IFS=$'\t' read -r -a f <station.log
    [ "${#f[@]}" = 8 ] || fail "the station-log line has ${#f[@]} fields"
    f+=("" "" "" "" "" "" "" "")   # fields a short line lacks read as empty
    [[ ${f[0]} =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z$ ]] || fail "time '${f[0]}' is not UTC with Z"
    [[ ${f[3]} =~ ^[0-9a-f]{64}$ ]] || fail "SHA-256 '${f[3]}'"
    [ "${f[5]}" = done ] || fail "result '${f[5]}'"
    [[ ${f[6]} =~ ^[0-9]+\.[0-9]$ ]] || fail "seconds '${f[6]}'"

    # shellcheck disable=SC2086
    "$exe" --port COM1 --trace /dev/full $args >/dev/null 2>&1
    status=$?
    [ "$status" = 2 ] || fail "an unwritable trace ends with $status, not 2"
    unset COM1

    # --reset-only and --run play the entry sequence on a fixture and end; the board is left in
    # its bootstrap loader or running its application. Without a sequence they are refused.
    fixture_log="$work/fixture.$name.log"
    # shellcheck disable=SC2086
    "$sim" $simopts --fixture dtr,rts --listen rfc2217://127.0.0.1:0 </dev/null >"$work/fixture.out" 2>"$fixture_log" &
    pids+=($!)
    for _ in $(seq 100); do [ "$(wc -l <"$work/fixture.out")" -ge 2 ] && break; sleep 0.05; done
    url=$(sed -n 2p "$work/fixture.out")
    for action in "--reset-only|bootstrap mode" "--run|application running"; do
        IFS='|' read -r option state <<<"$action"
        before=$(grep -c "$state" "$fixture_log")
        "$exe" --port "$url" "$option" --entry dtr,rts --quiet >/dev/null 2>&1
        status=$?
        [ "$status" = 0 ] || fail "$option ends with $status"
        for _ in $(seq 50); do [ "$(grep -c "$state" "$fixture_log")" -gt "$before" ] && break; sleep 0.05; done
        [ "$(grep -c "$state" "$fixture_log")" -gt "$before" ] || fail "$option did not leave the board in $state"
        "$exe" --port "$url" "$option" >/dev/null 2>&1
        status=$?
        [ "$status" = 1 ] || fail "$option without an entry sequence ends with $status, not 1"
    done
done

echo "${#program_rows[@]} programs checked, $failures failures"
[ "$failures" = 0 ]
