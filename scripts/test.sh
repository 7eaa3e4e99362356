#!/bin/sh
# Builds twice (AddressSanitizer + UndefinedBehaviorSanitizer; release) with warnings as
# errors and runs the whole suite on each; in between, a ThreadSanitizer build of the
# tests that run a second thread (see below) and those tests; cross-builds the Windows stubs and runs the
# release build's end-to-end tests against them under Wine (scripts/test-windows.sh)
# before the release suite, so the run ends with that suite's summary. Where the kernel
# cannot run 32-bit Wine, the 64-bit stand-in stubs run under 64-bit Wine instead
# (SFX_WINE64_STAND_IN=0 skips that pass). Then the same end-to-end tests run against the
# Linux stubs cross-built for aarch64, under qemu's user mode (scripts/test-aarch64.sh).
# Exit status 0 only when all pass.
set -u
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
jobs=$(nproc)
failed=0

build() {  # name, cmake flags...; builds $targets, or all; false when the build fails
    name=$1
    shift
    echo "=== $name build"
    # shellcheck disable=SC2086
    cmake -S . -B "build/$name" -DSFX_WERROR=ON -DSFX_BENCH=OFF "$@" >/dev/null &&
        cmake --build "build/$name" -j"$jobs" ${targets:+--target $targets} >"build/$name.log" 2>&1 || {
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
targets=""
# The gigabyte archives (labels large, e2e-large) would only time the sanitizers' slowness.
build sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_SANITIZE=ON && run_tests sanitize -LE large
# ThreadSanitizer: the in-order jobs (ahead/), the zip engine's decoding ahead, the
# cabinet layer's MSZIP decoding and the payload's decryption (both formats) and
# Argon2id's lanes share their work with other threads, and the cabinet stub
# decrypts on a thread of its own while the cabinet is read (PayloadTest.Ahead*, the
# stubs' flow). Their tests run it in
# process (the zip engine's runs and its lanes, FDI alone, the notifications, the
# stubs' flow, the cabinet check, the fuzz corpora), and sfxpack, built with it, checks
# every zip and cabinet of the end-to-end tests through the same code. The stubs
# themselves are built plain, as in the sanitize build.
targets="unzip_walk_test decode_ahead_test unzip_fuzz fdi_test cabinet_test payload_test stub_flow_test
  verify_cabinet_test cabinet_fuzz zip_e2e_test cab_e2e_test exit_paths_e2e_test hostile_e2e_test
  argon2id_test sealed_payload_test sealed_payload_fuzz unzip_lanes_fuzz cabinet_workers_fuzz in_order_test"
export TSAN_OPTIONS="halt_on_error=1"
build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_TSAN=ON &&
    run_tests tsan -R '^(InOrder|InOrderTest|UnzipRun|DecodeAhead|WorkerReadError|ZipSfx[.]AnyProcessorCountAlike|Zip/CrossMemberArchive|Zip/DamagedArchive|FdiTest|NotifyTest|FdiErrorText|SplitCabinetPath|PayloadTest|StubFlow|ReadFaultFlow|VerifyCabinet|CabE2e|ExitPaths|.*HostileArchive|Argon2id|SealedPayload)[.]|^(unzip|cabinet|sealed_payload|unzip_lanes|cabinet_workers)_fuzz_corpus$'
targets=""
if build release -DCMAKE_BUILD_TYPE=Release; then
    SFX_WINE64_STAND_IN=${SFX_WINE64_STAND_IN:-1} scripts/test-windows.sh build/release || failed=1
    scripts/test-aarch64.sh build/release || failed=1
    run_tests release
fi
exit $failed
