#!/usr/bin/env python3
"""Mutated plug-in files against `semhost info`: how each run ends.

    python3 bench/mutate_sem.py SEMHOST PLUGIN [--count 2000] [--seed 1] [--jobs 2]
                                [--wrapper wine] [--timeout 20] [--keep DIR]

Makes COUNT copies of PLUGIN (an ELF or PE image), each with one to four
mutations aimed where a loader looks (the file header, the program headers or
section table, the dynamic section or data directories, a cut at some length,
a byte anywhere), runs `SEMHOST info` on each (through WRAPPER if given, e.g.
wine) and counts the outcomes: a clean refusal (status 1 or 2), a success
(status 0), a crash semhost reported ("crashed ...", status 1), a load or
unload that semhost ended at its time limit ("did not finish ...", status 1),
an abnormal end (killed by a signal, or under Wine any other status) and a
hang (no end within --timeout seconds). Seeded, so a run can be repeated
before and after a change. Files ending abnormally, reported or not, are
kept in --keep DIR.
"""
import argparse
import collections
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

INTERESTING = [0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF,
               0x1000, 0xFFF, 0x1001, 0x100000000, 0x7FFFFFFFFFFFFFFF]


# How a run ends, in the order the summary lists them.
KINDS = ("clean error", "success", "crash said", "time limit", "abnormal", "hang")


