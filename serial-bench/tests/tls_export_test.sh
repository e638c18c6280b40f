#!/usr/bin/env bash
# A board farm that exports its adapter with TLS: Debian's ser2net with the accepter
# telnet(rfc2217),ssl(key=...,cert=...),tcp,127.0.0.1,PORT in front of the simulated controller,
# and each program reaching it through the gensio string telnet(rfc2217),ssl(CA=...),tcp,...: the
# board is programmed. With a certificate authority that did not sign the server's certificate
# the run ends as a port failure (exit 3). The certificates are made here with openssl.
#   tls_export_test.sh BRAMLET_FLASH QUORRA_UPLOAD TARGET_SIM SAMPLES_DIR
set -uo pipefail
bramlet=$1 quorra=$2 sim=$3 samples=$4
# shellcheck source=scratch_bench.sh
source "$(dirname "$0")/scratch_bench.sh" "$samples"

# shellcheck source=network_peers.sh
source "$(dirname "$0")/network_peers.sh"
certificates || { cat "$work/openssl.log"; echo "FAIL: openssl"; exit 1; }

for entry in "${program_rows[@]}"; do
    program_row "$entry"

    # shellcheck disable=SC2086  # the simulator's options are a list
    start_sim $simopts
    start_ser2net "$device" "telnet(rfc2217),ssl(key=$work/server.key,cert=$work/server.pem)" || { fail "ser2net does not listen: $(cat "$work/ser2net.log" "$work/ser2net.yaml")"; continue; }

    # shellcheck disable=SC2086  # the run's arguments are a list
    out=$("$exe" --port "telnet(rfc2217),ssl(CA=$work/ca.pem),tcp,127.0.0.1,$port" --json $args \
        2>"$work/$name.err")
    status=$?
    [ "$status" = 0 ] || fail "the run through TLS ends with $status: $(tail -n 3 "$work/$name.err")"
    grep -qF '"status":"done"' <<<"$(tail -n 1 <<<"$out")" || fail "no done result: $out"

    # The server's certificate is checked: signed by another authority, nothing is sent.
    # shellcheck disable=SC2086
    "$exe" --port "telnet(rfc2217),ssl(CA=$work/other.pem),tcp,127.0.0.1,$port" --json $args \
        >/dev/null 2>"$work/$name.other.err"
    status=$?
    [ "$status" = 3 ] || fail "a server certificate of another authority ends with $status, not 3"
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    pids=()
done

[ "$failures" = 0 ] && echo "tls export: both programs programmed a board through TLS"
exit $((failures > 0))
