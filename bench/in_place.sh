#!/bin/sh
# Two builds' stubs side by side with their peers, runs interleaved in one run: each
# stub of OLD and NEW on the same payloads (the payload formats are the same), against
#   zipsfx        tar xf of the same tree uncompressed (the floor: making the files)
#   zipsfx-crypt  zipsfx (sealed payload; and less a wrong-password run, the derivation)
#   cabsfx-crypt  cabextract on the plain cabinet (gcab -z)
# on all processors and held to two (taskset -c 0,1). Prints medians (wall, CPU), the
# ratios, and each stub's peak resident memory.
#   bench/in_place.sh OLD_BUILD NEW_BUILD [RUNS]
# A build folder holds bin/{zipsfx,zipsfx-crypt,cabsfx-crypt,sfxpack}. Work happens under
# $BENCH_DIR (default /dev/shm, a memory file system; point it at a disk-backed folder to
# see the disk). CORPUS_MB scales the corpus (default about 90 MB).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
old=$1
new=$2
runs=${3:-5}
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/in-place-bench-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
for tool in cc 7z gcab cabextract tar taskset; do
    command -v "$tool" >/dev/null || { echo "in_place.sh: $tool is missing" >&2; exit 1; }
done
cc -O2 -o "$work/timed_run" "$root/bench/timed_run.c"

corpus=$work/corpus
CORPUS_TEXT_MB=16 CORPUS_BINARIES_MB=30 CORPUS_COMPRESSED_MB=15 CORPUS_RANDOM_MB=5 "$root/bench/make_corpus.sh" "$corpus"
mb=$(du -sm "$corpus" | cut -f1)
echo "corpus: $mb MB in $(find "$corpus" -type f | wc -l) files; work in $work ($(df --output=fstype "$work" | tail -1))"
(cd "$corpus" && 7z a -tzip -mx=5 "$work/7z.zip" . >/dev/null)
(cd "$corpus" && find . -type f | sed 's|^\./||' | sort > "$work/cab.list" &&
    xargs gcab -c -z "$work/plain.cab" < "$work/cab.list")
(cd "$corpus" && tar cf "$work/plain.tar" .)
printf 'bench-password\n' > "$work/pw"
printf 'wrong-password\n' > "$work/wrong"
# One sealed payload of each kind, made once and put behind either build's stub.
pack="$new/bin/sfxpack"
"$pack" "$new/bin/zipsfx" "$work/7z.zip" "$work/new-zipsfx" >/dev/null
"$pack" --password-file "$work/pw" "$new/bin/zipsfx-crypt" "$work/7z.zip" "$work/new-zipsfx-crypt" >/dev/null
"$pack" --password-file "$work/pw" "$new/bin/cabsfx-crypt" "$work/plain.cab" "$work/new-cabsfx-crypt" >/dev/null
for kind in zipsfx:65536 zipsfx-crypt:73728 cabsfx-crypt:81920; do
    name=${kind%%:*}
    offset=${kind##*:}
    { cat "$old/bin/$name"; tail -c +$((offset + 1)) "$work/new-$name"; } > "$work/old-$name"
    chmod +x "$work/old-$name"
done

mkdir "$work/times"
# run_with and median
. "$root/bench/timed_runs.sh"
round() {
    for v in old new; do
        for s in zipsfx zipsfx-crypt cabsfx-crypt; do
            run_with "$work/pw" "$v-$s" "$work/$v-$s"
            run_with "$work/pw" "$v-$s-2cpu" taskset -c 0,1 "$work/$v-$s"
        done
        run_with "$work/wrong" "$v-wrong" "$work/$v-zipsfx-crypt"
        run_with "$work/wrong" "$v-wrong-2cpu" taskset -c 0,1 "$work/$v-zipsfx-crypt"
    done
    run_with "$work/pw" tar-x tar xf "$work/plain.tar"
    run_with "$work/pw" cabextract cabextract -q "$work/plain.cab"
}
i=0
while [ "$i" -lt "$runs" ]; do
    round
    i=$((i + 1))
done

echo "load: $(uptime | sed 's/.*load average/load average/'); processors: $(nproc)"
echo "median of $runs interleaved runs; wall and CPU (user + system) seconds"
for n in $(ls "$work/times"); do
    printf '  %-22s wall %6.3f  cpu %6.3f  peak %7s KiB\n' "$n" "$(median "$n" 1)" "$(median "$n" 2)" \
        "$(awk '{print $3}' "$work/times/$n" | sort -n | tail -1)"
done
ratio() { echo "$(median "$1" 1) / $(median "$2" 1)" | bc -l; }
less() { echo "($(median "$1" 1) - $(median "$3" 1)) / $(median "$2" 1)" | bc -l; }
echo "ratios of wall time:"
for v in old new; do
    for c in "" "-2cpu"; do
        printf '  %s%-6s zipsfx/tar %5.2f  zipsfx-crypt/zipsfx %5.2f  (less a wrong-password run %5.2f)  cabsfx-crypt/cabextract %5.2f\n' \
            "$v" "$c" "$(ratio "$v-zipsfx$c" tar-x)" "$(ratio "$v-zipsfx-crypt$c" "$v-zipsfx$c")" \
            "$(less "$v-zipsfx-crypt$c" "$v-zipsfx$c" "$v-wrong$c")" "$(ratio "$v-cabsfx-crypt$c" cabextract)"
    done
done
echo "new / old:"
for s in zipsfx zipsfx-crypt cabsfx-crypt; do
    printf '  %-14s all processors %5.2f  two %5.2f\n' "$s" "$(ratio "new-$s" "old-$s")" "$(ratio "new-$s-2cpu" "old-$s-2cpu")"
done

for v in old new; do
    for s in zipsfx zipsfx-crypt cabsfx-crypt; do
        rm -rf "$work/out" && mkdir "$work/out"
        (cd "$work/out" && "$work/$v-$s" >/dev/null 2>&1 <"$work/pw") || true
        diff -r "$corpus" "$work/out" >/dev/null || { echo "$v-$s: extracted tree DIFFERS from the corpus"; exit 1; }
    done
done
echo "every tree extracted identical to the corpus"