def put(data, offset, size, value):
    if offset < 0 or offset + size > len(data):
        return
    data[offset:offset + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def get(data, offset, size):
    return int.from_bytes(data[offset:offset + size], "little")


def value_for(rng, old, size):
    r = rng.random()
    if r < 0.4:
        return rng.choice(INTERESTING)
    if r < 0.7:
        return old + rng.choice([-0x1000, -16, -8, -1, 1, 8, 16, 0x1000, 0x10000])
    if r < 0.85:
        return old ^ (1 << rng.randrange(8 * size))
    return rng.getrandbits(8 * size)


def elf_fields(data):
    """(offset, size) of every header, program header and dynamic entry field."""
    bits64 = data[4] == 2
    fields = []
    if bits64:
        fields += [(16, 2), (18, 2), (20, 4), (24, 8), (32, 8), (40, 8), (48, 4), (52, 2), (54, 2), (56, 2),
                   (58, 2), (60, 2), (62, 2)]
        phoff, phentsize, phnum = get(data, 32, 8), get(data, 54, 2), get(data, 56, 2)
        shoff, shentsize, shnum = get(data, 40, 8), get(data, 58, 2), get(data, 60, 2)
        ph_layout = [(0, 4), (4, 4), (8, 8), (16, 8), (24, 8), (32, 8), (40, 8), (48, 8)]
        sh_layout = [(0, 4), (4, 4), (8, 8), (16, 8), (24, 8), (32, 8), (40, 4), (44, 4), (48, 8), (56, 8)]
        dyn_entry = 16
    else:
        fields += [(16, 2), (18, 2), (20, 4), (24, 4), (28, 4), (32, 4), (36, 4), (40, 2), (42, 2), (44, 2),
                   (46, 2), (48, 2), (50, 2)]
        phoff, phentsize, phnum = get(data, 28, 4), get(data, 42, 2), get(data, 44, 2)
        shoff, shentsize, shnum = get(data, 32, 4), get(data, 46, 2), get(data, 48, 2)
        ph_layout = [(0, 4), (4, 4), (8, 4), (12, 4), (16, 4), (20, 4), (24, 4), (28, 4)]
        sh_layout = [(0, 4), (4, 4), (8, 4), (12, 4), (16, 4), (20, 4), (24, 4), (28, 4), (32, 4), (36, 4)]
        dyn_entry = 8
    program, dynamic = [], []
    for i in range(phnum):
        base = phoff + i * phentsize
        program += [(base + o, s) for o, s in ph_layout]
        if get(data, base, 4) == 2:  # PT_DYNAMIC
            off = get(data, base + (8 if bits64 else 4), dyn_entry // 2)
            size = get(data, base + (32 if bits64 else 16), dyn_entry // 2)
            for k in range(min(size // dyn_entry, 64)):
                dynamic.append((off + k * dyn_entry + dyn_entry // 2, dyn_entry // 2))
                dynamic.append((off + k * dyn_entry, dyn_entry // 2))
    sections = []
    for i in range(min(shnum, 64)):
        base = shoff + i * shentsize
        sections += [(base + o, s) for o, s in sh_layout]
    return {"header": fields, "program": program, "dynamic": dynamic, "sections": sections}


def pe_fields(data):
    pe = get(data, 0x3C, 4)
    fields = {"header": [(0x3C, 4), (pe + 4, 2), (pe + 6, 2), (pe + 20, 2), (pe + 22, 2)]}
    opt = pe + 24
    magic = get(data, opt, 2)
    wide = magic == 0x20B
    optional = [(opt + o, 4) for o in (16, 20, 32, 36, 56, 60)]  # entry, code base, alignments, images sizes
    optional += [(opt + 24, 8 if wide else 4), (opt + 70, 2)]  # image base, dll characteristics
    dirs_at = opt + (112 if wide else 96)
    count = get(data, dirs_at - 4, 4)
    optional += [(dirs_at - 4, 4)]
    directories = []
    for i in range(min(count, 16)):
        directories += [(dirs_at + 8 * i, 4), (dirs_at + 8 * i + 4, 4)]
    sections = []
    table = opt + get(data, pe + 20, 2)
    for i in range(get(data, pe + 6, 2)):
        base = table + 40 * i
        sections += [(base + o, 4) for o in (8, 12, 16, 20, 24, 36)]
    fields["program"] = optional
    fields["dynamic"] = directories
    fields["sections"] = sections
    return fields


def mutate(original, rng):
    data = bytearray(original)
    fields = elf_fields(data) if data[:4] == b"\x7fELF" else pe_fields(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.choices(["header", "program", "dynamic", "sections", "cut", "byte"], [2, 5, 4, 2, 1, 2])[0]
        if kind == "cut":
            del data[rng.randrange(len(data)):]
        elif kind == "byte":
            if data:
                data[rng.randrange(min(len(data), 0x10000))] = rng.randrange(256)
        elif fields[kind]:
            offset, size = rng.choice(fields[kind])
            put(data, offset, size, value_for(rng, get(data, offset, size), size))
    return bytes(data)


def run_one(args, path):
    # A name relative to the file's folder: a Windows build would take a leading / for an option.
    command = ([args.wrapper] if args.wrapper else []) + [os.path.abspath(args.semhost), "info", os.path.basename(path)]
    try:
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=args.timeout,
                              cwd=os.path.dirname(path))
    except subprocess.TimeoutExpired:
        return "hang", ""
    code = done.returncode
    if code == 0:
        return "success", ""
    last = done.stderr.decode(errors="replace").strip().splitlines()[-1:]
    if code == 1 and last and "' crashed " in last[0]:
        return "crash said", last
    if code == 1 and last and "' did not finish " in last[0]:
        return "time limit", last
    if code in (1, 2):
        return "clean error", last
    return "abnormal", str(code)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("semhost")
    p.add_argument("plugin")
    p.add_argument("--count", type=int, default=2000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--wrapper", default="")
    p.add_argument("--timeout", type=float, default=20.0, help="seconds before a run counts as a hang")
    p.add_argument("--keep", default="")
    args = p.parse_args()
    original = open(args.plugin, "rb").read()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="mutate_sem.")
    paths = []
    for i in range(args.count):
        path = os.path.join(work, "m%04d.sem" % i)
        with open(path, "wb") as f:
            f.write(mutate(original, rng))
        paths.append(path)
    # A line on standard error every hundred files: a pass under Wine takes
    # the better part of an hour.
    done = [0]
    lock = threading.Lock()

    def one(path):
        result = run_one(args, path)
        with lock:
            done[0] += 1
            if done[0] % 100 == 0 or done[0] == len(paths):
                print("  %d/%d files" % (done[0], len(paths)), file=sys.stderr, flush=True)
        return result

    with ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(one, paths))
    counts = collections.Counter(kind for kind, _ in results)
    messages = collections.Counter()
    for kind, detail in results:
        if kind == "clean error" and detail:
            text = detail[0]
            messages[text[text.find("'", text.find("'") + 1) + 1:].strip()[:70] if "'" in text else text[:70]] += 1
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        for path, (kind, _) in zip(paths, results):
            if kind in ("abnormal", "hang", "crash said", "time limit"):
                shutil.copy(path, args.keep)
    shutil.rmtree(work)
    print("%d mutated files of %s (seed %d):" % (args.count, os.path.basename(args.plugin), args.seed))
    for kind in KINDS:
        print("  %-12s %5d" % (kind, counts[kind]))
    abnormal_codes = collections.Counter(detail for kind, detail in results if kind == "abnormal")
    if abnormal_codes:
        print("  abnormal ends by status: " + ", ".join("%s: %d" % kv for kv in abnormal_codes.most_common()))
    for kind in ("abnormal", "hang", "crash said", "time limit"):
        names = [os.path.basename(path)[:-4] for path, (k, _) in zip(paths, results) if k == kind]
        if names:
            print("  %s: %s%s" % (kind, " ".join(names[:24]), " ..." if len(names) > 24 else ""))
    print("  most common refusals:")
    for text, n in messages.most_common(8):
        print("    %5d  %s" % (n, text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
