#!/usr/bin/env python3
"""Fault coverage of vidcheck, measured on the bench.

Injects every single fault the bench models, one at a time, on a Marble
board (16 MB): each engine unit's stuck bits 0-31 at 0 and at 1, its end-point
faults, each palette bit, each frame-buffer data line (bits 0-31 of two
dwords that share one aligned 8 bytes, stuck at 0 and at 1), the retrace
faults and each PLL that never locks or loses its lock after the memory test
(the image-dump unit's faults on an AGP Jasper of revision 0, whose engine
does the dump; Marble copies it with the processor).
vidcheck runs with each in one mode per pixel width (and 640 8 and 1024 16
among them), and the tool writes a table: fault, mode, status, suspect named,
planes or data lines named, and whether that is right.

Right means: the status is that of a test that uses the faulty part, the
suspect is the faulty part, and what it names is what the fault reaches
(for an engine bit, colour planes that bit feeds through the standard
palette of the mode; for a palette bit, that plane; for a memory bit, that
data line). A fault nothing can see (a pixel bit the mode does not have or
display) is "undetectable" with the reason; a clock or retrace fault is right
when detected without blaming the drawing engine.

    benchmarks/fault_coverage.py [--build build | --program PATH] [--jobs 4] [--out fault-coverage.md]
                                 [--modes "640 8,640 15,1024 16,800 24,640 32"]
"""
import argparse
import collections
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

UNITS = ["lines", "autolines", "trapezoids", "raster", "blits", "image-load", "image-dump"]
# The tests whose pictures use each unit (by result code); every background
# is a trapezoid-unit rectangle.
UNIT_TESTS = {
    "lines": {3, 4},
    "autolines": {5, 6, 9, 10},
    "trapezoids": set(range(3, 11)),
    "raster": {8},
    "blits": {9},
    "image-load": {10},
    "image-dump": {10},
}
PLLS = ["pixel", "system", "video", "loop", "memory"]
FB_DWORDS = (0x123450, 0x123454)  # the two halves of one aligned 8 bytes

BOARD = """name = "fault coverage"

[[board]]
{chip}
bus = 0
device = 4

[board.faults]
"""
MARBLE = "device_id = 0x0C41\nrevision = 1\nmemory_mb = 16"
# Marble copies an image dump with the processor; the AGP Jasper of revision
# 0 has its engine do it, so the dump unit's faults are tried there.
DUMPING_CHIP = "device_id = 0x0C51\nrevision = 0\nmemory_mb = 8"


def chip_of(unit):
    return DUMPING_CHIP if unit == "image-dump" else MARBLE


def faults():
    """(label, class, detail, faults-table text) for every single fault."""
    out = []
    for unit in UNITS:
        for bit in range(32):
            for value in (0, 1):
                out.append((f"{unit} stuck bit {bit} at {value}", "engine-bit", {"unit": unit, "bit": bit,
                                                                                   "chip": chip_of(unit)},
                            f'engine_faults = [{{ unit = "{unit}", kind = "stuck-bit", bit = {bit}, value = {value} }}]'))
        if unit in ("lines", "autolines", "trapezoids"):
            for kind in ("end-point-dropped", "end-point-drawn"):
                out.append((f"{unit} {kind}", "engine-end-point", {"unit": unit},
                            f'engine_faults = [{{ unit = "{unit}", kind = "{kind}" }}]'))
    out.append(("lines drop their last pixel", "engine-end-point", {"unit": "lines"}, "engine_drops_last_pixel = true"))
    for bit in range(24):
        out.append((f"palette bit {bit} reads 0", "palette", {"bit": bit}, f"palette_stuck_bit = {bit}"))
    for half, offset in enumerate(FB_DWORDS):
        for bit in range(32):
            for value in (0, 1):
                out.append((f"memory data line {32 * half + bit} at {value}", "memory", {"line": 32 * half + bit},
                            f"fb_stuck = [{{ offset = 0x{offset:X}, mask = 0x{1 << bit:08X}, value = {value * (1 << bit)} }}]"))
    for pll in PLLS:
        out.append((f"{pll} PLL never locks", "clock", {}, f'pll_never_locks = ["{pll}"]'))
        out.append((f"{pll} PLL loses its lock at 3 s", "clock", {},
                    f'pll_loses_lock = [{{ pll = "{pll}", after_ms = 3000 }}]'))
    out.append(("no vertical retrace", "clock", {}, "no_vsync = true"))
    out.append(("retrace never ends", "clock", {}, "vsync_never_ends = true"))
    return out


