#!/usr/bin/env bash
# Both programs against the peers a bench meets, none of them ours but the board: the simulated
# controller's pseudo-terminal directly, and through Debian's ser2net as an RFC 2217 export, a raw
# TCP export and a TLS export, through pyserial's RFC 2217 server (which offers COM port control
# itself), and through the simulator's own RFC 2217 server offering COM port control itself before
# and after it asks for it (in separate packets); each with a board that answers at once, one that answers after several 100 ms
# ticks, and one whose answers come packed (held by a USB adapter's 16 ms latency timer, together
# with whatever came meanwhile). Every run must program the file exactly, as the simulator saw it:
# its flash equals the file's image, and the first-stage loader came in unshifted (the simulator
# is told the pre-loader and LEVEL1.BIN it expects) with no stray byte between packets.
# A table of the results is printed; the test fails when a run failed.
#   interop_test.sh BRAMLET_FLASH QUORRA_UPLOAD TARGET_SIM SAMPLES_DIR
# INTEROP_ONLY=REGEX runs only the rows whose "program peer board" text matches.
set -uo pipefail
bramlet=$1 quorra=$2 sim=$3 samples=$4
only=${INTEROP_ONLY:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scratch_bench.sh
source "$here/scratch_bench.sh" "$samples"
# shellcheck source=network_peers.sh
source "$here/network_peers.sh"

certificates || { cat "$work/openssl.log"; echo "FAIL: openssl"; exit 1; }

# The jobs, short ones: Bramlet's the first 40 records of the sample application with its end
# record, Quorra's the VR10 model's hex file; and the images they leave in the flash.
{ head -n 41 Appl.sre; grep -a '^S[789]' Appl.sre; } >small.sre
srec_cat small.sre -motorola -fill 0xFF 0 0x40000 -o cpu-flash.expected -binary || exit 1
srec_cat VR10/VR10.hex -intel -fill 0xFF 0 0x100000 -o uploader-flash.expected -binary || exit 1

peers=(direct ser2net-rfc2217 ser2net-socket ser2net-tls pyserial-rfc2217 sim-will-before-do sim-will-after-do)
boards=(at-once after-ticks packed)

# The simulator's options for a program and a kind of board.
board_options() {  # PROGRAM BOARD
    case "$1:$2" in
    bramlet-flash:at-once) echo "--programmer --preloader PreLoad.bin" ;;
    bramlet-flash:after-ticks) echo "--programmer --preloader PreLoad.bin --reply-delay-ms 30 --bank-erase-ms 350" ;;
    bramlet-flash:packed) echo "--programmer --preloader PreLoad.bin --adapter-latency-ms 16" ;;
    # Quorra's board comes into bootstrap mode only later, as when the operator resets it after
    # START: until then it runs its application, which ignores the zero bytes (see run_one).
    quorra-upload:at-once) echo "--uploader --level1 VR10/LEVEL1.BIN" ;;
    quorra-upload:after-ticks) echo "--uploader --level1 VR10/LEVEL1.BIN --fixture dtr,rts --reply-delay-ms 30 --erase-ms 350" ;;
    quorra-upload:packed) echo "--uploader --level1 VR10/LEVEL1.BIN --adapter-latency-ms 16" ;;
    esac
}

# The simulator's own options for a peer: its RFC 2217 server, opening with its own WILL.
peer_options() {  # PEER
    case "$1" in
    sim-will-before-do) echo "--listen rfc2217://127.0.0.1:0 --offer-com-port before" ;;
    sim-will-after-do) echo "--listen rfc2217://127.0.0.1:0 --offer-com-port after" ;;
    esac
}

