#!/bin/sh
# Builds the libFuzzer targets with clang and runs one for a given time on its corpus.
#   scripts/fuzz.sh <target> <seconds> [libFuzzer options...]
# e.g. scripts/fuzz.sh inflate_fuzz 1800 -max_len=65536
# New inputs go to build-fuzz/found/<target>/; crashes to build-fuzz/crashes/<target>/.
# Copy inputs worth keeping into fuzz/corpus/<target>/ after minimising them
# (-merge=1 into an empty folder).
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 <target> <seconds> [libFuzzer options...]" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DSFX_FUZZ=ON -DSFX_TESTS=OFF -DSFX_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "$target" -j "$(nproc)"

found=$build/found/$target
crashes=$build/crashes/$target
mkdir -p "$found" "$crashes"
corpus=$root/fuzz/corpus/$target
[ -d "$corpus" ] || mkdir -p "$corpus"

exec "$build/fuzz/$target" "$found" "$corpus" -max_total_time="$seconds" \
    -artifact_prefix="$crashes/" -print_final_stats=1 "$@"
