#!/usr/bin/env python3
"""semhost play on a large MIDI file: elapsed time and peak memory.

    python3 bench/play_stream_bench.py SEMHOST OSTINEL [--megabytes 19] [--keep]

Writes a format 1 Standard MIDI File of about the given size (a conductor
track with time and key signatures and a tempo, and one track of notes a tick
apart in running status, at 480 ticks a quarter; in the build tree next to
SEMHOST), runs `SEMHOST play OSTINEL -m it --set Mode=2 -q -o out.mid` (every
note passes through to MIDI Out and is listed), and prints the wall time and
the peak resident memory of that one process, and whether the written file
ends where the input did. Peak memory is the child's own, with a floor of what
Python was when it forked (about 10 MiB). A benchmark to read, never a test with a limit.
"""
import argparse
import os
import struct
import subprocess
import sys
import time


def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def write_midi(path, size):
    notes = bytearray(b"\x00\x90\x3C\x40")
    n = 0
    while len(notes) < size:
        notes += bytes([0x01, 60 + n % 12, 0x40 if n % 2 == 0 else 0])
        n += 1
    end = n + 2000  # the song ends well after its last note
    conductor = (b"\x00\xFF\x58\x04\x04\x02\x18\x08"  # 4/4
                 b"\x00\xFF\x59\x02\x02\x00"          # D major
                 b"\x00\xFF\x51\x03\x07\xA1\x20"      # 120 bpm
                 + vlq(end) + b"\xFF\x2F\x00")
    notes += b"\x00\xFF\x2F\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 2, 480))
        for track in (conductor, bytes(notes)):
            f.write(b"MTrk" + struct.pack(">I", len(track)) + track)
    return n, end


def end_tick(path):
    """The tick of the End of Track of a format 0 file."""
    data = open(path, "rb").read()
    i, tick = 22, 0
    running = 0
    while i < len(data):
        delta = 0
        while True:
            b = data[i]
            i += 1
            delta = delta << 7 | (b & 0x7F)
            if not b & 0x80:
                break
        tick += delta
        status = data[i]
        if status == 0xFF:
            kind, length = data[i + 1], data[i + 2]
            if kind == 0x2F:
                return tick
            i += 3 + length
        elif status == 0xF7:
            i += 2 + data[i + 1]
        else:
            if status & 0x80:
                running = status
                i += 1
            i += 1 if running & 0xF0 in (0xC0, 0xD0) else 2
    return None


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("semhost")
    p.add_argument("ostinel")
    p.add_argument("--megabytes", type=float, default=19.0)
    p.add_argument("--keep", action="store_true", help="keep the MIDI files")
    a = p.parse_args()
    folder = os.path.dirname(os.path.abspath(a.semhost))
    mid_in = os.path.join(folder, "bench_large_in.mid")
    mid_out = os.path.join(folder, "bench_large_out.mid")
    # Made in a child process: a child forked from a large Python would
    # count Python's pages as its own peak.
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.write(write_end, ("%d %d" % write_midi(mid_in, int(a.megabytes * 1e6))).encode())
        os._exit(0)
    os.close(write_end)
    notes, end = map(int, os.read(read_end, 64).split())
    os.waitpid(pid, 0)
    print(f"wrote {os.path.getsize(mid_in) / 1e6:.1f} MB, {notes} notes: {mid_in}", file=sys.stderr)
    start = time.monotonic()
    child = subprocess.Popen([a.semhost, "play", a.ostinel, "-m", mid_in, "--set", "Mode=2", "-q", "-o", mid_out],
                             stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    written = end_tick(mid_out) if code == 0 and os.path.exists(mid_out) else None
    print(f"play of a {a.megabytes:g} MB MIDI file: {elapsed:.1f} s, peak memory {usage.ru_maxrss / 1024:.1f} MiB, "
          f"exit status {code}; End of Track at tick {written} (input's {end})")
    if not a.keep:
        for f in (mid_in, mid_out):
            if os.path.exists(f):
                os.remove(f)
    return code


if __name__ == "__main__":
    sys.exit(main())
