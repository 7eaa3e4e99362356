#!/bin/sh
# Makes the benchmarks' mixed corpus in the folder given (created): 30 MB of text,
# program binaries and already-compressed files (about 30 MB each), one 20 MB very
# compressible log, 20 MB of random bytes and 2000 small files in a tree.
#   bench/make_corpus.sh DIR
set -eu
corpus=$1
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