def cube332(v):
    return (((v >> 5) & 7) * 36) << 16 | (((v >> 2) & 7) * 36) << 8 | (v & 3) * 85


def standard_colour(pw, v):
    """The colour a pixel value leaves the standard palette with."""
    if pw == 8:
        return cube332(v & 0xFF)
    if pw == 15:
        return ((v >> 10) & 0x1F) << 19 | ((v >> 5) & 0x1F) << 11 | (v & 0x1F) << 3
    if pw == 16:
        return ((v >> 11) & 0x1F) << 19 | ((v >> 5) & 0x3F) << 10 | (v & 0x1F) << 3
    return v & 0xFFFFFF


_REACH = {}


def planes_reached(pw, bit):
    """The colour planes pixel bit `bit` feeds at `pw` bits per pixel."""
    key = (pw, bit)
    if key not in _REACH:
        stored = {8: 8, 15: 15, 16: 16, 24: 24, 32: 24}[pw]
        planes = set()
        if bit < stored:
            if pw >= 24:
                planes = {bit}
            else:
                for v in range(1 << (16 if pw == 15 else pw)):
                    planes |= {s for s in range(24) if (standard_colour(pw, v) ^ standard_colour(pw, v ^ (1 << bit))) >> s & 1}
        _REACH[key] = planes
    return _REACH[key]


def dump_planes_reached(pw, bit):
    """The planes bit `bit` of a dump word feeds: a word packs whole pixels
    (four, two or one) or, at 24 bits, bytes of a packed line, where a byte
    lane carries red, green or blue depending on where the word lies."""
    if pw == 24:
        return {bit % 8 + 8 * c for c in range(3)}
    per_pixel = {8: 8, 15: 16, 16: 16, 32: 32}[pw]
    return planes_reached(pw, bit % per_pixel)


def judge(cls, detail, pw, status, diagnosis):
    """("right" | "wrong" | "undetectable", why)."""
    suspect = diagnosis.get("suspect") if diagnosis else None
    named = set(diagnosis.get("planes_named", [])) if diagnosis else set()
    if cls == "engine-bit":
        reach = dump_planes_reached(pw, detail["bit"]) if detail["unit"] == "image-dump" \
            else planes_reached(pw, detail["bit"])
        if status == 0:
            if not reach:
                return "undetectable", "pixel bit beyond what the mode stores or displays"
            return "wrong", "not detected"
        if status not in UNIT_TESTS[detail["unit"]]:
            return "wrong", "failed a test that does not use the unit"
        if suspect != "drawing engine":
            return "wrong", f"suspect {suspect}"
        if not named or not named <= reach:
            return "wrong", f"planes {sorted(named)} not among {sorted(reach)}"
        return "right", ""
    if cls == "engine-end-point":
        if status == 0:
            return "wrong", "not detected"
        if status not in UNIT_TESTS[detail["unit"]]:
            return "wrong", "failed a test that does not use the unit"
        return ("right", "") if suspect == "drawing engine" and named else ("wrong", f"suspect {suspect}")
    if cls == "palette":
        if status != 11:
            return "wrong", f"status {status}"
        return ("right", "") if suspect == "display path" and named == {detail["bit"]} else \
            ("wrong", f"suspect {suspect}, planes {sorted(named)}")
    if cls == "memory":
        if status != 2:
            return "wrong", f"status {status}"
        lines = set(diagnosis.get("failing_bits", [])) if diagnosis else set()
        return ("right", "") if suspect == "frame-buffer memory" and lines == {detail["line"]} else \
            ("wrong", f"suspect {suspect}, data lines {sorted(lines)}")
    # clocks and retrace
    if status == 0:
        return "undetectable", "no test on this board is changed by it"
    return ("wrong", "blamed the drawing engine") if suspect == "drawing engine" else ("right", "")


