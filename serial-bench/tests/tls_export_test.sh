#!/usr/bin/env bash
# A board farm that exports its adapter with TLS: Debian's ser2net with the accepter
# telnet(rfc2217),ssl(key=...,cert=...),tcp,127.0.0.1,PORT in front of the simulated controller,
# and each program reaching it through the gensio string telnet(rfc2217),ssl(CA=...),tcp,...: the
# board is programmed. Refused before a byte is sent (exit 3): a certificate of another authority,
# one of the same authority for another host (taken only when verify-name names that host), and a
# client's. allow-authfail is said on the run. The certificates are made here with openssl.
#   tls_export_test.sh BRAMLET_FLASH QUORRA_UPLOAD TARGET_SIM SAMPLES_DIR
set -uo pipefail
bramlet=$1 quorra=$2 sim=$3 samples=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scratch_bench.sh
source "$here/scratch_bench.sh" "$samples"
# shellcheck source=network_peers.sh
source "$here/network_peers.sh"
certificates || { cat "$work/openssl.log"; echo "FAIL: openssl"; exit 1; }

# Signed by the same authority: a certificate for another host (rack9), and a client's.
more_certificates() {
    (
        cd "$work" || exit 1
        openssl req -newkey rsa:2048 -nodes -subj "/CN=rack9.lab" -keyout rack9.key -out rack9.csr || exit 1
        printf 'subjectAltName=DNS:rack9.lab\n' >rack9.ext
        openssl x509 -req -in rack9.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile rack9.ext -out rack9.pem || exit 1
        openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout client.key -out client.csr || exit 1
        printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=clientAuth\n' >client.ext
        openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
            -extfile client.ext -out client.pem || exit 1
    ) >>"$work/openssl.log" 2>&1
}
more_certificates || { cat "$work/openssl.log"; echo "FAIL: openssl"; exit 1; }

# export CERT: a fresh simulated board exported with TLS and the key and certificate named CERT;
# false (and counted) when ser2net does not listen.
export_with() {
    # shellcheck disable=SC2086  # the simulator's options are a list
    start_sim $simopts
    start_ser2net "$device" "telnet(rfc2217),ssl(key=$work/$1.key,cert=$work/$1.pem)" \
        || { fail "ser2net does not listen: $(cat "$work/ser2net.log" "$work/ser2net.yaml")"; return 1; }
}

# expect LABEL STATUS SSL-OPTIONS [TEXT]: a run through the export with ssl(SSL-OPTIONS) ends with
# STATUS and, when given, says TEXT (a grep pattern) on standard error.
expect() {
    local label=$1 want=$2 options=$3 text=${4:-} status
    # shellcheck disable=SC2086  # the run's arguments are a list
    "$exe" --port "telnet(rfc2217),ssl($options),tcp,127.0.0.1,$port" --json $args \
        >"$work/$name.out" 2>"$work/$name.$label.err"
    status=$?
    [ "$status" = "$want" ] || fail "$label: ends with $status, not $want: $(tail -n 3 "$work/$name.$label.err")"
    if [ -n "$text" ]; then
        grep -q "$text" "$work/$name.$label.err" || fail "$label: no \"$text\" in: $(cat "$work/$name.$label.err")"
    fi
    if [ "$want" = 0 ]; then
        grep -qF '"status":"done"' <<<"$(tail -n 1 "$work/$name.out")" || fail "$label: no done result"
    fi
}

for entry in "${program_rows[@]}"; do
    program_row "$entry"

    if export_with server; then
        expect "through TLS" 0 "CA=$work/ca.pem"
        expect "another authority" 3 "CA=$work/other.pem"
    fi
    stop_peers
    if export_with server; then
        expect "allow-authfail" 0 "CA=$work/other.pem,allow-authfail" "TLS verification is off"
    fi
    stop_peers
    if export_with rack9; then
        expect "another host's certificate" 3 "CA=$work/ca.pem" "is not for 127.0.0.1 (it names rack9.lab)"
        expect "verify-name" 0 "CA=$work/ca.pem,verify-name=rack9.lab"
    fi
    stop_peers
    if export_with client; then
        # The TLS layer's own check of the certificate's purpose refuses it already.
        expect "a client's certificate" 3 "CA=$work/ca.pem" "Certificate is not valid\|is not one for a server"
    fi
    stop_peers
done

[ "$failures" = 0 ] && echo "tls export: both programs programmed a board through TLS; other certificates refused"
exit $((failures > 0))
