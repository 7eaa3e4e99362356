#!/bin/sh
# Makes the benchmarks' mixed corpus in the folder given (created): text, program
# binaries and already-compressed files found on the machine, random bytes, one 20 MB
# very compressible log and 2000 small files in a tree. Sizes in MB, by default
# CORPUS_TEXT_MB=30, CORPUS_BINARIES_MB=30, CORPUS_COMPRESSED_MB=30 and
# CORPUS_RANDOM_MB=20, may be set in the environment.
#   bench/make_corpus.sh DIR
set -eu
corpus=$1
text_mb=${CORPUS_TEXT_MB:-30}
binaries_mb=${CORPUS_BINARIES_MB:-30}
compressed_mb=${CORPUS_COMPRESSED_MB:-30}
random_mb=${CORPUS_RANDOM_MB:-20}
mkdir -p "$corpus/text" "$corpus/bin" "$corpus/compressed" "$corpus/large" "$corpus/tree"
python3 - "$corpus" "$text_mb" <<'EOF'
import os, random, sys
root, text_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
words = [w.strip() for w in open("/usr/share/dict/words")] if os.path.exists("/usr/share/dict/words") \
    else ["".join(rng.choice("etaoinshrdlucmfwyp") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
def prose(n):
    out, size = [], 0
    while size < n:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(5, 14))) + "\n"
        out.append(line); size += len(line)
    return "".join(out)[:n]
for i in range(text_mb):                          # text, 1 MB a file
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
# Programs and shared libraries, and already-compressed files, in a fixed order.
find /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -size +100k -size -8M 2>/dev/null | sort | head -400 |
    while read -r f; do
        [ "$(du -sm "$corpus/bin" | cut -f1)" -ge "$binaries_mb" ] && break
        cp "$f" "$corpus/bin/" 2>/dev/null || true
    done
find /usr/share -name '*.gz' -type f 2>/dev/null | sort | head -5000 | while read -r f; do
    [ "$(du -sm "$corpus/compressed" | cut -f1)" -ge "$compressed_mb" ] && break
    cp "$f" "$corpus/compressed/$(echo "$f" | tr / _)" 2>/dev/null || true
done
head -c $((random_mb * 1000000)) /dev/urandom > "$corpus/compressed/random.bin"
chmod -R u+rw,go+r "$corpus"
