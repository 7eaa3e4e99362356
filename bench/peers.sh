#!/bin/sh
# The stubs from end to end against the peers, timed in one run with the runs of each
# round interleaved, so drifts of a busy machine hit every program alike:
#   zipsfx        vs bsdtar -xf and 7z x, on a 7-Zip zip and a Python zipfile zip
#   zipsfx-crypt  vs zipsfx, on the same 7-Zip zip, with the sealed payload (less a run
#                 with a wrong password: the key derivation and start-up) and the first
#                 format's (--legacy-payload); and vs 7z x of the tree in a 7z archive
#                 encrypted with AES-256 (-mhe=on)
#   a wrong password: the cost of one guess (wall, CPU, memory) of each format and of
#                 7-Zip's (7z t)
#   cabsfx-crypt  vs cabextract on the plain cabinet (gcab -z)
#   zipsfx        vs tar xf of the same tree uncompressed (the floor: writing the files),
#                 and zipsfx held to one processor (taskset -c 0) against both
# The stubs also run held to two processors (taskset -c 0,1), as on a two-core machine;
# the peers use one processor whatever they get.
# Prints the median wall and CPU (user + system) time of each, each pair's ratios, and
# every stub's peak resident memory; checks that the extracted trees are whole.
#   bench/peers.sh [BUILD_DIR] [RUNS]
# BUILD_DIR holds bin/{zipsfx,zipsfx-crypt,cabsfx-crypt,sfxpack} (default: build/release).
# Work happens under $BENCH_DIR (default /dev/shm, a memory file system, so the disk
# does not decide); with BENCH_KEEP=1 the work folder (corpus, archives, stubs) is kept
# for a profiler and named at the end. Corpus, about 100 MB: text, program binaries and shared libraries,
# already-compressed files, one large log and 2000 small files in a tree.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
case $build in /*) ;; *) build=$root/$build ;; esac
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/peers-bench-XXXXXX")
if [ -n "${BENCH_KEEP:-}" ]; then
    trap 'echo "kept: $work"' EXIT
else
    trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fi
for tool in cc 7z bsdtar gcab cabextract tar taskset python3; do
    command -v "$tool" >/dev/null || { echo "peers.sh: $tool is missing" >&2; exit 1; }
done
cc -O2 -o "$work/timed_run" "$root/bench/timed_run.c"

# ---- corpus -------------------------------------------------------------------------
corpus=$work/corpus
# About 90 MB, so the whole comparison stays within ten minutes here.
CORPUS_TEXT_MB=16 CORPUS_BINARIES_MB=30 CORPUS_COMPRESSED_MB=15 CORPUS_RANDOM_MB=5 "$root/bench/make_corpus.sh" "$corpus"
mb=$(du -sm "$corpus" | cut -f1)
echo "corpus: $mb MB in $(find "$corpus" -type f | wc -l) files"

# ---- archives and self-extractors ---------------------------------------------------
(cd "$corpus" && 7z a -tzip -mx=5 "$work/7z.zip" . >/dev/null)
python3 - "$corpus" "$work/py.zip" <<'PY'
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for dirpath, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(dirpath, name)
            z.write(path, os.path.relpath(path, root))
PY
(cd "$corpus" && find . -type f | sed 's|^\./||' | sort > "$work/cab.list" &&
    xargs gcab -c -z "$work/plain.cab" < "$work/cab.list")
(cd "$corpus" && tar cf "$work/plain.tar" .)
printf 'bench-password\n' > "$work/pw"
"$build/bin/sfxpack" "$build/bin/zipsfx" "$work/7z.zip" "$work/zipsfx-7z" >/dev/null
"$build/bin/sfxpack" "$build/bin/zipsfx" "$work/py.zip" "$work/zipsfx-py" >/dev/null
"$build/bin/sfxpack" --password-file "$work/pw" "$build/bin/zipsfx-crypt" "$work/7z.zip" "$work/crypt-7z" >/dev/null
"$build/bin/sfxpack" --password-file "$work/pw" "$build/bin/cabsfx-crypt" "$work/plain.cab" "$work/crypt-cab" >/dev/null
"$build/bin/sfxpack" --legacy-payload --password-file "$work/pw" "$build/bin/zipsfx-crypt" "$work/7z.zip" \
    "$work/crypt-7z-legacy" >/dev/null 2>&1
"$build/bin/sfxpack" --legacy-payload --password-file "$work/pw" "$build/bin/cabsfx-crypt" "$work/plain.cab" \
    "$work/crypt-cab-legacy" >/dev/null 2>&1
(cd "$corpus" && 7z a -t7z -mx=5 -mhe=on -pbench-password "$work/aes.7z" . >/dev/null)
printf 'wrong-password\n' > "$work/wrong"
for a in 7z.zip py.zip plain.cab aes.7z; do
    echo "archive $a: $(du -sm "$work/$a" | cut -f1) MB"
done

# ---- timing -------------------------------------------------------------------------
# One run of a program into a fresh folder, the password on standard input; appends
# "wall cpu peak_kib" to $work/times/<name>.
mkdir "$work/times"
run() {
    run_with "$work/pw" "$@"
}
# run_with and median
. "$root/bench/timed_runs.sh"
round() {
    run zipsfx-7z "$work/zipsfx-7z"
    run bsdtar-7z bsdtar -xf "$work/7z.zip"
    run 7z-7z 7z x -y "$work/7z.zip"
    run zipsfx-py "$work/zipsfx-py"
    run bsdtar-py bsdtar -xf "$work/py.zip"
    run 7z-py 7z x -y "$work/py.zip"
    run zipsfx-crypt-7z "$work/crypt-7z"
    run zipsfx-crypt-legacy "$work/crypt-7z-legacy"
    run_with "$work/wrong" zipsfx-crypt-wrong "$work/crypt-7z"
    run_with "$work/wrong" legacy-wrong "$work/crypt-7z-legacy"
    run 7z-aes 7z x -y -pbench-password "$work/aes.7z"
    run 7z-aes-wrong 7z t -pwrong-password "$work/aes.7z"
    run cabsfx-crypt "$work/crypt-cab"
    run cabsfx-crypt-legacy "$work/crypt-cab-legacy"
    run cabextract cabextract -q "$work/plain.cab"
    run tar-x tar xf "$work/plain.tar"
    run zipsfx-7z-1cpu taskset -c 0 "$work/zipsfx-7z"
    run cabsfx-crypt-1cpu taskset -c 0 "$work/crypt-cab"
    run zipsfx-7z-2cpu taskset -c 0,1 "$work/zipsfx-7z"
    run zipsfx-crypt-2cpu taskset -c 0,1 "$work/crypt-7z"
    run_with "$work/wrong" zipsfx-crypt-wrong-2cpu taskset -c 0,1 "$work/crypt-7z"
    run cabsfx-crypt-2cpu taskset -c 0,1 "$work/crypt-cab"
}
i=0
while [ "$i" -lt "$runs" ]; do
    round
    i=$((i + 1))
done

# column 1 wall, 2 cpu, 3 peak KiB
echo "load: $(uptime | sed 's/.*load average/load average/'); processors: $(nproc)"
echo "median of $runs interleaved runs; wall and CPU (user + system) seconds; MB/s by wall time"
for n in zipsfx-7z bsdtar-7z 7z-7z zipsfx-py bsdtar-py 7z-py zipsfx-crypt-7z zipsfx-crypt-legacy \
    zipsfx-crypt-wrong legacy-wrong 7z-aes 7z-aes-wrong cabsfx-crypt cabsfx-crypt-legacy cabextract \
    tar-x zipsfx-7z-1cpu cabsfx-crypt-1cpu zipsfx-7z-2cpu zipsfx-crypt-2cpu zipsfx-crypt-wrong-2cpu \
    cabsfx-crypt-2cpu; do
    w=$(median $n 1)
    printf '  %-16s wall %6.3f  cpu %6.3f  %5.0f MB/s\n' "$n" "$w" "$(median $n 2)" "$(echo "$mb / $w" | bc -l)"
done
# Like pair, with the first program's time less that of a third (its start-up).
pair_less() {
    printf '  %-32s wall %5.2f\n' "($1 - $3) / $2" \
        "$(echo "($(median "$1" 1) - $(median "$3" 1)) / $(median "$2" 1)" | bc -l)"
}
pair() {
    printf '  %-32s wall %5.2f  cpu %5.2f\n' "$1 / $2" \
        "$(echo "$(median "$1" 1) / $(median "$2" 1)" | bc -l)" "$(echo "$(median "$1" 2) / $(median "$2" 2)" | bc -l)"
}
echo "ratios (time, ours / peer):"
pair zipsfx-7z bsdtar-7z
pair zipsfx-7z 7z-7z
pair zipsfx-py bsdtar-py
pair zipsfx-py 7z-py
pair zipsfx-crypt-7z zipsfx-7z
pair_less zipsfx-crypt-7z zipsfx-7z zipsfx-crypt-wrong
pair zipsfx-crypt-legacy zipsfx-7z
pair zipsfx-crypt-7z 7z-aes
pair zipsfx-crypt-legacy 7z-aes
pair zipsfx-crypt-wrong 7z-aes-wrong
pair cabsfx-crypt cabextract
pair cabsfx-crypt-legacy cabextract
pair zipsfx-7z tar-x
pair zipsfx-7z-1cpu tar-x
pair zipsfx-7z zipsfx-7z-1cpu
pair cabsfx-crypt cabsfx-crypt-1cpu
echo "held to two processors:"
pair zipsfx-7z-2cpu bsdtar-7z
pair zipsfx-7z-2cpu tar-x
pair zipsfx-crypt-2cpu zipsfx-7z-2cpu
pair_less zipsfx-crypt-2cpu zipsfx-7z-2cpu zipsfx-crypt-wrong-2cpu
pair cabsfx-crypt-2cpu cabextract
echo "peak resident memory, KiB (largest of the runs):"
for n in zipsfx-7z zipsfx-py zipsfx-crypt-7z zipsfx-crypt-legacy zipsfx-crypt-wrong legacy-wrong 7z-aes-wrong \
    cabsfx-crypt cabsfx-crypt-legacy; do
    printf '  %-16s %s\n' "$n" "$(awk '{print $3}' "$work/times/$n" | sort -n | tail -1)"
done

# ---- the trees must come out whole --------------------------------------------------
for s in zipsfx-7z zipsfx-py crypt-7z crypt-cab crypt-7z-legacy crypt-cab-legacy; do
    rm -rf "$work/out" && mkdir "$work/out"
    (cd "$work/out" && "$work/$s" >/dev/null 2>&1 <"$work/pw") || true
    if diff -r "$corpus" "$work/out" >/dev/null; then
        echo "$s: extracted tree identical to the corpus"
    else
        echo "$s: extracted tree DIFFERS from the corpus"
        exit 1
    fi
done
