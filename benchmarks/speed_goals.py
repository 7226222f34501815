#!/usr/bin/env python3
"""The bench's speed and memory goals, measured in one run, goals beside figures.

1. CPU seconds per board-second of `vidcheck 1024 16` and of `vidcheck 1600 32`
   on a 32 MB Topaz board (goal at most 0.0075 each).
2. Every mode of every sweep board (tests/sweeps/*.toml, 7 resolutions x 5
   pixel widths, the modes a board refuses left out): CPU seconds per
   board-second of its worst mode (goal at most 0.010). Each mode runs once;
   the slowest few run again and their medians decide.
3. The memory test on that Topaz board beside the same test over host memory,
   both taking their first touch of the memory alike (memtest_benchmark;
   goal: the bench at most 1.1 times the host).
4. The peak resident memory of `vidcheck 1024 16` on a bench of four 32 MB
   Topaz boards, one of which is tested (goal at most 60 MB).
5. `sndcheck` on the shipped example initialisation file, beside a run of an
   initialisation file with no tests, on the default bench: the CPU time
   the tests take (goal at most 10 ms).
6. The Linux provider over the bench host beside the bench provider, per
   timer read and per window dword read (linux_provider_benchmark; goal at
   most 1.3 times each).

Every figure is the median of several runs (short runs alternate, so that
both sides see the same load), CPU time (user + system) beside wall time.
Beside the whole runs, their instruction counts under callgrind (valgrind),
which stay the same on a loaded machine; --no-callgrind leaves them out.
With --before, the same figures are measured for a second build folder (the
code before a change) in the same run, the two side by side.

    benchmarks/speed_goals.py [--build build] [--before other-build] [--runs 5] [--no-callgrind]
"""
import argparse
import glob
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
RESOLUTIONS = ["640", "768", "800", "1024", "1152", "1280", "1600"]
PIXEL_WIDTHS = ["8", "15", "16", "24", "32"]
# Exit status of a mode the board refuses (the usage is printed).
REFUSED = 255
# The slowest modes of a sweep measured again.
SWEEP_RECHECKED = 4


def bench_env(bench):
    env = dict(os.environ, DIAG_PLATFORM="bench", DIAG_BENCH=bench)
    for name in ("DIAG_TRACE", "DIAG_SNAPSHOTS", "DIAG_REPORT", "DIAG_PROGRESS"):
        env.pop(name, None)
    return env


def run(program, args, bench, cwd):
    """One run: (CPU s, wall s, board s, peak resident MB, exit status)."""
    start = time.perf_counter()
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen([program] + args, cwd=cwd, env=bench_env(bench), stdout=subprocess.DEVNULL,
                                 stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        err.seek(0)
        stderr = err.read().decode(errors="replace")
    board = re.search(r"bench: ([0-9.]+) s board time", stderr)
    if not board:
        sys.exit(f"{program} {' '.join(args)}: no board time on standard error:\n{stderr}")
    return (usage.ru_utime + usage.ru_stime, wall, float(board.group(1)), usage.ru_maxrss / 1024,
            os.waitstatus_to_exitcode(status))


def instructions(program, args, bench, cwd, opts):
    """Instructions the run executes under callgrind, or None without valgrind."""
    if not opts.callgrind:
        return None
    with tempfile.TemporaryDirectory(prefix="callgrind-") as out:
        done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}/cg.out", program] + args,
                              cwd=cwd, env=bench_env(bench), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
    refs = re.search(r"Collected : (\d+)", done.stderr) or re.search(r"I\s+refs:\s+([0-9,]+)", done.stderr)
    return int(refs.group(1).replace(",", "")) if refs else None


def median(runs, i):
    return statistics.median(r[i] for r in runs)


def vidcheck_cpu(build, mode, bench, cwd, opts):
    program = os.path.join(build, "vidcheck")
    got = [run(program, mode, bench, cwd) for _ in range(opts.runs)]
    cpu, wall, board = median(got, 0), median(got, 1), got[0][2]
    return {"cpu": cpu, "wall": wall, "board": board, "status": got[0][4], "figure": cpu / board,
            "instructions": instructions(program, mode, bench, cwd, opts)}


