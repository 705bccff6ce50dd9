#!/usr/bin/env python3
"""semhost run on a long file: elapsed time and peak memory.

    python3 bench/run_stream_bench.py SEMHOST PLUGIN [--minutes 10] [--keep]
                                      [--block-size N] [--csv] [--vs-sox] [--runs 5]

Writes a mono 32-bit float WAV of the given length at 44100 Hz (a slow pitch
sweep, in the build tree next to SEMHOST), runs `SEMHOST run PLUGIN -i it -o
out.wav`, and prints the wall time and the peak resident memory of that one
process. `--csv` feeds the same signal as semhost's own CSV instead (the rate
from its time column), `--block-size` passes `-b` (1: every list the run keeps
would grow a sample at a time). `--vs-sox` times `sox in.wav out.wav`, the same
file copied, against the run, in turns (run, sox, run, sox...), and prints the
median of each and of the ratios, pair by pair. Peak memory is the child's own, with a floor of what
Python was when it forked (about 10 MiB). A benchmark to read, never a
test with a time limit.
"""
import argparse
import shutil
import statistics
import array
import math
import os
import struct
import subprocess
import sys
import time


def write_float_wav(path, seconds, rate=44100):
    n = int(seconds * rate)
    # One second of a sweep across two octaves (tenths of volts), repeated.
    second = array.array("f", (0.3 + 0.2 * math.sin(2 * math.pi * i / rate) for i in range(rate)))
    data_bytes = n * 4
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32))  # IEEE float, mono
        f.write(b"data" + struct.pack("<I", data_bytes))
        written = 0
        while written < n:
            chunk = second[: min(rate, n - written)]
            f.write(chunk.tobytes())
            written += len(chunk)


def timed(command):
    """Wall seconds, peak resident KiB and exit status of one run of `command`."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)  # this child's own figures
    elapsed = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss, child.returncode


def write_csv(path, wav, rate=44100):
    """semhost's own CSV of the WAV's samples: time, input."""
    data = open(wav, "rb").read()[44:]
    samples = array.array("f")
    samples.frombytes(data)
    with open(path, "w") as f:
        f.write("time,input\n")
        for i, v in enumerate(samples):
            f.write(f"{i / rate:.9g},{v:.9g}\n")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("semhost")
    p.add_argument("plugin")
    p.add_argument("--minutes", type=float, default=10.0)
    p.add_argument("--block-size", type=int, default=0)
    p.add_argument("--csv", action="store_true", help="feed the signal as semhost's own CSV")
    p.add_argument("--vs-sox", action="store_true", help="time sox copying the same WAV, in turns with the run")
    p.add_argument("--runs", type=int, default=5, help="pairs timed with --vs-sox")
    p.add_argument("--keep", action="store_true", help="keep the input and output files")
    a = p.parse_args()
    folder = os.path.dirname(os.path.abspath(a.semhost))
    wav_in = os.path.join(folder, "bench_long_in.wav")
    csv_in = os.path.join(folder, "bench_long_in.csv")
    wav_out = os.path.join(folder, "bench_long_out.wav")
    sox_out = os.path.join(folder, "bench_long_sox.wav")
    print(f"writing {a.minutes:g} minutes of mono float WAV: {wav_in}", file=sys.stderr)
    write_float_wav(wav_in, a.minutes * 60)
    source = wav_in
    if a.csv:
        print(f"writing it as CSV: {csv_in}", file=sys.stderr)
        # In a child process: a child forked from a large Python would count
        # Python's pages as its own peak.
        pid = os.fork()
        if pid == 0:
            write_csv(csv_in, wav_in)
            os._exit(0)
        os.waitpid(pid, 0)
        source = csv_in
    run = [a.semhost, "run", a.plugin, "-i", source, "-o", wav_out]
    if a.block_size:
        run += ["-b", str(a.block_size)]
    elapsed, peak_kib, status = timed(run)
    what = f"{a.minutes:g} min mono float {'CSV' if a.csv else 'WAV'}"
    if a.block_size:
        what += f", block size {a.block_size}"
    print(f"{what} through {os.path.basename(a.plugin)}: "
          f"{elapsed:.2f} s, peak memory {peak_kib / 1024:.1f} MiB, exit status {status}")
    if a.vs_sox:
        sox = shutil.which("sox")
        if not sox:
            print("no sox on PATH (scripts/install-deps.sh installs it)", file=sys.stderr)
            return 1
        runs, soxes, ratios = [], [], []
        subprocess.run([sox, wav_in, sox_out])  # a warm-up of each
        subprocess.run(run, stdout=subprocess.DEVNULL)
        for _ in range(a.runs):
            r = timed(run)[0]
            x = timed([sox, wav_in, sox_out])[0]
            runs.append(r)
            soxes.append(x)
            ratios.append(r / x)
        print(f"run {statistics.median(runs):.3f} s, sox {statistics.median(soxes):.3f} s (medians of {a.runs}); "
              f"run/sox {statistics.median(ratios):.2f} (median of pairs, {min(ratios):.2f} to {max(ratios):.2f})")
    if not a.keep:
        for f in (wav_in, csv_in, wav_out, sox_out):
            if os.path.exists(f):
                os.remove(f)
    return status


if __name__ == "__main__":
    sys.exit(main())
