#!/usr/bin/env python3
"""Decryption speed and peak memory of zipsfx-crypt on a large payload.

usage: bench/payload_bench.py BUILD_DIR [MiB]   (default 256 MiB)

Packs MiB of random bytes with sfxpack, runs the stub in a scratch folder with the
password on standard input, and reports the wall time, MiB/s and peak resident memory
of the stub. The payload is no zip, so extraction fails at once after decryption and
the time is the decryption's.
"""
import os
import subprocess
import sys
import tempfile
import time


def run_measured(argv, cwd, stdin_bytes):
    """Wall seconds, peak RSS in KiB (GNU time, which forks from a small process) and
    exit status of argv."""
    report = os.path.join(cwd, "time.out")
    start = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%M %x"] + argv, cwd=cwd,
                            input=stdin_bytes, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    with open(report) as f:
        rss_kib, status = f.read().split()[-2:]
    return seconds, int(rss_kib), int(status)


def main():
    build = sys.argv[1]
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    bin_dir = os.path.join(build, "bin")
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as work:
        plain = os.path.join(work, "plain")
        with open(plain, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        setup = os.path.join(work, "setup.exe")
        subprocess.run([os.path.join(bin_dir, "sfxpack"), "--password-stdin",
                        os.path.join(bin_dir, "zipsfx-crypt"), plain, setup],
                       input=b"benchmark-pw\n", check=True)
        os.unlink(plain)
        best = None
        for _ in range(3):
            seconds, rss_kib, status = run_measured(["./setup.exe"], work, b"benchmark-pw\n")
            best = seconds if best is None or seconds < best else best
            print(f"zipsfx-crypt decrypt {mib} MiB: {seconds:.2f} s, {mib / seconds:.1f} MiB/s, "
                  f"peak RSS {rss_kib / 1024:.2f} MiB (exit {status})")
        print(f"best: {mib / best:.1f} MiB/s")


if __name__ == "__main__":
    main()