def named_text(diagnosis):
    if not diagnosis:
        return ""
    if "failing_bits" in diagnosis:
        return "lines " + ",".join(map(str, diagnosis["failing_bits"]))
    return "planes " + ",".join(map(str, diagnosis.get("planes_named", [])))


def run_one(binary, work, index, fault, mode):
    label, cls, detail, text = fault
    folder = os.path.join(work, str(index))
    os.makedirs(folder, exist_ok=True)
    bench = os.path.join(folder, "bench.toml")
    with open(bench, "w") as f:
        f.write(BOARD.format(chip=detail.get("chip", MARBLE)) + text + "\n")
    report = os.path.join(folder, "report.json")
    env = {k: v for k, v in os.environ.items() if not k.startswith("DIAG_")}
    env.update(DIAG_BENCH=bench, DIAG_REPORT=report)
    run = subprocess.run([binary] + mode.split(), env=env, cwd=folder, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    diagnosis = None
    with open(report) as f:
        tests = json.load(f)["vidcheck"]["tests"]
    if tests and "diagnosis" in tests[-1]:
        diagnosis = tests[-1]["diagnosis"]
    pw = int(mode.split()[1])
    verdict, why = judge(cls, detail, pw, run.returncode, diagnosis)
    return {"fault": label, "class": cls, "mode": mode, "pw": pw, "status": run.returncode,
            "suspect": diagnosis.get("suspect") if diagnosis else None, "named": named_text(diagnosis),
            "verdict": verdict, "why": why}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--program", help="the vidcheck binary (default: BUILD/vidcheck)")
    parser.add_argument("--jobs", type=int, default=4, help="runs side by side (at most 4)")
    parser.add_argument("--out", default="fault-coverage.md")
    parser.add_argument("--modes", default="640 8,640 15,1024 16,800 24,640 32")
    args = parser.parse_args()
    binary = os.path.abspath(args.program or os.path.join(args.build, "vidcheck"))
    modes = [m.strip() for m in args.modes.split(",") if m.strip()]
    jobs = max(1, min(args.jobs, 4))
    all_faults = faults()
    rows = []
    with tempfile.TemporaryDirectory(prefix="fault-coverage-") as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # A copy, so that a rebuild during the runs does not change the program measured.
        binary = shutil.copy(binary, os.path.join(work, "vidcheck"))
        futures = [pool.submit(run_one, binary, work, i, fault, mode)
                   for i, (fault, mode) in enumerate((f, m) for m in modes for f in all_faults)]
        for future in futures:
            rows.append(future.result())

    lines = ["# vidcheck fault coverage on the bench", "",
             "| fault | mode | status | suspect named | planes / data lines named | judged | why |",
             "|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append(f"| {r['fault']} | {r['mode']} | {r['status']} | {r['suspect'] or ''} | {r['named']} | "
                     f"{r['verdict']} | {r['why']} |")
    summary = summarise(rows, modes)
    with open(args.out, "w") as f:
        f.write("\n".join(summary + [""] + lines) + "\n")
    print("\n".join(summary))
    return 0 if not any(r["verdict"] == "wrong" for r in rows) else 1


def summarise(rows, modes):
    out = ["| mode | fault class | faults | detected | diagnosed right | wrong | undetectable |",
           "|---|---|---|---|---|---|---|"]
    for mode in modes:
        by_class = collections.OrderedDict()
        for r in rows:
            if r["mode"] == mode:
                by_class.setdefault(r["class"], []).append(r)
        for cls, rs in by_class.items():
            detected = sum(r["status"] != 0 for r in rs)
            right = sum(r["verdict"] == "right" for r in rs)
            wrong = sum(r["verdict"] == "wrong" for r in rs)
            undetectable = sum(r["verdict"] == "undetectable" for r in rs)
            out.append(f"| {mode} | {cls} | {len(rs)} | {detected} | {right} | {wrong} | {undetectable} |")
    return out


if __name__ == "__main__":
    sys.exit(main())
