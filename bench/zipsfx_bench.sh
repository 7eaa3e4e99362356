#!/bin/sh
# zipsfx from end to end (payload copy included) against `7z x` and `bsdtar -xf` on
# the same 7-Zip archive, in one run, plus the stub's peak memory on a small and the
# large archive.
#   bench/zipsfx_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR holds bin/zipsfx and bin/sfxpack (default: build). Work happens under
# $BENCH_DIR (default /dev/shm, a memory file system, so the disk does not decide).
# Corpus, 140 MB or more: text, program binaries, already-compressed files, one large
# compressible file and 2000 small files in a tree.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
case $build in /*) ;; *) build=$root/$build ;; esac
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/zipsfx-bench-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

corpus=$work/corpus
"$root/bench/make_corpus.sh" "$corpus"
echo "corpus: $(du -sm "$corpus" | cut -f1) MB in $(find "$corpus" -type f | wc -l) files"

(cd "$corpus" && 7z a -tzip -mx=5 "$work/big.zip" . >/dev/null)
(cd "$corpus/tree/d00" && 7z a -tzip -mx=5 "$work/small.zip" . >/dev/null)
"$build/bin/sfxpack" "$build/bin/zipsfx" "$work/big.zip" "$work/big-setup" >/dev/null
"$build/bin/sfxpack" "$build/bin/zipsfx" "$work/small.zip" "$work/small-setup" >/dev/null
echo "archive: $(du -sm "$work/big.zip" | cut -f1) MB (7z a -tzip -mx=5)"

# Wall time of one extraction into a fresh folder, in seconds.
timed() {
    rm -rf "$work/out" && mkdir "$work/out" && cd "$work/out"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 </dev/null
    end=$(date +%s.%N)
    cd "$work"
    echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

ours= sevenzip= bsd=
i=0
while [ $i -lt "$runs" ]; do  # interleaved, so drifts of the machine hit all three
    ours="$ours $(timed "$work/big-setup")"
    sevenzip="$sevenzip $(timed 7z x -y "$work/big.zip")"
    bsd="$bsd $(timed bsdtar -xf "$work/big.zip")"
    i=$((i + 1))
done
o=$(echo $ours | tr ' ' '\n' | median)
s=$(echo $sevenzip | tr ' ' '\n' | median)
b=$(echo $bsd | tr ' ' '\n' | median)
mb=$(du -sm "$corpus" | cut -f1)
echo "median of $runs runs, seconds (MB/s of output):"
echo "  zipsfx      $o ($(echo "$mb / $o" | bc))"
echo "  7z x        $s ($(echo "$mb / $s" | bc))"
echo "  bsdtar -xf  $b ($(echo "$mb / $b" | bc))"
echo "  ratio zipsfx/7z: $(echo "scale=2; $o / $s" | bc)   zipsfx/bsdtar: $(echo "scale=2; $o / $b" | bc)"

# The tree must come out whole.
rm -rf "$work/out" && mkdir "$work/out" && (cd "$work/out" && "$work/big-setup" >/dev/null)
diff -r "$corpus" "$work/out" >/dev/null && echo "extracted tree identical to the corpus" ||
    { echo "extracted tree DIFFERS from the corpus"; exit 1; }

peak() {
    rm -rf "$work/out" && mkdir "$work/out" && cd "$work/out"
    /usr/bin/time -v "$1" 2>&1 >/dev/null </dev/null | awk -F': ' '/Maximum resident/ {print $2}'
    cd "$work"
}
echo "peak resident memory of the stub, KiB: small archive $(peak "$work/small-setup")," \
    "large archive $(peak "$work/big-setup")"