def sweep_worst(build, cwd, opts):
    """The worst mode of every sweep board, by CPU per board-second."""
    program = os.path.join(build, "vidcheck")
    once, refused, failed = [], 0, []
    for bench in sorted(glob.glob(os.path.join(ROOT, "tests", "sweeps", "*.toml"))):
        for x in RESOLUTIONS:
            for pw in PIXEL_WIDTHS:
                cpu, wall, board, _, status = run(program, [x, pw], bench, cwd)
                if status == REFUSED:
                    refused += 1
                    continue
                if status != 0:
                    failed.append(f"{os.path.basename(bench)} {x}x{pw} (status {status})")
                once.append((cpu / board, bench, [x, pw]))
    once.sort(reverse=True)
    worst = None
    for _, bench, mode in once[:SWEEP_RECHECKED]:
        got = [run(program, mode, bench, cwd) for _ in range(opts.runs)]
        r = {"cpu": median(got, 0), "wall": median(got, 1), "board": got[0][2], "bench": bench, "mode": mode}
        r["figure"] = r["cpu"] / r["board"]
        if not worst or r["figure"] > worst["figure"]:
            worst = r
    worst.update(modes=len(once), refused=refused, failed=failed,
                 instructions=instructions(program, worst["mode"], worst["bench"], cwd, opts))
    return worst


