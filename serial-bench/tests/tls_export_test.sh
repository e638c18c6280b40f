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

# A certificate authority, a server certificate it signs, and a second authority that signs nothing.
certificates() {
    local days=2
    openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=Bench CA" \
        -keyout ca.key -out ca.pem || return 1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr || return 1
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
        -out server.pem || return 1
    openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=Other CA" \
        -keyout other.key -out other.pem || return 1
    # Signed by the same authority: one for another host, and a client's for this one.
    openssl req -newkey rsa:2048 -nodes -subj "/CN=rack9.lab" -keyout rack9.key -out rack9.csr || return 1
    printf 'subjectAltName=DNS:rack9.lab\n' >rack9.ext
    openssl x509 -req -in rack9.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
        -extfile rack9.ext -out rack9.pem || return 1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout client.key -out client.csr || return 1
    printf 'extendedKeyUsage=clientAuth\n' >client.ext
    openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
        -extfile client.ext -out client.pem || return 1
}
certificates >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; echo "FAIL: openssl"; exit 1; }

# A simulated controller of the kind; its device path.
start_sim() {
    local out="$work/sim.$1.out"
    "$sim" "$@" --quiet </dev/null >"$out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
    head -n 1 "$out"
}

# Whether 127.0.0.1:$1 is in the kernel's table of listening sockets.
listening() {
    local hex
    hex=$(printf '0100007F:%04X' "$1")
    awk -v a="$hex" '$2 == a && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

# ser2net exporting device $1 with TLS on a free port, with the key and certificate named $2
# (default server); the port.
start_ser2net() {
    local device=$1 cert=${2:-server} port
    for _ in 1 2 3; do
        port=$((20000 + RANDOM % 20000))
        listening "$port" && continue
        cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &board
    accepter: telnet(rfc2217),ssl(key=$work/$cert.key,cert=$work/$cert.pem),tcp,127.0.0.1,$port
    connector: serialdev,$device,115200n81,local
    options:
      mdns: false
      chardelay: false
EOF
        ser2net -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
        local pid=$!
        pids+=($pid)
        for _ in $(seq 200); do
            listening "$port" && { echo "$port"; return 0; }
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill "$pid" 2>/dev/null
    done
    return 1
}

stop_all() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    pids=()
}

for entry in "${program_rows[@]}"; do
    program_row "$entry"

    # shellcheck disable=SC2086  # the simulator's options are a list
    device=$(start_sim $simopts)
    port=$(start_ser2net "$device") || { fail "ser2net does not listen: $(cat "$work/ser2net.log" "$work/ser2net.yaml")"; continue; }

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
    stop_all

    # Turning the checks off is said on the run.
    device=$(start_sim $simopts)
    port=$(start_ser2net "$device") || { fail "ser2net does not listen"; continue; }
    # shellcheck disable=SC2086
    "$exe" --port "telnet(rfc2217),ssl(CA=$work/other.pem,allow-authfail),tcp,127.0.0.1,$port" --json $args \
        >/dev/null 2>"$work/$name.off.err"
    status=$?
    [ "$status" = 0 ] || fail "allow-authfail ends with $status: $(tail -n 3 "$work/$name.off.err")"
    grep -qF "TLS verification is off" "$work/$name.off.err" || fail "allow-authfail is not said: $(cat "$work/$name.off.err")"
    stop_all

    # Certificates of the same authority that are not the port's: another host's (taken only
    # with verify-name naming it), and a client's. Refused before a byte is sent.
    for cert in rack9 client; do
        device=$(start_sim $simopts)
        port=$(start_ser2net "$device" $cert) || { fail "ser2net does not listen"; continue; }
        # shellcheck disable=SC2086
        "$exe" --port "telnet(rfc2217),ssl(CA=$work/ca.pem),tcp,127.0.0.1,$port" --json $args \
            >/dev/null 2>"$work/$name.$cert.err"
        status=$?
        [ "$status" = 3 ] || fail "the $cert certificate ends with $status, not 3"
        # A client's certificate is refused by the TLS layer's own check of its purpose already.
        want="is not for 127.0.0.1 (it names rack9.lab)"
        [ $cert = client ] && want="Certificate is not valid\|is not one for a server"
        grep -q "$want" "$work/$name.$cert.err" || fail "the $cert certificate: no \"$want\": $(cat "$work/$name.$cert.err")"
        if [ $cert = rack9 ]; then
            # shellcheck disable=SC2086
            "$exe" --port "telnet(rfc2217),ssl(CA=$work/ca.pem,verify-name=rack9.lab),tcp,127.0.0.1,$port" --json $args \
                >/dev/null 2>"$work/$name.named.err"
            status=$?
            [ "$status" = 0 ] || fail "verify-name=rack9.lab ends with $status: $(tail -n 3 "$work/$name.named.err")"
        fi
        stop_all
    done
done

[ "$failures" = 0 ] && echo "tls export: both programs programmed a board through TLS"
exit $((failures > 0))
