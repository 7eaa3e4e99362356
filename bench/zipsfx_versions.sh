#!/bin/sh
# zipsfx builds against each other on the same archive, runs interleaved: each stub held
# to one processor (taskset -c 0), to two (taskset -c 0,1), and on every processor it
# may use.
# Prints each one's median wall time and largest peak resident memory.
#   bench/zipsfx_versions.sh SFXPACK ARCHIVE.zip STUB... [-- RUNS]
# e.g. bench/zipsfx_versions.sh build/release/bin/sfxpack corpus.zip old/bin/zipsfx build/release/bin/zipsfx
# Work happens under $BENCH_DIR (default /dev/shm, so the disk does not decide).
set -eu
sfxpack=$1
archive=$2
shift 2
runs=7
stubs=""
while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then runs=$2; break; fi
    stubs="$stubs $1"
    shift
done
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in cc taskset; do
    command -v "$tool" >/dev/null || { echo "zipsfx_versions.sh: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/zipsfx-versions-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
cc -O2 -o "$work/timed_run" "$root/bench/timed_run.c"

n=0
for stub in $stubs; do
    n=$((n + 1))
    "$sfxpack" "$stub" "$archive" "$work/setup$n" >/dev/null
done
# One run into a fresh folder; appends "wall peak_kib" to $work/times.<name>.
run() {
    name=$1
    shift
    rm -rf "$work/out" && mkdir "$work/out"
    (cd "$work/out" && "$work/timed_run" "$work/t" "$@" >/dev/null 2>&1 </dev/null) || true
    awk '{print $1, $4}' "$work/t" >> "$work/times.$name"
}
i=0
while [ "$i" -lt "$runs" ]; do
    k=0
    for stub in $stubs; do
        k=$((k + 1))
        run "$k-1cpu" taskset -c 0 "$work/setup$k"
        run "$k-2cpu" taskset -c 0,1 "$work/setup$k"
        run "$k-all" "$work/setup$k"
    done
    i=$((i + 1))
done
echo "median wall seconds and largest peak KiB of $runs interleaved runs:"
k=0
for stub in $stubs; do
    k=$((k + 1))
    for mode in 1cpu 2cpu all; do
        f="$work/times.$k-$mode"
        printf '  %-50s %-5s wall %6.3f  peak %6s KiB\n' "$stub" "$mode" \
            "$(awk '{print $1}' "$f" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')" \
            "$(awk '{print $2}' "$f" | sort -n | tail -1)"
    done
done
