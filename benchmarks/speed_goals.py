#!/usr/bin/env python3
"""The bench's speed and memory goals, measured in one run, goals beside figures.

1. CPU seconds per board-second of `vidcheck 1024 16` on a 32 MB Topaz board
   (goal at most 0.012), and of `vidcheck 1600 32` (goal at most 0.02).
2. The memory test on that board beside the same test over host memory
   (memtest_benchmark; goal: the bench at most 1.6 times the host).
3. The peak resident memory of `vidcheck 1024 16` on a bench of four 32 MB
   Topaz boards, one of which is tested (goal at most 60 MB).
4. `sndcheck` on the shipped example initialisation file, beside a run of an
   initialisation file with no tests, on the default bench: the CPU time
   the tests take (goal at most 20 ms).

Every figure is the median of several runs (short runs alternate, so that
both sides see the same load), CPU time (user + system) beside wall time.
With --before, the same figures are measured for a second build folder (the
code before a change) in the same run, the two side by side.

    benchmarks/speed_goals.py [--build build] [--before other-build] [--runs 5]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TOPAZ = """[[board]]
device_id = 0x0C70
revision = 1
bus = {bus}
device = {device}
memory_mb = 32
vga = {vga}
"""
TOPAZ_32MB = ('name = "Topaz 32 MB"\n[[pci.bridge]]\nbus = 0\ndevice = 1\nvendor = 0x1E7B\ndevice_id = 0x0A01\n'
              'secondary = 1\n' + TOPAZ.format(bus=1, device=0, vga="true"))
FOUR_TOPAZ = 'name = "four Topaz 32 MB"\n' + "".join(
    TOPAZ.format(bus=0, device=d, vga="true" if d == 1 else "false") for d in range(1, 5))
EMPTY_INI = "[General]\n"


def run(program, args, bench, cwd):
    """One run: (CPU s, wall s, board s, peak resident MB, exit status)."""
    env = dict(os.environ, DIAG_PLATFORM="bench", DIAG_BENCH=bench)
    for name in ("DIAG_TRACE", "DIAG_SNAPSHOTS"):
        env.pop(name, None)
    start = time.perf_counter()
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen([program] + args, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        err.seek(0)
        stderr = err.read().decode(errors="replace")
    board = re.search(r"bench: ([0-9.]+) s board time", stderr)
    if not board:
        sys.exit(f"{program}: no board time on standard error:\n{stderr}")
    return (usage.ru_utime + usage.ru_stime, wall, float(board.group(1)), usage.ru_maxrss / 1024,
            os.waitstatus_to_exitcode(status))


def median(runs, i):
    return statistics.median(r[i] for r in runs)


def vidcheck_cpu(build, mode, bench, cwd, runs):
    got = [run(os.path.join(build, "vidcheck"), mode, bench, cwd) for _ in range(runs)]
    cpu, wall, board = median(got, 0), median(got, 1), got[0][2]
    return {"cpu": cpu, "wall": wall, "board": board, "status": got[0][4], "figure": cpu / board}


def memtest_ratio(build):
    program = os.path.join(build, "benchmarks", "memtest_benchmark")
    out = subprocess.run([program, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    b = json.loads(out)["benchmarks"][0]
    return {"cpu": b["bench_cpu_s"], "host": b["host_cpu_s"], "figure": b["bench_over_host"],
            "failures": b["failures"]}


def resident(build, bench, cwd, runs):
    got = [run(os.path.join(build, "vidcheck"), ["1024", "16"], bench, cwd) for _ in range(runs)]
    return {"figure": median(got, 3), "cpu": median(got, 0), "wall": median(got, 1), "status": got[0][4]}


def sndcheck_beyond_empty(build, bench, cwd, runs):
    program = os.path.join(build, "sndcheck")
    full, empty = [], []
    for _ in range(runs):
        full.append(run(program, ["sndcheck.ini"], bench, cwd))
        empty.append(run(program, ["empty.ini"], bench, cwd))
    return {"figure": (median(full, 0) - median(empty, 0)) * 1000, "cpu": median(full, 0), "wall": median(full, 1),
            "empty_cpu": median(empty, 0), "status": full[0][4]}


def measure(build, files, runs):
    tmp = files["dir"]
    return {
        "vidcheck 1024 16": vidcheck_cpu(build, ["1024", "16"], files["topaz"], tmp, runs),
        "vidcheck 1600 32": vidcheck_cpu(build, ["1600", "32"], files["topaz"], tmp, runs),
        "memory test": memtest_ratio(build),
        "four boards": resident(build, files["four"], tmp, runs),
        "sndcheck": sndcheck_beyond_empty(build, files["default"], tmp, 4 * runs),
    }


GOALS = [
    ("vidcheck 1024 16", "CPU s per board-second, vidcheck 1024 16, Topaz 32 MB", 0.012, "{:.4f}"),
    ("vidcheck 1600 32", "CPU s per board-second, vidcheck 1600 32, Topaz 32 MB", 0.02, "{:.4f}"),
    ("memory test", "memory test, bench CPU over host CPU", 1.6, "{:.2f}x"),
    ("four boards", "peak resident MB, four 32 MB Topaz boards", 60, "{:.1f}"),
    ("sndcheck", "sndcheck example file, CPU ms beyond an empty run", 20, "{:+.1f}"),
]


def detail(key, r):
    if key.startswith("vidcheck"):
        return f"CPU {r['cpu']:.3f} s, wall {r['wall']:.3f} s, board {r['board']:.2f} s, exit {r['status']}"
    if key == "memory test":
        return f"bench CPU {r['cpu']:.3f} s, host CPU {r['host']:.3f} s, failures {r['failures']:.0f}"
    if key == "four boards":
        return f"CPU {r['cpu']:.3f} s, wall {r['wall']:.3f} s, exit {r['status']}"
    return f"CPU {r['cpu'] * 1000:.1f} ms (empty {r['empty_cpu'] * 1000:.1f} ms), wall {r['wall'] * 1000:.1f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder measured")
    parser.add_argument("--before", help="a second build folder measured in the same run (the code before)")
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (the median is shown)")
    opts = parser.parse_args()
    # The runs start in a temporary folder: build folders named relative to
    # the caller's own folder must not be looked up from there.
    opts.build = os.path.abspath(opts.build)
    if opts.before:
        opts.before = os.path.abspath(opts.before)

    with tempfile.TemporaryDirectory(prefix="speed-goals-") as tmp:
        files = {"dir": tmp}
        for name, text in (("topaz", TOPAZ_32MB), ("four", FOUR_TOPAZ)):
            files[name] = os.path.join(tmp, name + ".toml")
            with open(files[name], "w") as f:
                f.write(text)
        files["default"] = os.path.join(ROOT, "bench", "files", "default.toml")
        shutil.copy(os.path.join(ROOT, "sndcheck", "sndcheck.ini"), os.path.join(tmp, "sndcheck.ini"))
        with open(os.path.join(tmp, "empty.ini"), "w") as f:
            f.write(EMPTY_INI)
        builds = [("before", opts.before), ("now", opts.build)] if opts.before else [("now", opts.build)]
        results = {label: measure(folder, files, opts.runs) for label, folder in builds}

    for key, title, goal, fmt in GOALS:
        now = results["now"][key]["figure"]
        met = "met" if now <= goal else "NOT met"
        line = f"{title}: {fmt.format(now)} (goal at most {goal}: {met})"
        if opts.before:
            line += f", before {fmt.format(results['before'][key]['figure'])}"
        print(line)
        for label, _ in builds:
            print(f"  {label:6} {detail(key, results[label][key])}")


if __name__ == "__main__":
    main()
