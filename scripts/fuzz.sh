#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on a copy of its seeds.
#   scripts/fuzz.sh [SECONDS] [NAME...]     default 10 seconds, every target
# Findings (crash-*, leak-*, timeout-*) are written to build-fuzz/findings/NAME/ and make the
# script fail. The seeds in fuzz/seeds/ are never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
seconds="${1:-10}"
shift || true

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "$(nproc)"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for exe in build-fuzz/fuzz/*_fuzz; do
        [ -x "$exe" ] && names+=("$(basename "$exe" _fuzz)")
    done
fi

status=0
for name in "${names[@]}"; do
    exe="$top/build-fuzz/fuzz/${name}_fuzz"
    work="$top/build-fuzz/corpus/$name"
    findings="$top/build-fuzz/findings/$name"
    rm -rf "$work"
    mkdir -p "$work" "$findings"
    seeds="$top/fuzz/seeds/$name"
    [ -d "$seeds" ] && cp -r "$seeds/." "$work/"
    echo "fuzz.sh: $name for ${seconds}s"
    if ! (cd "$findings" && "$exe" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$findings/" "$work" 2>"$findings/log.txt"); then
        echo "fuzz.sh: $name FAILED; see $findings/log.txt" >&2
        tail -n 30 "$findings/log.txt" >&2
        status=1
    fi
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$findings/log.txt" || true
done
exit "$status"
