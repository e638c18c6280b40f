#!/usr/bin/env bash
# Runs the examples of README.md, docs/*.md and the manual pages' sections (docs/man/*.md) that are
# marked to run on the simulated controller, so that none of them goes stale.
#   docs/tests/run_examples.sh [SOURCE_DIR [BUILD_DIR]]     default: this checkout and its build/
#
# A marked example is a fenced block whose info string is "sh sim":
#
#     ```sh sim
#     build/target-sim/target-sim --uploader --link COM1 &
#     COM1=$PWD/COM1 build/uploader/cli/quorra-upload --base samples --model VR-10 samples/VR10/VR10.hex
#     ```
#
# Each block runs with bash (set -e) in a scratch folder of its own that holds a copy of samples/
# and a link build/ to the build folder, with bramlet-flash, quorra-upload and target-sim also on
# PATH and XDG_CONFIG_HOME in the scratch folder (your own settings are not read). A line that
# starts target-sim is started in the background and waited for as a person would: until it has
# printed its device path (and, with --listen, its address); every simulator a block started is
# stopped with SIGTERM when the block ends, and must end with status 0. A command that fails is
# told with the page and the line it is on, and the test fails.
set -uo pipefail
top=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
build=$(cd "${2:-$top/build}" && pwd)
for exe in target-sim/target-sim programming-tool/cli/bramlet-flash uploader/cli/quorra-upload; do
    [ -x "$build/$exe" ] || { echo "run_examples: $build/$exe is not built" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Called by each block's script: the simulator in the background, waited for by its first line(s).
cat >"$scratch/prelude.sh" <<'PRELUDE'
set -eE -o pipefail
__sims=()
__simfds=()
__sim() {
    local fifo
    fifo="$__work/.sim${#__sims[@]}"
    mkfifo "$fifo"
    "$@" --quiet >"$fifo" &
    __sims+=($!)
    local fd
    exec {fd}<"$fifo"
    __simfds+=("$fd")
    local lines=1 line
    [[ " $* " == *" --listen "* ]] && lines=2
    for ((; lines > 0; --lines)); do
        IFS= read -r -t 10 -u "$fd" line || { echo "target-sim gave no line within 10 s: $*" >&2; return 1; }
        echo "$line"
    done
}
__stop() {
    local status=$? pid simstatus
    for pid in "${__sims[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
        simstatus=0
        wait "$pid" || simstatus=$?
        if [ "$simstatus" -ne 0 ]; then
            echo "$__page:$__start: target-sim (pid $pid) ended with status $simstatus" >&2
            status=1
        fi
    done
    exit "$status"
}
trap __stop EXIT
trap 'echo "$__page:$((__start + LINENO)): failed with status $?: $BASH_COMMAND" >&2' ERR
PRELUDE

blocks=0
failed=0
for page in "$top"/README.md "$top"/docs/*.md "$top"/docs/man/*.md; do
    [ -f "$page" ] || continue
    name=${page#"$top"/}
    # Each marked block: its fence's line number, then its lines, then an end mark.
    while IFS= read -r start; do
        blocks=$((blocks + 1))
        work="$scratch/$blocks"
        mkdir -p "$work/config"
        cp -r "$top/samples" "$work/samples"
        ln -s "$build" "$work/build"
        # One line of the script per line of the block, so that LINENO is the line in the page;
        # a line that starts target-sim becomes a call of __sim (its "&" and comment dropped).
        awk -v from="$((start + 1))" '
            NR < from { next }
            /^```/ { exit }
            /^[[:space:]]*([^[:space:]]*\/)?target-sim([[:space:]]|$)/ {
                line = $0
                sub(/[[:space:]]*#.*$/, "", line)
                sub(/[[:space:]]*&[[:space:]]*$/, "", line)
                print "__sim " line
                next
            }
            { print }
        ' "$page" >"$work/block.sh"
        echo "run_examples: $name:$start"
        (
            cd "$work" || exit 1
            for n in 1 2 3 4 5 6 7 8 9; do unset "COM$n"; done
            export __work="$work" __page="$name" __start="$start"
            export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
            export PATH="$build/programming-tool/cli:$build/uploader/cli:$build/target-sim:$PATH"
            timeout 120 bash -c 'source "$1"; source "$2"' bash "$scratch/prelude.sh" "$work/block.sh"
        ) || {
            echo "run_examples: FAILED: the example at $name:$start" >&2
            failed=$((failed + 1))
        }
    done < <(awk '/^```sh sim[[:space:]]*$/ { print NR }' "$page")
done

if [ "$blocks" -eq 0 ]; then
    echo "run_examples: no example is marked to run (\`\`\`sh sim)" >&2
    exit 1
fi
echo "run_examples: $blocks examples, $failed failed"
[ "$failed" -eq 0 ]
