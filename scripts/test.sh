#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite, then builds, checks
# (lintian, desktop-file-validate), installs and purges the Debian package (scripts/package-test.sh).
#   scripts/test.sh          normal build (build/)
#   scripts/test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" -j "$(nproc)"
# Each fuzzer briefly, so that they keep building and their seeds keep passing.
if [ "$preset" = default ]; then
    bash scripts/fuzz.sh 3
fi
# The Debian package: built with the package preset (what it ships only), checked, installed with
# dpkg, removed and purged (as root, else through sudo). A step of its own, so that ctest alone
# needs no root.
if [ "$preset" = default ]; then
    bash scripts/package-test.sh
fi
