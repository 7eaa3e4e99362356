#!/bin/sh
# Cross-builds the Windows stubs (32-bit, mingw-w64) into build/windows and runs the
# end-to-end tests of a Linux build against them under Wine, in a fresh headless Wine
# prefix under build/. Usage: scripts/test-windows.sh [linux-build-dir [ctest options...]]
# (default build/release, which must already be built with its tests); ctest options such
# as `-R exit_paths` narrow the pass.
# Where the kernel cannot run 32-bit programs (so 32-bit Wine cannot start), the pass is
# skipped; with SFX_WINE64_STAND_IN=1 the same stubs built for 64-bit Windows
# (build/windows64) stand in for them under 64-bit Wine (prefix build/wine64-prefix).
# SFX_WINDOWS_BUILD, SFX_WINDOWS64_BUILD, SFX_WINE_PREFIX and SFX_WINE64_PREFIX choose
# other folders for the builds and prefixes.
set -u
cd "$(dirname "$0")/.."
linux_build=${1:-build/release}
[ $# -gt 0 ] && shift
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
win_build=$(absolute "${SFX_WINDOWS_BUILD:-build/windows}")
jobs=$(nproc)

fail() {
    echo "=== windows: $*" >&2
    echo "=== windows: FAILED (the Wine pass cannot run without this)" >&2
    exit 1
}

command -v i686-w64-mingw32-g++ >/dev/null || fail "i686-w64-mingw32-g++ missing (scripts/install-deps.sh)"
command -v wine >/dev/null || fail "wine missing (scripts/install-deps.sh)"
[ -x "$linux_build/tests/windows_e2e_test" ] || fail "no test programs in $linux_build"

build_stubs() {  # toolchain file, build folder
    mkdir -p "$2"
    # (once configured, CMake warns on every run that the toolchain file went unused)
    cmake -S . -B "$2" -DCMAKE_TOOLCHAIN_FILE="$1" \
        -DCMAKE_BUILD_TYPE=Release -DSFX_WERROR=ON >"$2/build.log" 2>&1 &&
        cmake --build "$2" -j"$jobs" >>"$2/build.log" 2>&1 || {
        tail -n 60 "$2/build.log"
        fail "build failed"
    }
    for stub in "$2"/programs/*-unpadded.exe; do
        name=$(basename "$stub" -unpadded.exe)
        echo "stub $name.exe: $(stat -c %s "$stub") bytes before padding, $(stat -c %s "$2/bin/$name.exe") padded"
    done
}

echo "=== windows build"
build_stubs cmake/mingw-i686.cmake "$win_build"

# Wine for 32-bit programs is itself a 32-bit program: a kernel built without IA-32
# emulation refuses to start it (exec fails, status 126). Then the same stubs built for
# 64-bit Windows stand in for them under 64-bit Wine, where that is installed and starts.
wine_loader=/usr/lib/wine/wine  # what Debian's wine script starts
wine64_loader=/usr/lib/wine/wine64
if [ -e "$wine_loader" ]; then
    "$wine_loader" --version >/dev/null 2>&1
    wine_status=$?
else
    wine_status=0
fi
stand_in=no
if [ "$wine_status" -eq 126 ]; then
    if [ "${SFX_WINE64_STAND_IN:-0}" = 1 ] && command -v x86_64-w64-mingw32-g++ >/dev/null &&
        [ -x "$wine64_loader" ] && "$wine64_loader" --version >/dev/null 2>&1; then
        stand_in=yes
    else
        echo "=== windows: SKIPPED: this machine's kernel cannot run 32-bit programs, so Wine cannot"
        echo "=== windows: start; the Windows stubs were built and fit their offsets, but were not run"
        echo "=== windows: (SFX_WINE64_STAND_IN=1 runs the tests against 64-bit stand-ins under 64-bit Wine)"
        exit 0
    fi
fi

# Wine: its own prefix, no display, no messages of its own, no Mono or Gecko prompts.
if [ "$stand_in" = yes ]; then
    echo "=== windows: this machine's kernel cannot run 32-bit programs, so 32-bit Wine cannot start:"
    echo "=== windows: the tests run against a 64-bit STAND-IN of the stubs under 64-bit Wine; the"
    echo "=== windows: shipped 32-bit stubs above were built and fit their offsets, but are not run"
    echo "=== windows build (64-bit stand-in)"
    win_build=$(absolute "${SFX_WINDOWS64_BUILD:-build/windows64}")
    build_stubs cmake/mingw-x86_64.cmake "$win_build"
    WINEPREFIX=$(absolute "${SFX_WINE64_PREFIX:-build/wine64-prefix}")
    WINEARCH=win64
    # Debian's wine script would start the 32-bit loader, which cannot run here; Wine
    # starts child processes through WINELOADER.
    runner=$wine64_loader
    WINELOADER=$wine64_loader
    SFX_STUB_ARCH=x86_64
    export WINELOADER SFX_STUB_ARCH
else
    WINEPREFIX=$(absolute "${SFX_WINE_PREFIX:-build/wine-prefix}")
    WINEARCH=win32
    runner=wine
fi
WINEDEBUG=-all
export WINEPREFIX WINEARCH WINEDEBUG
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== windows: making the Wine prefix $WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" "$runner" wineboot -i >"$win_build/wineboot.log" 2>&1 ||
        { cat "$win_build/wineboot.log"; fail "wineboot failed"; }
    wineserver -w  # wineboot's server lingers a few seconds
fi
# One wine server for the whole pass, started here without the tests' resource limits
# (one left running by an interrupted pass is used instead).
wineserver -p 2>/dev/null || echo "=== windows: using the wine server already running"
trap 'wineserver -k 2>/dev/null' EXIT
"$runner" cmd /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine cannot run a Windows program"

if [ "$stand_in" = yes ]; then
    echo "=== windows tests (end-to-end tests under 64-bit Wine, against the 64-bit stand-in stubs)"
else
    echo "=== windows tests (end-to-end tests under Wine)"
fi
SFX_STUB_DIR=$win_build/bin SFX_STUB_RUNNER=$runner \
    ctest --test-dir "$linux_build" -L e2e --output-on-failure -j"$jobs" --timeout 900 "$@"
