#!/bin/sh
# Builds twice (AddressSanitizer + UndefinedBehaviorSanitizer; release) with warnings as
# errors and runs the whole suite on each; cross-builds the Windows stubs and runs the
# release build's end-to-end tests against them under Wine (scripts/test-windows.sh)
# before the release suite, so the run ends with that suite's summary. Where the kernel
# cannot run 32-bit Wine, the 64-bit stand-in stubs run under 64-bit Wine instead
# (SFX_WINE64_STAND_IN=0 skips that pass).
# Exit status 0 only when all pass.
set -u
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
jobs=$(nproc)
failed=0

build() {  # name, cmake flags...; false when the build fails
    name=$1
    shift
    echo "=== $name build"
    cmake -S . -B "build/$name" -DSFX_WERROR=ON -DSFX_BENCH=OFF "$@" >/dev/null &&
        cmake --build "build/$name" -j"$jobs" >"build/$name.log" 2>&1 || {
        tail -n 60 "build/$name.log"
        echo "=== $name build failed"
        failed=1
        return 1
    }
}

run_tests() {  # name, ctest options...
    name=$1
    shift
    echo "=== $name tests"
    (cd "build/$name" && ctest --output-on-failure -j"$jobs" --timeout 900 "$@") || failed=1
}

mkdir -p build
# The gigabyte archives (label large) would only time the sanitizers' slowness there.
build sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_SANITIZE=ON && run_tests sanitize -LE large
if build release -DCMAKE_BUILD_TYPE=Release; then
    SFX_WINE64_STAND_IN=${SFX_WINE64_STAND_IN:-1} scripts/test-windows.sh build/release || failed=1
    run_tests release
fi
exit $failed
