#!/bin/sh
# Builds everything (stubs, sfxpack, tests, benchmarks) into build/release.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSFX_WERROR=ON >/dev/null
cmake --build build/release -j"$(nproc)"
