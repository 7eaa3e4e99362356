#!/bin/sh
# Cross-builds the Linux stubs for 64-bit ARM into build/aarch64 and runs the end-to-end
# tests of a Linux build against them under qemu's user mode (the test programs and
# sfxpack stay x86-64; only the stubs are emulated). Usage:
# scripts/test-aarch64.sh [linux-build-dir [ctest options...]] (default build/release,
# which must already be built with its tests); ctest options such as `-R exit_paths`
# narrow the pass. Skipped, saying so, where the cross compiler or qemu is missing.
# SFX_AARCH64_BUILD chooses another folder for the build.
set -u
cd "$(dirname "$0")/.."
linux_build=${1:-build/release}
[ $# -gt 0 ] && shift
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
arm_build=$(absolute "${SFX_AARCH64_BUILD:-build/aarch64}")
jobs=$(nproc)
sysroot=/usr/aarch64-linux-gnu  # the cross toolchain's C runtime, which qemu loads

skip() {
    echo "=== aarch64: SKIPPED: $* (scripts/install-deps.sh installs it); the aarch64 stubs were not tested"
    exit 0
}
fail() {
    echo "=== aarch64: $*" >&2
    echo "=== aarch64: FAILED" >&2
    exit 1
}

command -v aarch64-linux-gnu-g++ >/dev/null || skip "aarch64-linux-gnu-g++ missing"
[ -f /usr/lib/aarch64-linux-gnu/libmspack.a ] || skip "libmspack-dev:arm64 missing"
command -v qemu-aarch64 >/dev/null || skip "qemu-aarch64 (qemu-user) missing"
[ -x "$linux_build/tests/zip_e2e_test" ] || fail "no test programs in $linux_build"

echo "=== aarch64 build"
mkdir -p "$arm_build"
# (once configured, CMake warns on every run that the toolchain file went unused)
cmake -S . -B "$arm_build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake \
    -DCMAKE_BUILD_TYPE=Release -DSFX_WERROR=ON >"$arm_build/build.log" 2>&1 &&
    cmake --build "$arm_build" -j"$jobs" >>"$arm_build/build.log" 2>&1 || {
    tail -n 60 "$arm_build/build.log"
    fail "build failed"
}
for name in zipsfx zipsfx-crypt cabsfx-crypt; do
    if [ -f "$arm_build/bin/$name" ]; then
        echo "stub $name: $(stat -c %s "$arm_build/programs/$name-unpadded") bytes before padding, $(stat -c %s "$arm_build/bin/$name") padded"
    else
        echo "stub $name: left out (it does not fit its offset on aarch64: cmake --build $arm_build --target $name says by how much)"
    fi
done
QEMU_LD_PREFIX=$sysroot qemu-aarch64 "$arm_build/bin/zipsfx" --version >/dev/null 2>&1
[ $? -lt 126 ] || fail "qemu-aarch64 cannot run $arm_build/bin/zipsfx"

# Tests of the cabinet stub alone go when it was left out; tables of all the stubs skip
# its rows themselves (e2e::stub_built).
exclude='^$'
[ -f "$arm_build/bin/cabsfx-crypt" ] || exclude='^CabE2e[.]|^Both/HostileArchive[.].*/cabinet_'

echo "=== aarch64 tests (end-to-end tests against the aarch64 stubs under qemu-aarch64)"
QEMU_LD_PREFIX=$sysroot SFX_LINUX_STUB_DIR=$arm_build/bin SFX_STUB_RUNNER=qemu-aarch64 \
    ctest --test-dir "$linux_build" -L e2e -E "$exclude" --output-on-failure -j"$jobs" --timeout 900 "$@"