def memtest_ratio(build):
    program = os.path.join(build, "benchmarks", "memtest_benchmark")
    out = subprocess.run([program, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    b = json.loads(out)["benchmarks"][0]
    return {"cpu": b["bench_cpu_s"], "host": b["host_cpu_s"], "figure": b["bench_over_host"],
            "failures": b["failures"]}


def resident(build, bench, cwd, opts):
    got = [run(os.path.join(build, "vidcheck"), ["1024", "16"], bench, cwd) for _ in range(opts.runs)]
    return {"figure": median(got, 3), "cpu": median(got, 0), "wall": median(got, 1), "status": got[0][4]}


def sndcheck_beyond_empty(build, bench, cwd, opts):
    program = os.path.join(build, "sndcheck")
    full, empty = [], []
    for _ in range(4 * opts.runs):
        full.append(run(program, ["sndcheck.ini"], bench, cwd))
        empty.append(run(program, ["empty.ini"], bench, cwd))
    full_refs = instructions(program, ["sndcheck.ini"], bench, cwd, opts)
    empty_refs = instructions(program, ["empty.ini"], bench, cwd, opts)
    return {"figure": (median(full, 0) - median(empty, 0)) * 1000, "cpu": median(full, 0), "wall": median(full, 1),
            "empty_cpu": median(empty, 0), "status": full[0][4], "instructions": full_refs,
            "empty_instructions": empty_refs}


def linux_provider(build, opts):
    """Linux provider over bench provider, per timer read and per window read."""
    program = os.path.join(build, "benchmarks", "linux_provider_benchmark")
    ratios = {}
    for _ in range(max(1, opts.runs // 2)):
        out = subprocess.run([program, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
        ns = {b["name"]: b["cpu_time"] for b in json.loads(out)["benchmarks"]}
        for what in ("TimerRead", "WindowRead"):
            ratios.setdefault(what, []).append((ns[f"BM_{what}_Linux"] / ns[f"BM_{what}_Bench"],
                                                ns[f"BM_{what}_Linux"], ns[f"BM_{what}_Bench"]))
    result = {}
    for what, got in ratios.items():
        got.sort()
        result[what] = got[len(got) // 2]  # the run of the median ratio
    return {"figure": max(r[0] for r in result.values()), "parts": result}


def measure(build, files, opts):
    tmp = files["dir"]
    return {
        "vidcheck 1024 16": vidcheck_cpu(build, ["1024", "16"], files["topaz"], tmp, opts),
        "vidcheck 1600 32": vidcheck_cpu(build, ["1600", "32"], files["topaz"], tmp, opts),
        "sweep": sweep_worst(build, tmp, opts),
        "memory test": memtest_ratio(build),
        "four boards": resident(build, files["four"], tmp, opts),
        "sndcheck": sndcheck_beyond_empty(build, files["default"], tmp, opts),
        "linux provider": linux_provider(build, opts),
    }


GOALS = [
    ("vidcheck 1024 16", "CPU s per board-second, vidcheck 1024 16, Topaz 32 MB", 0.0075, "{:.4f}"),
    ("vidcheck 1600 32", "CPU s per board-second, vidcheck 1600 32, Topaz 32 MB", 0.0075, "{:.4f}"),
    ("sweep", "CPU s per board-second, worst mode of every sweep board", 0.010, "{:.4f}"),
    ("memory test", "memory test, bench CPU over host CPU, both first-touching alike", 1.1, "{:.2f}x"),
    ("four boards", "peak resident MB, four 32 MB Topaz boards", 60, "{:.1f}"),
    ("sndcheck", "sndcheck example file, CPU ms beyond an empty run", 10, "{:+.1f}"),
    ("linux provider", "Linux provider over the bench provider, the worse of timer and window read", 1.3, "{:.2f}x"),
]


def millions(n):
    return "n/a" if n is None else f"{n / 1e6:.1f} M"


def detail(key, r):
    if key.startswith("vidcheck"):
        return (f"CPU {r['cpu']:.3f} s, wall {r['wall']:.3f} s, board {r['board']:.2f} s, exit {r['status']}, "
                f"instructions {millions(r['instructions'])}")
    if key == "sweep":
        failed = f", NOT PASSED: {', '.join(r['failed'])}" if r["failed"] else ""
        return (f"worst {os.path.basename(r['bench'])} {' '.join(r['mode'])}: CPU {r['cpu']:.3f} s, "
                f"wall {r['wall']:.3f} s, board {r['board']:.2f} s, instructions {millions(r['instructions'])}; "
                f"{r['modes']} modes, {r['refused']} refused{failed}")
    if key == "memory test":
        return f"bench CPU {r['cpu']:.3f} s, host CPU {r['host']:.3f} s, failures {r['failures']:.0f}"
    if key == "four boards":
        return f"CPU {r['cpu']:.3f} s, wall {r['wall']:.3f} s, exit {r['status']}"
    if key == "linux provider":
        return "; ".join(f"{what} {ratio:.2f}x ({linux:.2f} ns over {bench:.2f} ns)"
                         for what, (ratio, linux, bench) in sorted(r["parts"].items()))
    return (f"CPU {r['cpu'] * 1000:.1f} ms (empty {r['empty_cpu'] * 1000:.1f} ms), wall {r['wall'] * 1000:.1f} ms, "
            f"instructions {millions(r['instructions'])} (empty {millions(r['empty_instructions'])})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder measured")
    parser.add_argument("--before", help="a second build folder measured in the same run (the code before)")
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (the median is shown)")
    parser.add_argument("--no-callgrind", dest="callgrind", action="store_false",
                        help="leave out the instruction counts")
    opts = parser.parse_args()
    if opts.callgrind and not shutil.which("valgrind"):
        print("valgrind not found: no instruction counts", file=sys.stderr)
        opts.callgrind = False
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
        results = {label: measure(folder, files, opts) for label, folder in builds}

    missed = 0
    for key, title, goal, fmt in GOALS:
        now = results["now"][key]["figure"]
        met = "met" if now <= goal else "NOT met"
        missed += now > goal
        line = f"{title}: {fmt.format(now)} (goal at most {goal}: {met})"
        if opts.before:
            line += f", before {fmt.format(results['before'][key]['figure'])}"
        print(line)
        for label, _ in builds:
            print(f"  {label:6} {detail(key, results[label][key])}")
    print(f"{len(GOALS) - missed} of {len(GOALS)} goals met")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
