#!/bin/sh
# Two Windows zipsfx.exe stubs side by side under Wine on one 5,000-file archive, their
# output to a file (where nobody watches it), runs interleaved; and a third run of the
# second stub with output thrown away, the floor.
#   bench/wine_output_bench.sh BEFORE.exe AFTER.exe [RUNS]
# sfxpack comes from build/release. Wine uses $WINEPREFIX (default build/wine-prefix,
# made by scripts/test-windows.sh).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
before=$1
after=$2
runs=${3:-3}
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix} WINEDEBUG=-all
work=$(mktemp -d "${BENCH_DIR:-/dev/shm}/wine-output-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/files.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(5000):
        z.writestr("d%02d/file%04d.txt" % (i // 100, i), b"x" * 100)
EOF
for which in before after; do
    eval stub=\$$which
    "$root/build/release/bin/sfxpack" "$stub" "$work/files.zip" "$work/$which.exe" >/dev/null
done

timed() {  # exe, output file
    rm -rf "$work/out" && mkdir "$work/out" && cd "$work/out"
    start=$(date +%s.%N)
    wine "$1" >"$2" 2>&1 </dev/null
    end=$(date +%s.%N)
    cd "$work"
    echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

wineserver -p 2>/dev/null || true
t_before= t_after= t_null=
i=0
while [ $i -lt "$runs" ]; do
    t_before="$t_before $(timed "$work/before.exe" "$work/log")"
    t_after="$t_after $(timed "$work/after.exe" "$work/log")"
    t_null="$t_null $(timed "$work/after.exe" /dev/null)"
    i=$((i + 1))
done
wineserver -k 2>/dev/null || true
b=$(echo $t_before | tr ' ' '\n' | median)
a=$(echo $t_after | tr ' ' '\n' | median)
n=$(echo $t_null | tr ' ' '\n' | median)
echo "5,000 files under Wine, output to a file, medians of $runs:"
echo "  before: ${b}s  after: ${a}s  (after/before $(echo "scale=2; $a / $b" | bc))"
echo "  after, output to /dev/null: ${n}s"
