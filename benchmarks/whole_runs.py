#!/usr/bin/env python3
"""Whole runs of the programs on the bench, timed as a user sees them.

1. `vidcheck 1024 16` on a 32 MB Topaz board: CPU seconds per second of board
   (virtual) time (its goal, with all the others, in speed_goals.py).
2. `sndcheck` with the shipped example initialisation file on the default
   bench, beside the same bench without its graphics board: the difference is
   the CPU time the run spends on a graphics board it never touches; the goal
   is a difference within the noise of the runs (the runs of the two benches
   alternate, so that both see the same load).
3. The whole 35-mode sweep (7 resolutions x 5 pixel widths) of `vidcheck` on
   the 32 MB Topaz board: wall and CPU time beside the board time of all its
   runs; the goal is a wall time at most a tenth of the board time.
4. `sndcheck` answering the audible test through 100,000 and then 1,000,000
   invalid console keys of the bench file before its "y": CPU time per key of
   the two; the goal is linear time, a ratio near 1 (each key taken from the
   front of the string made it about 10).

Machines are shared and noisy: every figure is the median of several runs made
in this one invocation, with the CPU time (user + system of the program) beside
the wall time.

    benchmarks/whole_runs.py [--build build] [--runs 7] [--only vidcheck|sndcheck|sweep|keys]
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TOPAZ_32MB = """name = "Topaz 32 MB"
[[pci.bridge]]
bus = 0
device = 1
vendor = 0x1E7B
device_id = 0x0A01
secondary = 1
[[board]]
device_id = 0x0C70
revision = 1
bus = 1
device = 0
memory_mb = 32
"""


def without_boards(bench_text):
    """The bench text with its [[board]] tables left out."""
    out, skipping = [], False
    for line in bench_text.splitlines():
        header = line.strip()
        if header.startswith("["):
            skipping = header.startswith("[[board]]") or header.startswith("[board.")
        if not skipping:
            out.append(line)
    return "\n".join(out) + "\n"


def run(program, args, bench, cwd):
    """One run: (CPU seconds, wall seconds, board seconds, exit status)."""
    env = dict(os.environ, DIAG_PLATFORM="bench", DIAG_BENCH=bench)
    env.pop("DIAG_TRACE", None)
    env.pop("DIAG_SNAPSHOTS", None)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run([program] + args, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    board = re.search(r"bench: ([0-9.]+) s board time", done.stderr)
    if not board:
        sys.exit(f"{program}: no board time on standard error:\n{done.stderr}")
    return cpu, wall, float(board.group(1)), done.returncode


def median_runs(count, *args):
    runs = [run(*args) for _ in range(count)]
    return (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs), runs[0][2],
            runs[0][3])


RESOLUTIONS = ["640", "768", "800", "1024", "1152", "1280", "1600"]
PIXEL_WIDTHS = ["8", "15", "16", "24", "32"]


def sweep(vidcheck, bench, cwd):
    """Every mode once, one after the other: (CPU, wall, board, modes not passed)."""
    cpu = wall = board = 0.0
    failed = []
    for x in RESOLUTIONS:
        for pw in PIXEL_WIDTHS:
            c, w, b, status = run(vidcheck, [x, pw], bench, cwd)
            cpu, wall, board = cpu + c, wall + w, board + b
            if status != 0:
                failed.append(f"{x}x{pw} (status {status})")
    return cpu, wall, board, failed


def console_keys(sndcheck, tmp, runs):
    """The audible test's question answered after many invalid keys."""
    with open(os.path.join(tmp, "keys.ini"), "w") as f:
        f.write("[General]\n[Audible Test]\nRUN=1\nSIMULTANEOUS=1\nOUTPUT=LINE_OUT\n")
    with open(os.path.join(ROOT, "bench", "files", "default.toml")) as f:
        default_text = f.read()
    per_key = []
    for count in (100_000, 1_000_000):
        bench = os.path.join(tmp, f"keys-{count}.toml")
        with open(bench, "w") as f:
            f.write(re.sub(r"(?m)^keys\s*=.*$", 'keys = "' + "x" * count + 'y"', default_text))
        cpu, wall, _, status = median_runs(max(1, runs // 2), sndcheck, ["keys.ini"], bench, tmp)
        print(f"sndcheck audible test after {count} invalid keys: CPU {cpu:.3f} s, wall {wall:.3f} s, "
              f"exit status {status}")
        per_key.append(cpu / count)
    print(f"  CPU per key, 1,000,000 keys over 100,000: {per_key[1] / per_key[0]:.2f} (goal near 1)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="folder with vidcheck and sndcheck")
    parser.add_argument("--runs", type=int, default=7, help="runs per figure (the median is shown)")
    parser.add_argument("--only", choices=["vidcheck", "sndcheck", "sweep", "keys"], help="one figure only")
    opts = parser.parse_args()
    wanted = lambda name: opts.only in (None, name)
    # The runs start in a temporary folder: resolve the build folder first.
    opts.build = os.path.abspath(opts.build)
    vidcheck = os.path.join(opts.build, "vidcheck")
    sndcheck = os.path.join(opts.build, "sndcheck")

    with tempfile.TemporaryDirectory(prefix="whole-runs-") as tmp:
        topaz = os.path.join(tmp, "topaz32.toml")
        with open(topaz, "w") as f:
            f.write(TOPAZ_32MB)
        if wanted("vidcheck"):
            cpu, wall, board, status = median_runs(opts.runs, vidcheck, ["1024", "16"], topaz, tmp)
            print(f"vidcheck 1024 16, Topaz 32 MB: {board:.2f} s board time, CPU {cpu:.3f} s, wall {wall:.3f} s, "
                  f"exit status {status}")
            print(f"  CPU s per board-second: {cpu / board:.4f} (goal: benchmarks/speed_goals.py)")
        if wanted("sweep"):
            cpu, wall, board, failed = sweep(vidcheck, topaz, tmp)
            print(f"vidcheck sweep of 35 modes, Topaz 32 MB: {board:.2f} s board time, CPU {cpu:.3f} s, "
                  f"wall {wall:.3f} s")
            print(f"  wall per board-second: {wall / board:.4f} (goal 0.1), CPU per board-second: {cpu / board:.4f}")
            print(f"  modes not passed: {', '.join(failed) if failed else 'none'}")
        if wanted("keys"):
            console_keys(sndcheck, tmp, opts.runs)
        if not wanted("sndcheck"):
            return

        shutil.copy(os.path.join(ROOT, "sndcheck", "sndcheck.ini"), os.path.join(tmp, "sndcheck.ini"))
        with open(os.path.join(ROOT, "bench", "files", "default.toml")) as f:
            default_text = f.read()
        no_board = os.path.join(tmp, "no-board.toml")
        with open(no_board, "w") as f:
            f.write(without_boards(default_text))
        default = os.path.join(tmp, "default.toml")
        with open(default, "w") as f:
            f.write(default_text)
        # Short runs: more of them, taken in turns, so that both see the same load.
        with_runs, bare_runs = [], []
        for _ in range(5 * opts.runs):
            with_runs.append(run(sndcheck, ["sndcheck.ini"], default, tmp))
            bare_runs.append(run(sndcheck, ["sndcheck.ini"], no_board, tmp))
        with_cpu, with_wall = (statistics.median(r[i] for r in with_runs) for i in (0, 1))
        bare_cpu, bare_wall = (statistics.median(r[i] for r in bare_runs) for i in (0, 1))
        board, status = with_runs[0][2], with_runs[0][3]
        print(f"sndcheck sndcheck.ini: {board:.2f} s board time, exit status {status}")
        print(f"  default bench:           CPU {with_cpu:.3f} s, wall {with_wall:.3f} s")
        print(f"  without the board:       CPU {bare_cpu:.3f} s, wall {bare_wall:.3f} s")
        print(f"  on the graphics board:   CPU {(with_cpu - bare_cpu) * 1000:+.1f} ms "
              f"({(with_cpu - bare_cpu) / with_cpu * 100 if with_cpu else 0:+.0f} % of the run)")


if __name__ == "__main__":
    main()
