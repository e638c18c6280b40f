#!/usr/bin/env bash
# The main job without a display: sets up, builds, starts the simulated controller and programs
# the sample application into its CPU flash with bramlet-flash, showing the progress bar.
#   scripts/flash.sh                              Appl.sre into the CPU flash
#   scripts/flash.sh [bramlet-flash options] FILE  e.g. --memory external ApplAMD29F0x0.sre
# Runs in demo/ with the sample files, like scripts/run.sh; the simulator's flash contents are
# written to demo/flash/ when it stops. Extra target-sim options go in SIM_OPTIONS, e.g.
#   SIM_OPTIONS="--fault-reply 7:?" scripts/flash.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

sim="$top/build/target-sim/target-sim"
flash="$top/build/programming-tool/cli/bramlet-flash"
baud=115200

demo="$top/demo"
mkdir -p "$demo/config" "$demo/flash"
for f in samples/*; do
    [ "$(basename "$f")" = make-samples.sh ] && continue
    cp -rn "$f" "$demo/"
done
export XDG_CONFIG_HOME="$demo/config"

# The simulated controller at the line rate, in the background; its first line is the device.
out="$demo/target-sim-flash.out"
: >"$out"
# shellcheck disable=SC2086  # SIM_OPTIONS is a list of options
"$sim" --dump "$demo/flash" --link "$demo/COM1-flash" --baud "$baud" --bank-erase-ms 200 --quiet \
    ${SIM_OPTIONS:-} </dev/null >"$out" &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -s "$out" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "flash.sh: target-sim did not start" >&2; exit 1; }
    sleep 0.05
done
device=$(head -n 1 "$out")
[ -n "$device" ] || { echo "flash.sh: target-sim gave no device path" >&2; exit 1; }

[ $# -gt 0 ] || set -- Appl.sre
cd "$demo"
echo "flash.sh: simulated controller on $device; bramlet-flash --port $device --baud $baud $*"
status=0
"$flash" --port "$device" --baud "$baud" "$@" || status=$?
echo "flash.sh: bramlet-flash ended with exit status $status"
exit "$status"