# start_peer PEER DEVICE: the peer in front of DEVICE; the port the program is given in $target
# (empty when the peer did not start).
start_peer() {
    target=
    case "$1" in
    sim-will-*)
        for _ in $(seq 100); do [ "$(wc -l <"$work/sim.out")" -ge 2 ] && break; sleep 0.05; done
        target=$(sed -n 2p "$work/sim.out") ;;
    direct) target=COM1 ;;
    ser2net-rfc2217) start_ser2net "$2" "telnet(rfc2217)" && target="rfc2217://127.0.0.1:$port" ;;
    ser2net-socket) start_ser2net "$2" "" && target="socket://127.0.0.1:$port" ;;
    ser2net-tls)
        start_ser2net "$2" "telnet(rfc2217),ssl(key=$work/server.key,cert=$work/server.pem)" &&
            target="telnet(rfc2217),ssl(CA=$work/ca.pem),tcp,127.0.0.1,$port" ;;
    pyserial-rfc2217) start_pyserial "$2" && target="rfc2217://127.0.0.1:$port" ;;
    esac
}

# run_one PROGRAM PEER BOARD: one run; sets verdict ("ok" or "FAIL") and reason.
run_one() {
    local program=$1 peer=$2 board=$3 exe=$bramlet args=(small.sre) expected=cpu-flash.expected
    local dump=cpu-flash.bin status stats
    if [ "$program" = quorra-upload ]; then
        exe=$quorra args=(--model VR-10 VR10/VR10.hex) expected=uploader-flash.expected dump=uploader-flash.bin
    fi
    rm -rf "$work/dump"
    # shellcheck disable=SC2046  # the simulator's options are a list
    start_sim $(board_options "$program" "$board") $(peer_options "$peer") --dump "$work/dump"
    start_peer "$peer" "$device"
    if [ -z "$device" ] || [ -z "$target" ]; then
        verdict=FAIL reason="the simulator or the peer did not start: $(tail -n 2 "$work"/*.log)"
        stop_peers
        return
    fi
    COM1=$device "$exe" --port "$target" --json "${args[@]}" </dev/null >"$work/run.out" 2>"$work/run.err" &
    local run=$!
    if [ "$board" = after-ticks ] && [ "$program" = quorra-upload ]; then
        # Reset into bootstrap mode after the 1 s the opening lets the line settle and a few ticks
        # of zero bytes (whenever it comes, the board must be programmed the same).
        sleep 1.5
        kill -USR1 "$sim_pid"
    fi
    timeout 120 tail --pid="$run" -f /dev/null || kill "$run"
    wait "$run"
    status=$?
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    stats=$(grep -a 'identifications' "$work/sim.log" | tail -n 1)
    # What the board saw first that it should not have: a corrupted loader, a stray byte.
    local seen
    seen=$(grep -a ' corrupted: \|stray byte [0-9A-F][0-9A-F]h' "$work/sim.log" | head -n 1 | sed 's/^target-sim: //')
    verdict=FAIL
    if [ "$status" != 0 ]; then
        reason="exit $status: $(grep -av '^{' "$work/run.err" | grep -v '^ *$' | tail -n 2 | sed 's/^ *//' | tr '\n' ' ')${seen:+; the board: $seen}"
    elif ! grep -q 'corrupted loaders 0, stray bytes 0' <<<"$stats"; then
        reason="the board: ${seen:-${stats#target-sim: }}"
    elif ! cmp -s "$work/dump/$dump" "$expected"; then
        reason="the flash differs from the file's image"
    else
        verdict=ok reason=""
    fi
    stop_peers
}

results=()
for program in bramlet-flash quorra-upload; do
    for peer in "${peers[@]}"; do
        for board in "${boards[@]}"; do
            [ -n "$only" ] && ! grep -qE -- "$only" <<<"$program $peer $board" && continue
            row="$program $peer $board"
            run_one "$program" "$peer" "$board"
            [ "$verdict" = ok ] || fail "$reason"
            results+=("$(printf '%-14s %-17s %-11s %-4s %s' "$program" "$peer" "$board" "$verdict" "$reason")")
        done
    done
done

echo
printf '%-14s %-17s %-11s %-4s %s\n' program peer board run "why it failed"
printf '%s\n' "${results[@]}"
echo "${#results[@]} runs, $failures failed"
[ "$failures" = 0 ]
