#!/bin/sh
# sfxpack's packing against the programs people would use instead, on the mixed corpus
# (bench/make_corpus.sh), interleaved runs, median wall time:
#   sfxpack --zip         vs  7z a -tzip -mx=5            (time and archive size)
#   sfxpack --cab-crypt   vs  gcab -c -z, then sfxpack packing that cabinet
#                             (our encryption and check) (time and archive size)
# and sfxpack's peak resident memory for both.
#   bench/sfxpack_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR holds bin/sfxpack and the stubs (default: build/release). Work happens under
# $BENCH_DIR (default /dev/shm, a memory file system, so the disk does not decide).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-3}
case $build in /*) ;; *) build=$root/$build ;; esac
bin=$build/bin
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/sfxpack-bench-XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
export TMPDIR=$work  # sfxpack's own scratch files too

corpus=$work/corpus
"$root/bench/make_corpus.sh" "$corpus"
echo "corpus: $(du -sm "$corpus" | cut -f1) MB in $(find "$corpus" -type f | wc -l) files"
printf 'bench-password\n' >"$work/pw"

seconds() {  # command...: wall time in seconds
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 </dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

ours_zip() { rm -f "$work/a.exe"; "$bin/sfxpack" -q --zip -o "$work/a.exe" "$corpus/."; }
sevenzip() { rm -f "$work/a.zip"; (cd "$corpus" && 7z a -tzip -mx=5 "$work/a.zip" .); }
ours_cab() { rm -f "$work/b.exe"; "$bin/sfxpack" -q --cab-crypt --password-file "$work/pw" -o "$work/b.exe" "$corpus/."; }
gcab_then_ours() {
    rm -f "$work/g.cab" "$work/g.exe"
    (cd "$corpus" && find . -type f | sed 's|^\./||' | sort | xargs gcab -c -z "$work/g.cab") &&
        "$bin/sfxpack" -q --password-file "$work/pw" "$bin/cabsfx-crypt" "$work/g.cab" "$work/g.exe"
}

t_zip= t_7z= t_cab= t_gcab=
i=0
while [ $i -lt "$runs" ]; do
    t_zip="$t_zip $(seconds ours_zip)"
    t_7z="$t_7z $(seconds sevenzip)"
    t_cab="$t_cab $(seconds ours_cab)"
    t_gcab="$t_gcab $(seconds gcab_then_ours)"
    i=$((i + 1))
done
z=$(echo "$t_zip" | median); s=$(echo "$t_7z" | median)
c=$(echo "$t_cab" | median); g=$(echo "$t_gcab" | median)
size() { stat -c %s "$1"; }
zip_size=$(($(size "$work/a.exe") - 65536)); cab_size=$(($(size "$work/b.exe") - 81920 - 512))
echo "median of $runs runs, seconds; archive bytes:"
echo "  sfxpack --zip          $z   $zip_size"
echo "  7z a -tzip -mx=5       $s   $(size "$work/a.zip")"
echo "  sfxpack --cab-crypt    $c   $cab_size"
echo "  gcab -c -z + sfxpack   $g   $(size "$work/g.cab")"
echo "  time ratio zip/7z: $(echo "scale=2; $z / $s" | bc)   cab/gcab: $(echo "scale=2; $c / $g" | bc)"
echo "  size ratio zip/7z: $(echo "scale=3; $zip_size / $(size "$work/a.zip")" | bc)" \
    "  cab/gcab: $(echo "scale=3; $cab_size / $(size "$work/g.cab")" | bc)"

peak() {  # command...: peak resident memory in KiB
    /usr/bin/time -v "$@" 2>&1 >/dev/null </dev/null | awk -F': ' '/Maximum resident/ {print $2}'
}
rm -f "$work/a.exe" "$work/b.exe"
echo "peak resident memory of sfxpack, KiB: --zip $(peak "$bin/sfxpack" -q --zip -o "$work/a.exe" "$corpus/.")," \
    "--cab-crypt $(peak "$bin/sfxpack" -q --cab-crypt --password-file "$work/pw" -o "$work/b.exe" "$corpus/.")"
