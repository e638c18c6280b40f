# Sourced by run.sh and flash.sh: the demo folder and the simulated controller behind it.
#   demo_folder                    fills demo/ with the sample files (files already there, such
#                                  as settings, are kept) and points XDG_CONFIG_HOME into it
#   start_sim NAME OUT LINK ARGS   starts build/target-sim/target-sim ARGS in the background with
#                                  its flash dumped to demo/flash/, waits for its first line (the
#                                  device path) in OUT and sets sim_pid and device; the simulator
#                                  is stopped when the script exits. NAME prefixes the messages.

demo_folder() {
    demo="$top/demo"
    mkdir -p "$demo/config" "$demo/flash"
    local f
    for f in "$top"/samples/*; do
        [ "$(basename "$f")" = make-samples.sh ] && continue
        cp -rn "$f" "$demo/"
    done
    export XDG_CONFIG_HOME="$demo/config"
}

start_sim() {
    local name=$1 out=$2 link=$3
    shift 3
    : >"$out"
    "$top/build/target-sim/target-sim" --dump "$demo/flash" --link "$link" "$@" </dev/null >"$out" &
    sim_pid=$!
    trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true' EXIT
    local _
    for _ in $(seq 100); do
        [ -s "$out" ] && break
        kill -0 "$sim_pid" 2>/dev/null || { echo "$name: target-sim did not start" >&2; exit 1; }
        sleep 0.05
    done
    device=$(head -n 1 "$out")
    [ -n "$device" ] || { echo "$name: target-sim gave no device path" >&2; exit 1; }
}
