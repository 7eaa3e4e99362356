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
mkdir -p "$corpus/text" "$corpus/bin" "$corpus/compressed" "$corpus/large" "$corpus/tree"
python3 - "$corpus" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261216)
words = [w.strip() for w in open("/usr/share/dict/words")] if os.path.exists("/usr/share/dict/words") \
    else ["".join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
def prose(n):
    out, size = [], 0
    while size < n:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(5, 14))) + "\n"
        out.append(line); size += len(line)
    return "".join(out)[:n]
for i in range(30):                               # 30 MB of text
    open(f"{root}/text/t{i:02}.txt", "w").write(prose(1 << 20))
with open(f"{root}/large/server.log", "w") as f:  # 20 MB, very compressible
    for i in range(250000):
        f.write(f"2026-12-16 13:{i // 6000 % 60:02}:{i // 100 % 60:02} INFO request {i} served in {i % 97} ms\n")
for d in range(40):                               # 2000 small files, 1-8 KB
    os.makedirs(f"{root}/tree/d{d:02}/sub", exist_ok=True)
    for j in range(50):
        where = "sub/" if j % 2 else ""
        open(f"{root}/tree/d{d:02}/{where}f{j:02}.txt", "w").write(prose(rng.randint(1024, 8192)))
EOF
# Program binaries (about 30 MB) and already-compressed files (about 30 MB).
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k -size -8M 2>/dev/null | head -400 |
    while read -r f; do
        [ "$(du -sm "$corpus/bin" | cut -f1)" -ge 30 ] && break
        cp "$f" "$corpus/bin/" 2>/dev/null || true
    done
find /usr/share/doc -name '*.gz' -type f 2>/dev/null | head -3000 | while read -r f; do
    [ "$(du -sm "$corpus/compressed" | cut -f1)" -ge 30 ] && break
    cp "$f" "$corpus/compressed/$(echo "$f" | tr / _)" 2>/dev/null || true
done
head -c 20000000 /dev/urandom > "$corpus/compressed/random.bin"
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
