# Sourced by the command-line tests after scratch_bench.sh: the simulated controller, and the
# network peers put in front of its pseudo-terminal (Debian's ser2net as an RFC 2217, raw TCP or
# TLS export, and pyserial's RFC 2217 server through rfc2217_server.py). Every process is added to
# $pids, so that scratch_bench.sh stops it at the end: call these directly, not in $(...). Needs
# $sim (target-sim) and $work.

# start_sim OPTIONS...: a simulated controller; its device path in $device, its pid in $sim_pid.
# Its standard error (the log and the statistics at exit) goes to $work/sim.log.
start_sim() {
    local out="$work/sim.out"
    : >"$out"
    "$sim" "$@" </dev/null >"$out" 2>"$work/sim.log" &
    sim_pid=$!
    pids+=("$sim_pid")
    for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
    device=$(head -n 1 "$out")
    [ -n "$device" ]
}

# listening PORT: whether 127.0.0.1:PORT is in the kernel's table of listening sockets.
listening() {
    local hex
    hex=$(printf '0100007F:%04X' "$1")
    awk -v a="$hex" '$2 == a && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

# certificates: in $work, a certificate authority (ca.pem), a server certificate for 127.0.0.1 it
# signs (server.key, server.pem), and a second authority that signs nothing (other.pem).
certificates() {
    (
        cd "$work" || exit 1
        local days=2
        openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=Bench CA" \
            -keyout ca.key -out ca.pem || exit 1
        openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr || exit 1
        printf 'subjectAltName=IP:127.0.0.1\n' >server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
            -extfile server.ext -out server.pem || exit 1
        openssl req -x509 -newkey rsa:2048 -nodes -days $days -subj "/CN=Other CA" \
            -keyout other.key -out other.pem || exit 1
    ) >"$work/openssl.log" 2>&1
}

# start_ser2net DEVICE ACCEPTER: ser2net exporting DEVICE on a free port of 127.0.0.1 with the
# accepter ACCEPTER (its gensio string up to the address, e.g. "telnet(rfc2217)", "" for raw TCP,
# "telnet(rfc2217),ssl(key=K,cert=C)"); the port in $port. Answers are passed on at once (no
# chardelay).
start_ser2net() {
    local device=$1 accepter=$2 pid
    [ -n "$accepter" ] && accepter="$accepter,"
    for _ in 1 2 3; do
        port=$((20000 + RANDOM % 20000))
        listening "$port" && continue
        cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &board
    accepter: ${accepter}tcp,127.0.0.1,$port
    connector: serialdev,$device,115200n81,local
    options:
      mdns: false
      chardelay: false
EOF
        ser2net -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
        pid=$!
        pids+=("$pid")
        for _ in $(seq 200); do
            listening "$port" && return 0
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill "$pid" 2>/dev/null
    done
    port=
    return 1
}

# start_pyserial DEVICE: pyserial's RFC 2217 server (Debian's python3-serial) in front of DEVICE
# on a free port of 127.0.0.1; the port in $port.
start_pyserial() {
    local out="$work/pyserial.out" pid
    : >"$out"
    port=
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/rfc2217_server.py" "$1" >"$out" 2>"$work/pyserial.log" &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 200); do
        [ -s "$out" ] && { port=$(head -n 1 "$out"); return 0; }
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    return 1
}

# stop_peers: stops every process started so far and forgets them.
stop_peers() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    pids=()
}
