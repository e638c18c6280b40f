# Sourced by the command-line tests: a scratch folder with the sample files, the programs'
# settings kept in it, every process started with `started` stopped at the end, and `fail` to
# count what went wrong (with the row or program being checked, $row); the rows of both programs.
#   source scratch_bench.sh SAMPLES_DIR
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$1"/. "$work"/
cd "$work" || exit 1
export XDG_CONFIG_HOME="$work/config"
failures=0
row=
fail() { echo "FAIL $row: $*"; failures=$((failures + 1)); }

# Both programs, a row each: program | simulator options | its run's arguments after --port PORT.
program_rows=(
    "bramlet-flash|--programmer|Appl.sre"
    "quorra-upload|--uploader|--model VR-10 VR10/VR10.hex"
)
# program_row ROW: sets name, simopts, args, row and exe (the path given as $bramlet or $quorra).
program_row() {
    IFS='|' read -r name simopts args <<<"$1"
    row=$name
    exe=$bramlet
    [ "$name" = quorra-upload ] && exe=$quorra
}
