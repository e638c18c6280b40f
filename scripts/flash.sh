#!/usr/bin/env bash
# The main job without a display: sets up, builds both command lines and the simulator, starts
# the simulated controller and programs the sample application into its CPU flash with
# bramlet-flash, showing the progress bar.
#   scripts/flash.sh                              Appl.sre into the CPU flash
#   scripts/flash.sh [bramlet-flash options] FILE  e.g. --memory external ApplAMD29F0x0.sre
#   scripts/flash.sh quorra [quorra-upload options] [FILE]   quorra-upload on a simulated device
#                                                 (default: --model VR-10 VR10/VR10.hex)
# The command lines stay built in build/ (their paths are printed at the end), ready for a real
# board (README.md, "First real board").
# Runs in demo/ with the sample files, like scripts/run.sh; the simulator's flash contents are
# written to demo/flash/ when it stops. Extra target-sim options go in SIM_OPTIONS, e.g.
#   SIM_OPTIONS="--fault-reply 7:?" scripts/flash.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

flash="$top/build/programming-tool/cli/bramlet-flash"
upload="$top/build/uploader/cli/quorra-upload"
sim="$top/build/target-sim/target-sim"

program=bramlet
if [ "${1:-}" = quorra ]; then
    program=quorra
    shift
fi

# Only the command lines and the simulator are built; scripts/test.sh builds everything.
bash scripts/install-deps.sh
cmake --preset default >/dev/null
if [ ! -x "$flash" ] || [ ! -x "$upload" ] || [ ! -x "$sim" ]; then
    echo "flash.sh: building bramlet-flash, quorra-upload and the simulator: a few minutes the first time"
fi
cmake --build --preset default -j "$(nproc)" --target bramlet-flash quorra-upload target-sim
where() {
    echo "flash.sh: the command lines are ${flash#"$top"/} and ${upload#"$top"/}, the simulator" \
         "${sim#"$top"/}"
}

baud=115200

# The sample files in demo/, and the simulated controller at the line rate in the background.
# shellcheck source=scripts/demo-sim.sh
. "$top/scripts/demo-sim.sh"
demo_folder
status=0
if [ "$program" = quorra ]; then
    # shellcheck disable=SC2086  # SIM_OPTIONS is a list of options
    start_sim flash.sh "$demo/target-sim-upload.out" "$demo/COM1-upload" --uploader --baud "$baud" \
        --quiet ${SIM_OPTIONS:-}
    [ $# -gt 0 ] || set -- --model VR-10 VR10/VR10.hex
    cd "$demo"
    echo "flash.sh: simulated device on $device; quorra-upload --port $device --baud $baud $*"
    "$upload" --port "$device" --baud "$baud" "$@" || status=$?
    echo "flash.sh: quorra-upload ended with exit status $status"
else
    # shellcheck disable=SC2086  # SIM_OPTIONS is a list of options
    start_sim flash.sh "$demo/target-sim-flash.out" "$demo/COM1-flash" --baud "$baud" --bank-erase-ms 200 \
        --quiet ${SIM_OPTIONS:-}
    [ $# -gt 0 ] || set -- Appl.sre
    cd "$demo"
    echo "flash.sh: simulated controller on $device; bramlet-flash --port $device --baud $baud $*"
    "$flash" --port "$device" --baud "$baud" "$@" || status=$?
    echo "flash.sh: bramlet-flash ended with exit status $status"
fi
where
exit "$status"
