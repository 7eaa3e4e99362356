#!/bin/sh
# Builds twice (release; AddressSanitizer + UndefinedBehaviorSanitizer) with warnings as
# errors and runs the whole suite on each, then cross-builds the Windows stubs and runs
# the release build's end-to-end tests against them under Wine (scripts/test-windows.sh).
# Exit status 0 only when all three pass.
set -u
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
jobs=$(nproc)
failed=0

build_and_test() {  # name, cmake flags...
    name=$1
    shift
    echo "=== $name build"
    cmake -S . -B "build/$name" -DSFX_WERROR=ON -DSFX_BENCH=OFF "$@" >/dev/null &&
        cmake --build "build/$name" -j"$jobs" >"build/$name.log" 2>&1 || {
        tail -n 60 "build/$name.log"
        echo "=== $name build failed"
        failed=1
        return
    }
    echo "=== $name tests"
    (cd "build/$name" && ctest --output-on-failure -j"$jobs" --timeout 900) || failed=1
}

mkdir -p build
build_and_test sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_SANITIZE=ON
build_and_test release -DCMAKE_BUILD_TYPE=Release
scripts/test-windows.sh build/release || failed=1
exit $failed
