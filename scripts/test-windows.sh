#!/bin/sh
# Cross-builds the Windows stubs (32-bit, mingw-w64) into build/windows and runs the
# end-to-end tests of a Linux build against them under Wine, in a fresh headless Wine
# prefix under build/. Usage: scripts/test-windows.sh [linux-build-dir]
# (default build/release, which must already be built with its tests).
# SFX_WINDOWS_BUILD and SFX_WINE_PREFIX choose other folders for the build and prefix.
set -u
cd "$(dirname "$0")/.."
linux_build=${1:-build/release}
win_build=${SFX_WINDOWS_BUILD:-build/windows}
case $win_build in /*) ;; *) win_build=$PWD/$win_build ;; esac
jobs=$(nproc)

fail() {
    echo "=== windows: $*" >&2
    echo "=== windows: FAILED (the Wine pass cannot run without this)" >&2
    exit 1
}

command -v i686-w64-mingw32-g++ >/dev/null || fail "i686-w64-mingw32-g++ missing (scripts/install-deps.sh)"
command -v wine >/dev/null || fail "wine missing (scripts/install-deps.sh)"
[ -x "$linux_build/tests/windows_e2e_test" ] || fail "no test programs in $linux_build"

echo "=== windows build"
cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DSFX_WERROR=ON >/dev/null &&
    cmake --build "$win_build" -j"$jobs" >"$win_build/build.log" 2>&1 || {
    tail -n 60 "$win_build/build.log"
    fail "build failed"
}
for stub in "$win_build"/programs/*-unpadded.exe; do
    name=$(basename "$stub" -unpadded.exe)
    echo "stub $name.exe: $(stat -c %s "$stub") bytes before padding, $(stat -c %s "$win_build/bin/$name.exe") padded"
done

# Wine for 32-bit programs is itself a 32-bit program: a kernel built without IA-32
# emulation refuses to start it (exec fails, status 126). Then nothing Windows can run
# here; the stubs were still cross-built and checked against their offsets above.
wine_loader=/usr/lib/wine/wine  # what Debian's wine script starts
if [ -e "$wine_loader" ]; then
    "$wine_loader" --version >/dev/null 2>&1
    wine_status=$?
else
    wine_status=0
fi
if [ "$wine_status" -eq 126 ]; then
    echo "=== windows: SKIPPED: this machine's kernel cannot run 32-bit programs, so Wine cannot"
    echo "=== windows: start; the Windows stubs were built and fit their offsets, but were not run"
    exit 0
fi

# Wine: its own prefix, no display, no messages of its own, no Mono or Gecko prompts.
WINEPREFIX=${SFX_WINE_PREFIX:-$PWD/build/wine-prefix}
WINEARCH=win32
WINEDEBUG=-all
export WINEPREFIX WINEARCH WINEDEBUG
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== windows: making the Wine prefix $WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$win_build/wineboot.log" 2>&1 ||
        { cat "$win_build/wineboot.log"; fail "wineboot failed"; }
    wineserver -w  # wineboot's server lingers a few seconds
fi
# One wine server for the whole pass, started here without the tests' resource limits
# (one left running by an interrupted pass is used instead).
wineserver -p 2>/dev/null || echo "=== windows: using the wine server already running"
trap 'wineserver -k 2>/dev/null' EXIT
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine cannot run a Windows program"

echo "=== windows tests (end-to-end tests under Wine)"
SFX_STUB_DIR=$win_build/bin SFX_STUB_RUNNER=wine \
    ctest --test-dir "$linux_build" -L e2e --output-on-failure -j"$jobs" --timeout 900
