#!/usr/bin/env python3
"""semhost play --audio on long music: elapsed time and peak memory.

    python3 bench/play_audio_bench.py SEMHOST OSTINEL [--minutes 10] [--keep]

Writes a Standard MIDI File of the given length and one of ten seconds (a
chord of four notes every beat at 120 bpm, velocities varying, a pitch bend
and the mod wheel moving on every bar, notes on two channels; in the build
tree next to SEMHOST), runs `SEMHOST play OSTINEL -m it --set Mode=2 --set Octave=5 -q
--audio out.wav` on each (every note passes through to MIDI Out and is
rendered through the voice), and prints for each the wall time, the peak
resident memory of that one process and the length of the WAV written. The
two peaks show whether memory stays flat with the length. Peak memory is the
child's own, with a floor of what Python was when it forked (about 10 MiB).
A benchmark to read, never a test with a limit.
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


def write_midi(path, seconds):
    """Format 0 at 480 ticks a quarter, 120 bpm: a beat is 480 ticks, 0.5 s."""
    events = [(0, b"\xFF\x51\x03\x07\xA1\x20")]
    chords = [(60, 64, 67, 71), (62, 65, 69, 72), (57, 60, 64, 67), (59, 62, 65, 69)]
    for beat in range(int(seconds * 2)):
        tick = beat * 480
        channel = beat // 8 % 2
        for k, note in enumerate(chords[beat // 4 % 4]):
            events.append((tick, bytes([0x90 | channel, note + 12 * (k == 3), 40 + (beat * 7 + k * 13) % 87])))
            events.append((tick + 400, bytes([0x80 | channel, note + 12 * (k == 3), 0])))
        if beat % 4 == 2:  # a bend up and back, the wheel up and down, every bar
            events += [(tick + 100, bytes([0xE0 | channel, 0, 0x50])), (tick + 300, bytes([0xE0 | channel, 0, 0x40])),
                       (tick + 100, bytes([0xB0 | channel, 1, 90])), (tick + 350, bytes([0xB0 | channel, 1, 0]))]
    events.sort(key=lambda e: e[0])
    track, last = bytearray(), 0
    for tick, data in events:
        track += vlq(tick - last) + data
        last = tick
    track += vlq(480) + b"\xFF\x2F\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + bytes(track))


def wav_seconds(path):
    data = open(path, "rb").read(4096)
    rate = struct.unpack("<I", data[24:28])[0]
    i = 12
    while i < len(data) - 8:
        size = struct.unpack("<I", data[i + 4:i + 8])[0]
        if data[i:i + 4] == b"data":
            return os.path.getsize(path) - (i + 8), rate, size / 4 / rate
        i += 8 + size + (size & 1)
    return None


def play(a, seconds, folder):
    mid = os.path.join(folder, f"bench_audio_{seconds:g}s.mid")
    wav = os.path.join(folder, f"bench_audio_{seconds:g}s.wav")
    # Made in a child process: a child forked from a large Python would
    # count Python's pages as its own peak.
    pid = os.fork()
    if pid == 0:
        write_midi(mid, seconds)
        os._exit(0)
    os.waitpid(pid, 0)
    start = time.monotonic()
    child = subprocess.Popen([a.semhost, "play", a.ostinel, "-m", mid, "--set", "Mode=2", "--set", "Octave=5", "-q",
                              "--audio", wav],
                             stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    length = wav_seconds(wav)[2] if code == 0 else 0
    print(f"play --audio of {seconds:g} s of music: {elapsed:.1f} s, peak memory {usage.ru_maxrss / 1024:.1f} MiB, "
          f"exit status {code}; {length:.2f} s of audio, {os.path.getsize(wav) / 1e6 if code == 0 else 0:.0f} MB")
    if not a.keep:
        for f in (mid, wav):
            if os.path.exists(f):
                os.remove(f)
    return code


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("semhost")
    p.add_argument("ostinel")
    p.add_argument("--minutes", type=float, default=10.0)
    p.add_argument("--keep", action="store_true", help="keep the MIDI and WAV files")
    a = p.parse_args()
    folder = os.path.dirname(os.path.abspath(a.semhost))
    return play(a, 10.0, folder) or play(a, a.minutes * 60, folder)


if __name__ == "__main__":
    sys.exit(main())
