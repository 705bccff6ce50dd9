#!/usr/bin/env python3
"""Instructions per sample of each conversion kernel's inner loop, read off
the object files of a build (for builds whose code cannot be timed here, such
as 32-bit x86 on a 64-bit-only kernel).

    python3 bench/loop_instructions.py build/x86 [objdump]

For each kernel it finds the vector pass, takes its loop (the shortest that
stores output) and counts its instructions, the samples a turn converts, the
stores to the stack (spills, and the SSE2 kernel's table indexes) and the
instructions that read memory (input, constants, table, reloads).
"""
import re
import subprocess
import sys
from pathlib import Path

KERNELS = ("sse2", "avx2", "avx512")
WIDTH = {"xmm": 4, "ymm": 8, "zmm": 16}  # floats a register holds


def instructions(objdump, obj):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", str(obj)],
                          check=True, capture_output=True, text=True).stdout
    out, inside = [], False
    for line in text.splitlines():
        if re.match(r"^[0-9a-f]+ <.*VectorPass.*>:$", line):
            inside = True
            continue
        if inside and not line.strip():
            break
        m = re.match(r"^\s*([0-9a-f]+):\s+(\S.*)$", line)
        if inside and m:
            out.append((int(m.group(1), 16), m.group(2)))
    return out


STACK = re.compile(r"\((%rsp|%esp|%rbp|%ebp)")
STORE = re.compile(r"^v?movu?p[sd]\s+%(xmm|ymm|zmm)\d+,\S*\(")


def samples(body):
    """The floats a loop turn's vector stores to the output write."""
    return sum(WIDTH[m.group(1)] for t in body for m in [STORE.match(t)] if m and not STACK.search(t))


def loop(ins):
    """The shortest loop (a backward branch and what it spans) that stores output."""
    best = None
    for i, (addr, text) in enumerate(ins):
        m = re.match(r"^j\w+\s+([0-9a-f]+)", text)
        if m and int(m.group(1), 16) < addr:
            start = int(m.group(1), 16)
            body = [t for a, t in ins[: i + 1] if a >= start]
            if samples(body) and (best is None or len(body) < len(best)):
                best = body
    return best or []


def main():
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) > 1 else 2
    build = Path(sys.argv[1])
    objdump = sys.argv[2] if len(sys.argv) > 2 else "objdump"
    print(f"{'kernel':8} {'samples':>7} {'instructions':>12} {'per sample':>10} {'spills':>6} {'memory reads':>12}")
    for kernel in KERNELS:
        objs = list(build.glob(f"**/Corvane_core.dir/convert_{kernel}.cpp.o*"))
        if not objs:
            print(f"{kernel:8} (no object file)")
            continue
        body = loop(instructions(objdump, objs[0]))
        lanes = samples(body) or 1
        # AT&T order: a stack address last is a store there (a spill).
        spills = sum(1 for t in body if re.search(r",\S*\((%rsp|%esp|%rbp|%ebp)[^,]*$", t))
        reads = sum(1 for t in body if "(" in t) - spills
        print(f"{kernel:8} {lanes:7d} {len(body):12d} {len(body) / lanes:10.2f} {spills:6d} {reads:12d}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
