#!/usr/bin/env python3
"""zipsfx-crypt against zipsfx on the same zip archive, end to end, in the same run.

  bench/zipsfx_crypt_bench.py [build dir] [--size-mb N] [--runs N]

Makes the mixed corpus of cabsfx_bench.py (text-like and random files, some large, some
small) on tmpfs when there is one, zips it with 7-Zip (-mx=5), packs it onto both stubs
and alternates the two, RUNS times, each into a fresh folder. Reports median wall time,
the median of the paired time ratios (target: 1.15 or less), user and system CPU time
(above the wall time: the second thread worked) and peak resident memory.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cabsfx_bench import corpus, fresh, parse_args  # noqa: E402

PASSWORD = b"bench-password\n"


def timed(args, cwd, stdin):
    """Wall seconds, user + system CPU seconds and peak RSS (KiB) of one run."""
    report = os.path.join(cwd, "..", "time.txt")
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report] + args, cwd=cwd,
                       input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s" % (args[0], p.returncode, p.stderr[-500:]))
    with open(report) as f:
        user, system, rss = f.read().split()[-3:]
    return seconds, float(user) + float(system), int(rss)


def main():
    build, size_mb, runs = parse_args(sys.argv[1:])
    bin_dir = os.path.join(build, "bin")
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="zipsfx-crypt-bench-", dir=base)
    try:
        src, archive = os.path.join(work, "src"), os.path.join(work, "corpus.zip")
        files = corpus(src, size_mb * 1000 * 1000, seed=size_mb)
        subprocess.run(["7z", "a", "-tzip", "-mx=5", archive, "."], cwd=src, check=True,
                       stdout=subprocess.DEVNULL)
        setups = {}
        for stub in ("zipsfx", "zipsfx-crypt"):
            setups[stub] = os.path.join(work, stub + "-bin", "setup")
            os.makedirs(os.path.dirname(setups[stub]))
            password = ["--password-stdin"] if stub.endswith("-crypt") else []
            subprocess.run([os.path.join(bin_dir, "sfxpack")] + password +
                           [os.path.join(bin_dir, stub), archive, setups[stub]],
                           input=PASSWORD, check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(work, "out")
        rows = {"zipsfx": [], "zipsfx-crypt": []}
        for _ in range(runs):
            for stub in rows:
                fresh(out)
                rows[stub].append(timed([setups[stub]], out, PASSWORD))
        print("corpus %d MB in %d files; 7-Zip zip %.1f MB; %d alternating runs (medians)" %
              (size_mb, files, os.path.getsize(archive) / 1e6, runs))
        for stub, samples in rows.items():
            print("  %-13s %6.3f s wall  %6.3f s cpu  peak RSS %5.2f MiB" %
                  (stub, statistics.median(s[0] for s in samples),
                   statistics.median(s[1] for s in samples), max(s[2] for s in samples) / 1024))
        ratio = statistics.median(c[0] / p[0] for c, p in zip(rows["zipsfx-crypt"], rows["zipsfx"]))
        print("  ratio zipsfx-crypt / zipsfx (time): %.3f" % ratio)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
