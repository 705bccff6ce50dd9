#!/usr/bin/env python3
"""semhost run on a long file: elapsed time and peak memory.

    python3 bench/run_stream_bench.py SEMHOST PLUGIN [--minutes 10] [--keep]

Writes a mono 32-bit float WAV of the given length at 44100 Hz (a slow pitch
sweep, in the build tree next to SEMHOST), runs `SEMHOST run PLUGIN -i it -o
out.wav`, and prints the wall time and the peak resident memory of that one
process. A benchmark to read, never a test with a time limit.
"""
import argparse
import array
import math
import os
import resource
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


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("semhost")
    p.add_argument("plugin")
    p.add_argument("--minutes", type=float, default=10.0)
    p.add_argument("--keep", action="store_true", help="keep the input and output files")
    a = p.parse_args()
    folder = os.path.dirname(os.path.abspath(a.semhost))
    wav_in = os.path.join(folder, "bench_long_in.wav")
    wav_out = os.path.join(folder, "bench_long_out.wav")
    print(f"writing {a.minutes:g} minutes of mono float WAV: {wav_in}", file=sys.stderr)
    write_float_wav(wav_in, a.minutes * 60)
    start = time.monotonic()
    done = subprocess.run([a.semhost, "run", a.plugin, "-i", wav_in, "-o", wav_out], stdout=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if not a.keep:
        for f in (wav_in, wav_out):
            if os.path.exists(f):
                os.remove(f)
    print(f"{a.minutes:g} min mono float WAV through {os.path.basename(a.plugin)}: "
          f"{elapsed:.2f} s, peak memory {peak_kib / 1024:.1f} MiB, exit status {done.returncode}")
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
