#!/usr/bin/env python3
"""One case of the kernel loop: runs a program on the bench and through
scripts/kernel-loop.sh on the virtual PC the same bench file describes, and
compares standard output and status.

usage: compare.py BUILD SOURCE NAME PROGRAM BENCH|- [--env VAR=VALUE]...
                  [--workdir DIR] [--expect-status N --expect-text TEXT]
                  [--console-text TEXT] -- ARGS...

Both runs are made in DIR (default tests/kernel/work: sndcheck's example
initialisation file).

What may differ, and only that: the platform the program names in its
banner, sndcheck's date, what the firmware chose (the audio card's base
addresses and interrupt line), and measured levels that follow the noise of
the run (a "Found:" figure in dB within 1 dB). With --expect-status the bench
is not asked (the case has no bench counterpart, such as a card left unbound):
the status must be N and TEXT must appear in the output or its error stream.
With --console-text the guest's console (the kernel's messages) must hold
TEXT. The guest time of the program is printed.
"""
import os
import re
import subprocess
import sys
import tempfile


def normalise(text):
    out = []
    for line in text.splitlines():
        line = line.replace("(bench platform)", "(linux platform)")
        line = re.sub(r"^(SNDCHECK PCI Audio Diagnostic v[0-9.]+) - .*$", r"\1 - DATE", line)
        line = re.sub(r"^(\s*Base Address \d \.+ )[0-9a-f]+h$", r"\1(firmware)", line)
        line = re.sub(r"^(\s*Interrupt Line \.+ )\d+$", r"\1(firmware)", line)
        out.append(line)
    return out


def found_level(line):
    m = re.match(r"^\s*Found:\s+(-?[0-9.]+)$", line)
    return float(m.group(1)) if m else None


def same(bench, loop, previous):
    if bench == loop:
        return True
    a, b = found_level(bench), found_level(loop)
    # A level in dB (the line before names a dB target) may move with the noise.
    return a is not None and b is not None and "(dB)" in previous and abs(a - b) <= 1.0


def main():
    argv = sys.argv[1:]
    build, source, name, program, bench = argv[:5]
    rest = argv[5:]
    env, expect_status, expect_text, console_text = {}, None, None, None
    workdir = os.path.join(source, "tests", "kernel", "work")
    while rest and rest[0] != "--":
        if rest[0] == "--env":
            key, _, value = rest[1].partition("=")
            env[key] = value
        elif rest[0] == "--workdir":
            workdir = rest[1]
        elif rest[0] == "--expect-status":
            expect_status = int(rest[1])
        elif rest[0] == "--expect-text":
            expect_text = rest[1]
        elif rest[0] == "--console-text":
            console_text = rest[1]
        rest = rest[2:]
    args = rest[1:]
    bench_file = None if bench == "-" else bench

    with tempfile.TemporaryDirectory() as tmp:
        console = os.path.join(tmp, "console")
        loop_env = dict(os.environ, KERNEL_LOOP_BUILD=build, KERNEL_LOOP_CONSOLE=console, **env)
        command = [os.path.join(source, "scripts", "kernel-loop.sh")]
        command += ["--bench", bench_file] if bench_file else []
        loop = subprocess.run(command + ["--", program] + args, cwd=workdir, env=loop_env,
                              capture_output=True, text=True)
        guest, kernel_said = "", ""
        if os.path.exists(console):
            with open(console, errors="replace") as f:
                kernel_said = f.read()
                m = re.search(r"program from ([0-9.]+)s to ([0-9.]+)s", kernel_said)
                if m:
                    guest = "%.2f s" % (float(m.group(2)) - float(m.group(1)))
        print("%s: status %d, guest time %s" % (name, loop.returncode, guest or "unknown"))
        print("--- kernel loop's standard output\n" + loop.stdout + "--- its standard error\n" + loop.stderr)
        if console_text is not None:
            said = [line for line in kernel_said.splitlines() if console_text in line]
            print("--- the guest's console holds:\n" + "\n".join(said[:3]))
            if not said:
                print("FAIL: the guest's console does not hold '%s'" % console_text)
                return 1

    if expect_status is not None:
        ok = loop.returncode == expect_status and expect_text in loop.stdout + loop.stderr
        if not ok:
            print("FAIL: wanted status %d and '%s'" % (expect_status, expect_text))
        return 0 if ok else 1

    bench_env = dict(os.environ, DIAG_PLATFORM="bench")
    bench_env.pop("DIAG_BENCH", None)
    if bench_file:
        bench_env["DIAG_BENCH"] = bench_file
    ref = subprocess.run([os.path.join(build, program)] + args, cwd=workdir, env=bench_env,
                         capture_output=True, text=True)
    a, b = normalise(ref.stdout), normalise(loop.stdout)
    differences = []
    if ref.returncode != loop.returncode:
        differences.append("status: bench %d, kernel loop %d" % (ref.returncode, loop.returncode))
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "(none)"
        y = b[i] if i < len(b) else "(none)"
        if not same(x, y, a[i - 1] if 0 < i <= len(a) else ""):
            differences.append("line %d: bench '%s', kernel loop '%s'" % (i + 1, x, y))
    for d in differences:
        print("DIFFERENT " + d)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
