#!/usr/bin/env python3
"""Turns part of a bench trace (DIAG_TRACE) into an input of device_access_fuzz.

    scripts/device_seeds.py TRACE OUT [--first N] [--count N] [--writes-only]
                            [--skip-port P]... [--skip-memory FIRST-LAST]...

The accesses numbered first .. first+count-1 of the trace (0-based, notes not
counted) are replayed in order; the time between two of them becomes time
operations, dword writes to consecutive addresses one block write, software
interrupts are kept. --writes-only drops the reads (the polls that make up
most of a trace), which leaves the states a run brings the devices to (a
mode set, the signal processor loaded and started, DMA going) in few bytes.

The seeds in fuzz/corpus/device_access came from the traces of
`sndcheck sndcheck/sndcheck.ini` and `vidcheck 640 8` on the default bench:

    device_seeds.py snd.trace sound_sp_running --count 420000 --writes-only \
        --skip-port 0x20 --skip-port 0x43 --longest-wait 50000 \
        --fresh-memory 0xfe000000-0xfe02ffff      # then three long waits added
    device_seeds.py vid.trace video_mode_set --count 200000 --writes-only \
        --skip-memory 0xd0000000-0xd0ffffff
    device_seeds.py snd.trace sound_start --count 400     # and runs of 300 from
    device_seeds.py snd.trace sound_100000 --first 100000 --count 300   # further on
"""
import argparse
import re
import struct

WIDTH = {"b": 0, "w": 1, "d": 2}
ACCESS = re.compile(r"^(\d+)\.(\d{3}) (io|mem|cfg) ([rw]) (\S+) ([bwd]) ([0-9a-f]+)$")
INTERRUPT = re.compile(r"^(\d+)\.(\d{3}) int w ([0-9a-f]+) - ([0-9a-f]+)$")


def encode(kind, write, address, width, value):
    w = WIDTH[width] << 3
    if kind == "int":
        return struct.pack("<BBHHHH", 7 | 1 << 3, address, value, 0, 0, 0)
    if kind == "io":
        port = int(address, 16)
        return struct.pack("<BHI", 1 | w, port, value) if write else struct.pack("<BH", w, port)
    if kind == "mem":
        addr = int(address, 16)
        return struct.pack("<BII", 5 | w, addr, value) if write else struct.pack("<BI", 4 | w, addr)
    m = re.match(r"([0-9a-f]+):([0-9a-f]+)\.([0-7])\+([0-9a-f]+)", address)
    bdf = int(m.group(1), 16) << 8 | int(m.group(2), 16) << 3 | int(m.group(3))
    reg = int(m.group(4), 16)
    return struct.pack("<BHBI", 3 | w, bdf, reg, value) if write else struct.pack("<BHB", 2 | w, bdf, reg)


def wait(ns):
    out = b""
    while ns >= 16:
        step = min(ns // 16, 0xFFFF)
        out += struct.pack("<BH", 6, step)
        ns -= step * 16
    return out


def accesses(path):
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = ACCESS.match(line)
            if m:
                ns = int(m.group(1)) * 1000 + int(m.group(2))
                yield ns, m.group(3), m.group(4) == "w", m.group(5), m.group(6), int(m.group(7), 16)
                continue
            m = INTERRUPT.match(line)
            if m:
                ns = int(m.group(1)) * 1000 + int(m.group(2))
                yield ns, "int", True, int(m.group(3), 16), "w", int(m.group(4), 16)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("trace")
    p.add_argument("out")
    p.add_argument("--first", type=int, default=0)
    p.add_argument("--count", type=int, default=400)
    p.add_argument("--writes-only", action="store_true")
    p.add_argument("--skip-port", type=lambda v: int(v, 0), action="append", default=[],
                   help="leave out the accesses to this port (timer polls)")
    p.add_argument("--skip-memory", metavar="FIRST-LAST", action="append", default=[],
                   help="leave out the memory accesses in this range (frame buffer fills)")
    p.add_argument("--longest-wait", type=int, default=1_000_000,
                   help="with --writes-only: ns at most between two writes")
    p.add_argument("--fresh-memory", metavar="FIRST-LAST", action="append", default=[],
                   help="memory that reads 0 at power-on: a first write of 0 there is left out")
    a = p.parse_args()
    fresh = [tuple(int(x, 0) for x in r.split("-")) for r in a.fresh_memory]
    written = set()
    skipped = [tuple(int(x, 0) for x in r.split("-")) for r in a.skip_memory]

    def skip(kind, address, write, value):
        if kind == "mem" and write:
            addr = int(address, 16)
            first = addr not in written
            written.add(addr)
            if first and value == 0 and any(lo <= addr <= hi for lo, hi in fresh):
                return True
        if kind == "io":
            return int(address, 16) in a.skip_port
        if kind == "mem":
            return any(lo <= int(address, 16) <= hi for lo, hi in skipped)
        return False

    out, last, block, waited = b"", None, [], 0

    def flush():
        nonlocal out, block
        if len(block) == 1:
            out += encode("mem", True, "%x" % block[0][0], "d", block[0][1])
        elif block:
            out += struct.pack("<BIB", 7 | 3 << 3, block[0][0], len(block))
            out += b"".join(struct.pack("<I", v) for _, v in block)
        block = []

    for n, (ns, kind, write, address, width, value) in enumerate(accesses(a.trace)):
        if n < a.first:
            continue
        if n >= a.first + a.count:
            break
        if (a.writes_only and not write) or skip(kind, address, write, value):
            continue
        # Each access costs about a microsecond itself; only longer gaps wait.
        if last is not None and ns - last > 2000:
            flush()
            gap = ns - last - 1000
            # Without the polls, a long wait only lets time pass: a little
            # of it does, as the fuzzer's time is bounded.
            gap = min(gap, a.longest_wait) if a.writes_only else gap
            waited += gap
            out += wait(gap)
        last = ns
        if kind == "mem" and write and width == "d":
            addr = int(address, 16)
            if block and (addr != block[-1][0] + 4 or len(block) == 255):
                flush()
            if not block or addr == block[-1][0] + 4:
                block.append((addr, value))
                continue
        flush()
        out += encode(kind, write, address, width, value)
    flush()
    with open(a.out, "wb") as f:
        f.write(out)
    print(f"{a.out}: {len(out)} bytes, {waited / 1e6:.3f} ms of waits")


if __name__ == "__main__":
    main()
