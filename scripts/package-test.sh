#!/usr/bin/env bash
# Builds what the Debian package ships (the package preset: no test programs, no benchmarks, in
# build-package/), makes the package with cpack, checks it with lintian and desktop-file-validate,
# installs it with dpkg, checks what it put in place, removes and purges it, and checks that
# nothing of it is left. Needs root (sudo otherwise).
#   scripts/package-test.sh              configure and build build-package/ first
#   scripts/package-test.sh BUILD-DIR    package a folder built already (any preset)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
if [ -z "$build" ]; then
    build=build-package
    # Compiled as the default preset compiles: with ccache, what build/ compiled is taken again.
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake --preset package "${launcher[@]}" >/dev/null
    start=$(date +%s)
    cmake --build --preset package -j "$(nproc)" >"$build/build.log" 2>&1 \
        || { tail -40 "$build/build.log"; echo "FAIL: package: the package build"; exit 1; }
    echo "package: built what it ships in $(( $(date +%s) - start )) s"
fi
package=c167-loaders
version=$(sed -nE 's/^project\(C167Loaders VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

failures=0
fail() { echo "FAIL: package: $*"; failures=$((failures + 1)); }
check() {  # check WHAT COMMAND...
    local what=$1
    shift
    "$@" >/dev/null 2>&1 || fail "$what"
}

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "FAIL: package: $package is installed already; remove it first (dpkg -r $package)"
    exit 1
fi

rm -f "$build"/${package}_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; echo "FAIL: package: cpack -G DEB"; exit 1; }
deb=$(ls "$build"/${package}_"$version"_*.deb)
echo "package: built $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"

# The control fields, and the dependencies dpkg-shlibdeps found from the programs.
info=$(dpkg-deb -f "$deb")
maintainer=$(sed -nE 's/^set\(PACKAGE_MAINTAINER "(.*)"\)$/\1/p' CMakeLists.txt)
for field in "Package: $package" "Version: $version" "Section: electronics" "Maintainer: $maintainer" \
             "Recommends: bash-completion"; do
    grep -q "^$field" <<<"$info" || fail "no '$field' in the control fields"
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6core6 libqt6widgets6 libqt6serialport6 libgensio4; do
    grep -q "$library" <<<"$depends" || fail "Depends does not name $library: $depends"
done

# Debian's own checks: lintian finds no error and no warning. A warning that must stand is
# overridden in the package, with its reason, never left for this check to pass over.
if ! lintian --fail-on error,warning --display-info --show-overrides "$deb" >"$build/lintian.log" 2>&1; then
    cat "$build/lintian.log"
    fail "lintian reports errors or warnings"
fi
echo "package: lintian: $(grep -cE '^[EW]: ' "$build/lintian.log" || true) errors and warnings," \
     "$(grep -cE '^O: ' "$build/lintian.log" || true) overridden"

$SUDO dpkg -i "$deb" >/dev/null
# A check that stops the script half-way still leaves the machine without the package.
trap 'dpkg-query -W -f="\${Status}" "$package" 2>/dev/null | grep -q "install ok installed" \
      && $SUDO dpkg -P "$package" >/dev/null' EXIT
mapfile -t files < <(dpkg -L "$package" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
echo "package: installed ${#files[@]} files"
for program in Bramlet bramlet-flash Quorra quorra-upload target-sim; do
    check "/usr/bin/$program is not installed" test -x "/usr/bin/$program"
done
[ "$(/usr/bin/bramlet-flash --version)" = "bramlet-flash $version" ] || fail "/usr/bin/bramlet-flash --version"
[ "$(/usr/bin/quorra-upload --version)" = "quorra-upload $version" ] || fail "/usr/bin/quorra-upload --version"
for page in Bramlet bramlet-flash Quorra quorra-upload target-sim; do
    [ "$(man -w "$page" 2>/dev/null)" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page does not find its page"
done
for page in bramlet-flash quorra-upload target-sim; do
    check "the completion of $page does not load" \
        bash -c "source /usr/share/bash-completion/completions/$page && complete -p $page"
done
for desktop in bramlet quorra; do
    check "no /usr/share/applications/$desktop.desktop" test -f "/usr/share/applications/$desktop.desktop"
    desktop-file-validate "/usr/share/applications/$desktop.desktop" || fail "desktop-file-validate $desktop.desktop"
    check "no icon $desktop.svg" test -f "/usr/share/icons/hicolor/scalable/apps/$desktop.svg"
done
for doc in copyright changelog.gz; do
    check "no /usr/share/doc/$package/$doc" test -f "/usr/share/doc/$package/$doc"
done

$SUDO dpkg -r "$package" >/dev/null
for f in "${files[@]}"; do
    [ ! -e "$f" ] || fail "$f is left after dpkg -r"
done
# A package without configuration files is gone whole with dpkg -r; one with them is purged.
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "config-files"; then
    $SUDO dpkg -P "$package" >/dev/null
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qv "not-installed"; then
    fail "dpkg still knows $package after dpkg -P: $(dpkg-query -W -f='${Status}' "$package")"
fi

if [ "$failures" -ne 0 ]; then
    echo "package: $failures failed"
    exit 1
fi
echo "package: installed, checked, removed and purged; nothing left"
