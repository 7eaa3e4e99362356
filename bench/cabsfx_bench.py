#!/usr/bin/env python3
"""cabsfx-crypt against cabextract on a 100 MB MSZIP cabinet, in the same run.

  bench/cabsfx_bench.py [build dir] [--size-mb N] [--runs N] [--before BUILD]

Makes a mixed corpus (text-like and random files, some large, some small) in a scratch
folder on tmpfs when there is one, packs it with gcab -z, then alternates, RUNS times:
  - cabextract -q on the plain cabinet;
  - cab_extract_bench (extract_cabinet alone) on the plain cabinet;
  - cabsfx-crypt end to end: the sfxpack'ed stub with the password on stdin
    (decryption into the temporary cabinet, extraction, deletion).
With --before, the stub and extract_cabinet of another build (an earlier version) run
in the same rounds too, so a change is measured side by side.
Reports the median wall time of each, the ratios to cabextract, and the peak resident
memory (from wait4) of each program. Also runs the stub on a cabinet a tenth the size to
show that its peak memory does not grow with the cabinet.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PASSWORD = b"bench-password\n"


def corpus(root, total_bytes, seed=1):
    rnd = random.Random(seed)
    words = [w.encode() for w in "the quick brown fox jumps over lazy dogs cabinet folder data block".split()]
    written, i = 0, 0
    while written < total_bytes:
        sub = os.path.join(root, "d%02d" % (i % 17))
        os.makedirs(sub, exist_ok=True)
        size = rnd.choice([300, 4000, 60000, 700000, 3000000])
        size = min(size, total_bytes - written)
        path = os.path.join(sub, "f%05d.%s" % (i, "bin" if i % 4 == 0 else "txt"))
        with open(path, "wb") as f:
            if i % 4 == 0:
                f.write(rnd.randbytes(size))
            else:
                out = bytearray()
                while len(out) < size:
                    out += b" ".join(rnd.choice(words) for _ in range(64)) + b"\n"
                f.write(bytes(out[:size]))
        written += size
        i += 1
    return i


def gcab(src, cabinet):
    names = []
    for dirpath, _, files in os.walk(src):
        for name in files:
            names.append(os.path.relpath(os.path.join(dirpath, name), src))
    names.sort()
    subprocess.run(["gcab", "-c", "-z", cabinet] + names, cwd=src, check=True)
    return len(names)


def timed(args, cwd, stdin=None):
    """Wall seconds and peak RSS (KiB) of one program run. /usr/bin/time reports the RSS:
    a child forked from this (large) Python process would count its pages too."""
    report = os.path.join(cwd, "..", "time.txt")
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + args, cwd=cwd, input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s %s" % (args[0], p.returncode, p.stdout[-500:], p.stderr[-500:]))
    with open(report) as f:
        rss = int(f.read().split()[-1])
    return seconds, rss


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def parse_args(args):
    """(build dir, corpus MB, runs, earlier build or None) from the command line."""
    build, size_mb, runs, before = "build", 100, 5, None
    while args:
        a = args.pop(0)
        if a == "--size-mb":
            size_mb = int(args.pop(0))
        elif a == "--runs":
            runs = int(args.pop(0))
        elif a == "--before":
            before = os.path.abspath(args.pop(0))
        else:
            build = a
    return os.path.abspath(build), size_mb, runs, before


def tools(build):
    """The stub, sfxpack and cab_extract_bench of a build."""
    found = (os.path.join(build, "bin", "cabsfx-crypt"), os.path.join(build, "bin", "sfxpack"),
             os.path.join(build, "bench", "cab_extract_bench"))
    for tool in found:
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s (build with -DSFX_BENCH=ON)" % tool)
    return found


def main():
    build, size_mb, runs, before = parse_args(sys.argv[1:])
    stub, sfxpack, extract_bench = tools(build)
    builds = [("", stub, sfxpack, extract_bench)]
    if before:
        builds.append((" (before)",) + tools(before))
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="cabsfx-bench-", dir=base)
    try:
        results = {}
        for label, mb in (("small", max(1, size_mb // 10)), ("main", size_mb)):
            src, cab = os.path.join(work, label + "-src"), os.path.join(work, label + ".cab")
            corpus(src, mb * 1000 * 1000, seed=mb)
            files = gcab(src, cab)
            setups = []
            for n, (tag, b_stub, b_sfxpack, _) in enumerate(builds):
                setup = os.path.join(work, "%s-bin%d" % (label, n), "setup")
                os.makedirs(os.path.dirname(setup))
                subprocess.run([b_sfxpack, "--password-stdin", b_stub, cab, setup], input=PASSWORD,
                               check=True, stdout=subprocess.DEVNULL)
                setups.append(setup)
            out = os.path.join(work, "out")
            rows = {"cabextract": []}
            for tag, *_ in builds:
                rows["extract_cabinet" + tag] = []
                rows["cabsfx-crypt" + tag] = []
            for _ in range(runs if label == "main" else 1):
                fresh(out)
                rows["cabextract"].append(timed(["cabextract", "-q", cab], out))
                for (tag, _, _, b_extract), setup in zip(builds, setups):
                    fresh(out)
                    rows["extract_cabinet" + tag].append(timed([b_extract, cab, out], out))
                    fresh(out)
                    rows["cabsfx-crypt" + tag].append(timed([setup], out, stdin=PASSWORD))
            results[label] = (mb, files, os.path.getsize(cab), rows)
        mb, files, cab_bytes, rows = results["main"]
        print("corpus %d MB in %d files; MSZIP cabinet %.1f MB; %d runs each (median wall time)" %
              (mb, files, cab_bytes / 1e6, runs))
        for name, samples in rows.items():
            t = statistics.median(s for s, _ in samples)
            # Ratio: the median over runs of this run's time over cabextract's in the same round.
            ratio = statistics.median(s / c for (s, _), (c, _) in zip(samples, rows["cabextract"]))
            rss = max(r for _, r in samples)
            print("  %-25s %6.3f s  %6.1f MB/s of output  ratio to cabextract %.3f  peak RSS %6.2f MiB" %
                  (name, t, mb / t, ratio, rss / 1024))
        smb, _, _, srows = results["small"]
        print("  cabsfx-crypt peak RSS: %.2f MiB on the %d MB cabinet, %.2f MiB on the %d MB one" %
              (max(r for _, r in srows["cabsfx-crypt"]) / 1024, smb,
               max(r for _, r in rows["cabsfx-crypt"]) / 1024, mb))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
