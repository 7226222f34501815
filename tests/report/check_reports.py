#!/usr/bin/env python3
"""The machine-readable reports (DIAG_REPORT) of real runs of both programs,
validated against the schema the build makes and checked for the detail a
test line relies on; the report of every end-to-end case, validated and
tabulated by diag-report; and the report's all-or-nothing writing.

Usage: check_reports.py BIN_DIR SCHEMA CASES_DIR EXAMPLE_INI DIAG_REPORT_TOOL
"""
import concurrent.futures
import copy
import csv
import io
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

BIN, SCHEMA, CASES, EXAMPLE_INI, TABLE_TOOL = (os.path.abspath(a) for a in sys.argv[1:6])
del sys.argv[1:6]


def strict(schema):
    """The schema as the programs' own reports must meet it: a reader of
    version 2 ignores fields a later 2.x adds, but a report of this build
    holds none the schema does not describe."""
    schema = copy.deepcopy(schema)

    def close(node):
        if isinstance(node, dict):
            if node.get("type") == "object" and "properties" in node:
                node.setdefault("additionalProperties", False)
            for v in node.values():
                close(v)
        elif isinstance(node, list):
            for v in node:
                close(v)
    close(schema)
    return schema


with open(SCHEMA) as f:
    SCHEMA_TREE = json.load(f)
VALIDATOR = jsonschema.Draft7Validator(strict(SCHEMA_TREE))
# The kinds of sndcheck test, as the schema lists them (the build writes
# that list from the table of test kinds).
SNDCHECK_KINDS = set(SCHEMA_TREE["definitions"]["sndcheck_test"]["properties"]["name"]["enum"])

ENV_CLEAN = {k: v for k, v in os.environ.items()
             if k not in ("DIAG_PLATFORM", "DIAG_BENCH", "DIAG_TRACE", "DIAG_SNAPSHOTS", "DIAG_REPORT")}


def case_bench(program, case):
    return os.path.join(CASES, program, case, "bench.toml")


class Reports(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="report-test-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def run_program(self, program, args, bench=None, **env):
        """Runs a program with DIAG_REPORT set; the exit status and the report."""
        path = os.path.join(self.work, "report.json")
        environment = dict(ENV_CLEAN, DIAG_REPORT=path, **env)
        if bench:
            environment["DIAG_BENCH"] = bench
        run = subprocess.run([os.path.join(BIN, program)] + args, cwd=self.work, env=environment,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertTrue(os.path.exists(path), f"no report; stderr:\n{run.stderr.decode()}")
        with open(path) as f:
            report = json.load(f)
        errors = sorted(VALIDATOR.iter_errors(report), key=lambda e: list(e.path))
        self.assertEqual([], [f"{list(e.path)}: {e.message}" for e in errors])
        self.assertEqual(run.returncode, report["exit_status"])
        self.assertEqual(program, report["program"])
        self.assertEqual(
            [], [n for n in os.listdir(self.work) if n.startswith(".diag-")], "temporary file left")
        return run.returncode, report

    def copy_ini(self, source):
        shutil.copy(source, os.path.join(self.work, "test.ini"))


class Vidcheck(Reports):
    def test_passing_run_lists_board_mode_and_every_test(self):
        status, r = self.run_program("vidcheck", ["640", "8"])
        self.assertEqual((0, "PASS", "PASS"), (status, r["verdict"], r["message"]))
        self.assertEqual("bench", r["platform"]["name"])
        self.assertIsNone(r["platform"]["bench_file"])
        self.assertGreater(r["board_time_s"], 0)
        v = r["vidcheck"]
        board = v["boards"][0]
        self.assertEqual((0x0C41, 0x1E7A, 16 << 20, 3, "built-in", True),
                         (board["device_id"], board["vendor_id"], board["memory_bytes"], board["pins_version"],
                          board["dac"], board["drives_vga"]))
        self.assertEqual({"slot": 0, "x_res": 640, "y_res": 480, "pixel_width": 8, "refresh_hz": 72}, v["tested"])
        self.assertEqual([1, 2, 11, 3, 4, 5, 6, 7, 8, 9, 10], [t["test_id"] for t in v["tests"]])
        self.assertEqual(([2, 0], "4.1"), (r["schema_version"], r["revision"]))
        self.assertEqual((0, 1, 0, 0), (board["domain"], board["bus"], board["device"], board["function"]))
        self.assertEqual(socket.gethostname(), r["host"]["name"])
        for t in v["tests"]:
            self.assertEqual("PASS", t["verdict"], t)
            if "signature" in t:
                self.assertEqual(t["signature"]["expected"], t["signature"]["captured"], t)

    def test_linux_platform_reports_its_own_times(self):
        # Through the Linux provider (on a bench host) the times come from that
        # provider's clock, not from a bench machine it does not have.
        status, r = self.run_program("vidcheck", ["640", "8"], DIAG_PLATFORM="linux", DIAG_LINUX_HOST="bench")
        self.assertEqual((0, "linux"), (status, r["platform"]["name"]))
        self.assertGreater(r["board_time_s"], 0.5)
        self.assertGreater(r["wall_time_s"], 0)

    def test_stuck_memory_bit_names_address_values_and_bits(self):
        bench = case_bench("vidcheck", "fb-stuck")
        status, r = self.run_program("vidcheck", ["640", "8"], bench)
        self.assertEqual((2, "FAIL", "Memory test failed"), (status, r["verdict"], r["message"]))
        self.assertEqual(bench, r["platform"]["bench_file"])
        last = r["vidcheck"]["tests"][-1]
        self.assertEqual(("memory", 2, "FAIL"), (last["name"], last["status"], last["verdict"]))
        failure = last["failure"]
        self.assertEqual((0x123454, 4, 1), (failure["offset"], failure["width"], failure["differ"]))
        self.assertEqual(failure["written"] ^ failure["read"], failure["differ"])
        self.assertEqual(1, failure["written"] & 1)  # the bit is stuck at 0
        self.assertEqual(0, failure["read"] & 1)

    def test_wrong_drawing_shows_both_signatures(self):
        status, r = self.run_program("vidcheck", ["1024", "16"], case_bench("vidcheck", "engine-drops-last-pixel"))
        self.assertEqual((3, "FAIL"), (status, r["verdict"]))
        last = r["vidcheck"]["tests"][-1]
        self.assertEqual(("closed-lines", "FAIL"), (last["name"], last["verdict"]))
        self.assertEqual(0x76032, last["signature"]["expected"])
        self.assertNotEqual(last["signature"]["expected"], last["signature"]["captured"])

    def test_failing_drawing_names_suspect_and_planes(self):
        # (case, mode, test, suspect, colour bits named, reference matches the table)
        cases = [
            ("diagnosis-engine-line-stuck-bit-names-green", ["1024", "16"], "closed-lines", "drawing engine", [12],
             True),
            ("diagnosis-memory-bit-sticking-later-names-display-path", ["1024", "16"], "closed-lines",
             "display path", [3], False),
            ("engine-raster-unit-stuck-bit", ["1024", "16"], "raster", "drawing engine", [3], True),
        ]
        for case, mode, name, suspect, named, matches in cases:
            with self.subTest(case):
                _, r = self.run_program("vidcheck", mode, case_bench("vidcheck", case))
                last = r["vidcheck"]["tests"][-1]
                self.assertEqual(name, last["name"])
                d = last["diagnosis"]
                self.assertEqual((suspect, named, matches),
                                 (d["suspect"], d["planes_named"], d["reference"]["matches_table"]))
                planes = d["planes"]
                self.assertEqual(list(range(24)), [p["capture"] for p in planes])
                self.assertEqual(sorted(range(24)), sorted(p["bit"] for p in planes))
                self.assertEqual(sum(p["captured"] for p in planes), last["signature"]["captured"])
                self.assertEqual(sum(p["reference"] for p in planes), d["reference"]["signature"])
                self.assertEqual(matches, d["reference"]["signature"] == last["signature"]["expected"])
                differing = sorted(p["bit"] for p in planes if p["differs"])
                self.assertEqual(named if suspect == "drawing engine" else [], differing)
                for p in planes:
                    self.assertEqual((p["component"], p["component_bit"]),
                                     (("blue", "green", "red")[p["bit"] // 8], p["bit"] % 8))
                    self.assertEqual(p["differs"], p["captured"] != p["reference"])

    def test_failing_palette_names_its_planes(self):
        _, r = self.run_program("vidcheck", ["640", "8"], case_bench("vidcheck", "diagnosis-palette-bit-names-red"))
        last = r["vidcheck"]["tests"][-1]
        self.assertEqual(("look-up-table", "display path", [19]),
                         (last["name"], last["diagnosis"]["suspect"], last["diagnosis"]["planes_named"]))

    def test_stuck_memory_bit_is_mapped_to_its_data_line(self):
        _, r = self.run_program("vidcheck", ["640", "8"], case_bench("vidcheck", "diagnosis-fb-data-bit-names-data-line"))
        last = r["vidcheck"]["tests"][-1]
        d = last["diagnosis"]
        self.assertEqual(("frame-buffer memory", [40], 0x200004, 0x200004),
                         (d["suspect"], d["failing_bits"], d["first_offset"], d["last_offset"]))
        self.assertGreaterEqual(d["errors"], 1)
        self.assertEqual([[], [], [], [], [], [0], [], []], [lane["failing_bits"] for lane in d["lanes"]])
        self.assertEqual(0x200004, last["failure"]["offset"])

    def test_failing_drawing_pictures_read_back_through_linux(self):
        # The Linux platform keeps no display pictures of its own: the
        # diagnosis reads the engine's picture and the reference back.
        pictures = os.path.join(self.work, "pictures")
        _, r = self.run_program("vidcheck", ["1024", "16"],
                                case_bench("vidcheck", "diagnosis-engine-line-stuck-bit-names-green"),
                                DIAG_PLATFORM="linux", DIAG_LINUX_HOST="bench", DIAG_SNAPSHOTS=pictures)
        last = r["vidcheck"]["tests"][-1]
        self.assertEqual(["001-closed-lines-engine.png", "002-closed-lines-reference.png",
                          "003-closed-lines-difference.png"], last["pictures"])
        for p in last["pictures"]:
            with open(os.path.join(pictures, p), "rb") as f:
                self.assertEqual(b"\x89PNG", f.read(4))
        with open(os.path.join(pictures, "index.html")) as f:
            page = f.read()
        self.assertIn('<table class="comparison">', page)
        for p in last["pictures"]:
            self.assertEqual(3, page.count(f'"{p}"'), p)  # shown once: link, image and its alt text

    def test_healthy_run_has_no_diagnosis(self):
        _, r = self.run_program("vidcheck", ["640", "8"])
        self.assertEqual([], [t["name"] for t in r["vidcheck"]["tests"] if "diagnosis" in t])

    def test_usage_run_tests_nothing(self):
        status, r = self.run_program("vidcheck", ["640"])
        self.assertEqual((255, "NOT TESTED"), (status, r["verdict"]))
        self.assertIsNone(r["vidcheck"]["tested"])
        self.assertEqual([], r["vidcheck"]["tests"])
        self.assertEqual(1, len(r["vidcheck"]["boards"]))

    def test_a_run_stopped_before_its_tests_says_why(self):
        cases = [(["640", "8"], case_bench("vidcheck", "no-board"), 1,
                  "Error: Old ORB board not supported or no board detected"),
                 (["640", "7"], None, 255, "Pixel width (7) not supported !"),
                 (["-n3", "640", "8"], None, 1, "Error: Only 1 board has been detected!"),
                 (["640"], None, 255, None)]  # only the usage: no line says more than the screen's usage
        for args, bench, code, message in cases:
            with self.subTest(args=args):
                status, r = self.run_program("vidcheck", args, bench)
                self.assertEqual((code, "NOT TESTED", message), (status, r["verdict"], r["message"]))

    def test_broken_set_up_is_reported_as_aborted(self):
        status, r = self.run_program("vidcheck", ["640", "8"], case_bench("vidcheck", "bench-unknown-key"))
        self.assertEqual((70, "ABORTED"), (status, r["verdict"]))
        # The line the run was refused with, as standard error had it.
        self.assertRegex(r["message"], r"^bench file .*bench\.toml: key 'board\[0\]\.colour': unknown key$")
        self.assertIsNone(r["platform"]["name"])
        self.assertEqual([], r["vidcheck"]["boards"])

    def test_pictures_and_index_page(self):
        pictures = os.path.join(self.work, "pictures")
        _, r = self.run_program("vidcheck", ["640", "8"], DIAG_SNAPSHOTS=pictures)
        drawings = [t for t in r["vidcheck"]["tests"] if "signature" in t]
        self.assertEqual(8, len(drawings))
        for t in drawings:
            self.assertTrue(t.get("pictures"), t)
            for p in t["pictures"]:
                self.assertTrue(os.path.isfile(os.path.join(pictures, p)), p)
        with open(os.path.join(pictures, "index.html")) as f:
            page = f.read()
        rows = dict(re.findall(r'<tr class="[A-Z ]*"><td>([^<]+)</td>(.*?)</tr>\n', page))
        for t in drawings:
            # Each test beside its own pictures, and its signatures.
            self.assertEqual(t["pictures"], re.findall(r'<img src="([^"]+)"', rows[t["name"]]), t["name"])
            self.assertIn("0x%08X" % t["signature"]["expected"], rows[t["name"]])
        # What the screen showed before the first test (the mode being set) is
        # none of its pictures; the screen at exit has its own row.
        self.assertIn("(this test shows no picture)", rows["bios-checksum"])
        # (Here the last test's picture is still on the screen at exit.)
        self.assertNotIn("pictures_at_exit", r["vidcheck"])
        self.assertNotIn("at exit", rows)
        self.assertIn('<span class="verdict PASS">PASS</span>', page)
        self.assertIn("<dt>mode</dt><dd>640x480x8 @72 Hz</dd>", page)
        self.assertIn("<dt>board</dt><dd>ORB-MARBLE/AGP, 16 MB, at 0000:01:00.0</dd>", page)
        self.assertNotIn("PASS<br>PASS", page)

    def test_failing_memory_index_shows_the_wrong_element(self):
        pictures = os.path.join(self.work, "pictures")
        _, r = self.run_program("vidcheck", ["640", "8"], case_bench("vidcheck", "fb-stuck"), DIAG_SNAPSHOTS=pictures)
        with open(os.path.join(pictures, "index.html")) as f:
            page = f.read()
        self.assertIn('<span class="verdict FAIL">FAIL</span>', page)
        self.assertIn('<tr class="FAIL"><td>memory</td>', page)
        self.assertIn('<tr class="wrong"><td>address</td><td>0x%08X (offset 0x00123454)</td></tr>'
                      % r["vidcheck"]["tests"][-1]["failure"]["address"], page)
        # The memory test draws nothing; the screen as the run ended is linked.
        rows = dict(re.findall(r'<tr class="[A-Z ]*"><td>([^<]+)</td>(.*?)</tr>\n', page))
        self.assertIn("(this test shows no picture)", rows["memory"])
        self.assertEqual(1, len(r["vidcheck"]["pictures_at_exit"]))
        self.assertEqual(r["vidcheck"]["pictures_at_exit"], re.findall(r'<img src="([^"]+)"', rows["at exit"]))


class Sndcheck(Reports):
    def test_passing_run_with_channels_figures_and_device(self):
        self.copy_ini(EXAMPLE_INI)
        status, r = self.run_program("sndcheck", ["test.ini"])
        self.assertEqual((0, "PASS"), (status, r["verdict"]))
        s = r["sndcheck"]
        self.assertEqual(os.path.join(self.work, "test.ini"), s["ini_file"])
        self.assertEqual(([2, 0], "3.00"), (r["schema_version"], r["revision"]))
        self.assertEqual((0, 0, 9, 0), (s["device"]["domain"], s["device"]["bus"], s["device"]["device"],
                                        s["device"]["function"]))
        self.assertEqual((0x3A03, 0x1D4B, 11), (s["device"]["device_id"], s["device"]["vendor_id"],
                                                s["device"]["interrupt_line"]))
        self.assertEqual(["digital", "joystick", "midi", "audio-loopback", "cd-loopback"],
                         [t["name"] for t in s["tests"]])
        joystick = s["tests"][1]["joystick"]
        self.assertEqual((1, 1, 618, 109, "passed", "passed"),
                         (joystick["rate"], joystick["adapter_type"], joystick["max_time_us"],
                          joystick["min_time_us"], joystick["native"], joystick["legacy"]))
        self.assertEqual({"external": True, "internal_loopback": "passed", "external_loopback": "passed"},
                         s["tests"][2]["midi"])
        for t in s["tests"][3:]:
            channels = t["loopback"]["channels"]
            self.assertEqual(["left", "right"], [c["channel"] for c in channels])
            for c, target in zip(channels, (1500, 3000)):
                self.assertEqual(target, c["frequency_hz"]["target"])
                self.assertAlmostEqual(target, c["frequency_hz"]["found"], delta=20)
                self.assertAlmostEqual(-3, c["level_db"]["found"], delta=1)
                self.assertLess(c["thdn_db"]["found"], c["thdn_db"]["target"])
                self.assertEqual([], c["failed_steps"])

    def test_loopback_without_cable_fails_both_channels(self):
        case = os.path.join(CASES, "sndcheck", "audio_loopback_without_cable")
        self.copy_ini(os.path.join(case, "files", "test.ini"))
        status, r = self.run_program("sndcheck", ["test.ini"], os.path.join(case, "bench.toml"))
        self.assertEqual((0x84, "FAIL"), (status, r["verdict"]))
        t = r["sndcheck"]["tests"][-1]
        self.assertEqual(("audio-loopback", 0x80, 0x84, 0x50), (t["name"], t["test_id"], t["status"], t["result_bits"]))
        self.assertEqual(["right channel out of tolerance", "left channel out of tolerance"], t["failures"])
        for c in t["loopback"]["channels"]:
            self.assertFalse(c["level_db"]["passed"])
            self.assertLess(c["level_db"]["found"], -100)

    def test_failing_joystick_and_midi_say_which_part_failed(self):
        cases = [
            ("joystick_no_connector_skips_legacy", "joystick",
             {"rate": 2, "adapter_type": 1, "max_time_us": 356, "min_time_us": 109, "native": "failed",
              "legacy": "not run"},
             ["button state wrong", "axis still running at the maximum time", "native test failed"]),
            ("midi_external_without_connector", "midi",
             {"external": True, "internal_loopback": "passed", "external_loopback": "failed"},
             ["no PCI interrupt on MIDI input", "nothing received", "external loopback failed"]),
        ]
        for case, name, figures, failures in cases:
            with self.subTest(case):
                folder = os.path.join(CASES, "sndcheck", case)
                self.copy_ini(os.path.join(folder, "files", "test.ini"))
                _, r = self.run_program("sndcheck", ["test.ini"], os.path.join(folder, "bench.toml"))
                t = r["sndcheck"]["tests"][-1]
                self.assertEqual((name, "FAIL"), (t["name"], t["verdict"]))
                self.assertEqual(figures, t[name])
                self.assertEqual(failures, t["failures"])

    def test_missing_ini_file_ends_before_the_device(self):
        status, r = self.run_program("sndcheck", ["absent.ini"])
        self.assertEqual((1, "NOT TESTED"), (status, r["verdict"]))
        self.assertEqual(f"Can not open '{os.path.realpath(self.work)}/absent.ini'.", r["message"])
        self.assertIsNone(r["sndcheck"]["device"])
        self.assertEqual([], r["sndcheck"]["tests"])

    def test_initialisation_file_errors_test_nothing(self):
        """A file that ends the run before any test says why, and no card is failed."""
        cases = [("[Joystick Test]\nRUN=1\n", 4, "No [General] Section found in '{dir}/test.ini'."),
                 ("[General]\n[Joystick Test]\nJOYSTICK_RATE=7\n", 5,
                  "JOYSTICK_RATE=7 is out of range 0..3. Please correct initialization file."),
                 ("[General]\nSILENT=1\n[Audible Test]\nRUN=1\n", 5,
                  "Can not run Audible Test in SILENT mode. Please correct initialization file.")]
        for text, code, message in cases:
            with self.subTest(message=message):
                with open(os.path.join(self.work, "test.ini"), "w") as f:
                    f.write(text)
                status, r = self.run_program("sndcheck", ["test.ini"])
                self.assertEqual((code, "NOT TESTED"), (status, r["verdict"]))
                self.assertEqual(message.format(dir=os.path.realpath(self.work)), r["message"])
                self.assertEqual([], r["sndcheck"]["tests"])

    def test_pictures_and_index_page(self):
        self.copy_ini(EXAMPLE_INI)
        pictures = os.path.join(self.work, "pictures")
        _, r = self.run_program("sndcheck", ["test.ini"], DIAG_SNAPSHOTS=pictures)
        spectra = [p for t in r["sndcheck"]["tests"] for p in t.get("pictures", [])]
        self.assertEqual(4, len(spectra))  # two loopback tests, two channels each
        with open(os.path.join(pictures, "index.html")) as f:
            page = f.read()
        for p in spectra:
            self.assertIn(p, page)


def run_case(folder, work, report):
    """A case's program as the end-to-end runner starts it, with a report."""
    program = os.path.basename(os.path.dirname(folder))
    if os.path.isdir(os.path.join(folder, "files")):
        shutil.copytree(os.path.join(folder, "files"), work, dirs_exist_ok=True)
    environment = dict(ENV_CLEAN, DIAG_REPORT=report)
    environment.pop("DIAG_LINUX_HOST", None)
    if os.path.exists(os.path.join(folder, "bench.toml")):
        environment["DIAG_BENCH"] = os.path.join(folder, "bench.toml")
    if os.path.exists(os.path.join(folder, "env")):
        with open(os.path.join(folder, "env")) as f:
            for line in f.read().split("\n"):
                if line.strip():
                    key, _, value = line.strip().partition("=")
                    environment[key] = value
    args = []
    if os.path.exists(os.path.join(folder, "args")):
        with open(os.path.join(folder, "args")) as f:
            args = f.read().split()
    run = subprocess.run([os.path.join(BIN, program)] + args, cwd=work, env=environment, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    return program, run.returncode, run.stderr.decode(errors="replace")


class EveryCase(unittest.TestCase):
    def test_every_case_report_validates_and_tabulates_to_its_row(self):
        """Each end-to-end case run with a report: the report meets the
        schema, and diag-report table gives one row per report with the
        case's program, status and verdict, and counts the failed tests."""
        cases = []
        for program in ("vidcheck", "sndcheck"):
            for name in sorted(os.listdir(os.path.join(CASES, program))):
                folder = os.path.join(CASES, program, name)
                env = os.path.join(folder, "env")
                # A case that names its own report path is about that path.
                if os.path.exists(env):
                    with open(env) as f:
                        if "DIAG_REPORT" in f.read():
                            continue
                cases.append(folder)
        reports = tempfile.mkdtemp(prefix="case-reports-")
        self.addCleanup(shutil.rmtree, reports, ignore_errors=True)

        def one(index_folder):
            index, folder = index_folder
            work = os.path.join(reports, "work-%03d" % index)
            os.makedirs(work)
            report = os.path.join(reports, "%03d.json" % index)
            return folder, report, run_case(folder, work, report)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = list(pool.map(one, enumerate(cases)))
        written = []
        for folder, report, (program, status, stderr) in runs:
            name = os.path.relpath(folder, CASES)
            with self.subTest(name):
                with open(os.path.join(folder, "status")) as f:
                    self.assertEqual(int(f.read()), status, stderr)
                if not os.path.exists(report):
                    # Refused before recording began (the report's own path, or
                    # a file clash seen before it is checked), or not a run at
                    # all (--help, --version).
                    args = os.path.join(folder, "args")
                    only_answers = False
                    if os.path.exists(args):
                        with open(args) as f:
                            only_answers = f.read().split() in (["--help"], ["--version"])
                    self.assertEqual(0 if only_answers else 70, status, stderr)
                    continue
                with open(report) as f:
                    r = json.load(f)
                errors = sorted(VALIDATOR.iter_errors(r), key=lambda e: list(e.path))
                self.assertEqual([], [f"{list(e.path)}: {e.message}" for e in errors])
                if status == 70:
                    self.assertEqual("ABORTED", r["verdict"])
                    self.assertIn(r["message"], stderr)
                written.append((report, program, status, r))
        self.assertGreater(len(written), 100)
        # Every kind of test has its part of the report validated by a case.
        reported = {t["name"] for _, program, _, r in written if program == "sndcheck" for t in r["sndcheck"]["tests"]}
        self.assertEqual(set(), SNDCHECK_KINDS - reported, "kinds of sndcheck test no end-to-end case reports")
        out = subprocess.run([TABLE_TOOL, "table", "--csv"] + [w[0] for w in written], capture_output=True,
                             text=True, check=True).stdout
        table, counts = out.split("\n\n")
        rows = list(csv.DictReader(io.StringIO(table)))
        self.assertEqual([w[0] for w in written], [row["file"] for row in rows])
        expected_counts = {}
        for (report, program, status, r), row in zip(written, rows):
            failed = [t["name"] for t in r[program]["tests"] if t["verdict"] == "FAIL"]
            self.assertEqual((program, str(status), r["verdict"], failed[0] if failed else ""),
                             (row["program"], row["exit_status"], row["verdict"], row["failed_test"]), report)
            for t in failed:
                expected_counts[(program, t)] = expected_counts.get((program, t), 0) + 1
        self.assertEqual(expected_counts,
                         {(c["program"], c["test"]): int(c["failures"]) for c in csv.DictReader(io.StringIO(counts))})


class ReportText(Reports):
    """Text the report carries that is not valid UTF-8 (an argument, a file
    or folder name in another encoding, an ini value) never ends the run: the
    report is written, valid UTF-8, each bad byte given as U+FFFD."""

    def latin1(self, name):
        """`name` with its 'e' in Latin-1 (one byte 0xE9, not UTF-8)."""
        return name.replace("e", "\udce9")

    def test_every_text_is_valid_utf8(self):
        ini_with_output = open(EXAMPLE_INI).read().replace("OUTPUT=LINE_OUT", "OUTPUT=LINE_\udce9")
        folder = self.latin1("pictures-e")
        cases = [
            # (program, arguments, environment, files to put in the work folder, field path, text expected)
            ("vidcheck", ["640", "8\udcff"], {}, {}, ["command_line", 1], "8\ufffd"),
            ("vidcheck", ["640", "\udcc3"], {}, {}, ["command_line", 1], "\ufffd"),
            ("vidcheck", ["640", "8"], {"DIAG_BENCH": self.latin1("bench-e.toml")}, {"bench-e.toml": "name = 'x'\n"},
             ["platform", "bench_file"], "b\ufffdnch-\ufffd.toml"),
            ("vidcheck", ["640", "8"], {"DIAG_SNAPSHOTS": folder}, {}, None, None),
            ("sndcheck", [self.latin1("test-e.ini")], {}, {"test-e.ini": open(EXAMPLE_INI).read()},
             ["sndcheck", "ini_file"], "t\ufffdst-\ufffd.ini"),
            ("sndcheck", ["test.ini"], {}, {"test.ini": ini_with_output}, None, None),
        ]
        for program, args, env, files, field, expected in cases:
            with self.subTest(program=program, args=args, env=env):
                for name, text in files.items():
                    with open(os.path.join(self.work, self.latin1(name) if "-e" in name else name), "w",
                              errors="surrogateescape") as f:
                        f.write(text)
                if "DIAG_BENCH" in env:
                    env = dict(env, DIAG_BENCH=os.path.join(self.work, env["DIAG_BENCH"]))
                _, r = self.run_program(program, args, **env)
                if field:
                    value = r
                    for key in field:
                        value = value[key]
                    self.assertTrue(value.endswith(expected), value)
                with open(os.path.join(self.work, "report.json"), "rb") as f:
                    f.read().decode("utf-8")  # strict: raises on any invalid byte

    def test_working_folder_in_another_encoding(self):
        work = os.path.join(self.work, self.latin1("work-e"))
        os.mkdir(work)
        for program, args in (("vidcheck", ["640", "8"]), ("sndcheck", ["absent.ini"])):
            with self.subTest(program=program):
                path = os.path.join(work, "r.json")
                run = subprocess.run([os.path.join(BIN, program)] + args, cwd=work,
                                     env=dict(ENV_CLEAN, DIAG_REPORT="r.json", DIAG_SNAPSHOTS="snaps"),
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
                self.assertLess(run.returncode, 64, run.stderr)
                with open(path, "rb") as f:
                    json.loads(f.read().decode("utf-8"))


class WholeOrNothing(Reports):
    def killed_run(self, sig):
        """A run stopped by `sig` half-way leaves no report and no temporary
        file, and an earlier report at the path untouched."""
        path = os.path.join(self.work, "report.json")
        with open(path, "w") as f:
            f.write("earlier")
        # The trace slows the run down; it goes to a regular file (the null
        # device is no output) outside the working folder.
        with tempfile.TemporaryDirectory() as elsewhere:
            environment = dict(ENV_CLEAN, DIAG_REPORT=path, DIAG_TRACE=os.path.join(elsewhere, "trace.log"))
            run = subprocess.Popen([os.path.join(BIN, "vidcheck"), "1600", "32"], cwd=self.work, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            self.assertIsNone(run.poll(), "the run ended before it could be stopped")
            run.send_signal(sig)
            run.wait(timeout=60)
        with open(path) as f:
            self.assertEqual("earlier", f.read())
        self.assertEqual(["report.json"], os.listdir(self.work))

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the program as another user (nobody)")
    def test_read_only_report_is_refused_not_replaced(self):
        """As a user who may write the folder but not the file, the file is
        refused at start (status 70) and stays as it was."""
        os.chmod(self.work, 0o777)
        path = os.path.join(self.work, "ro.json")
        with open(path, "w") as f:
            f.write("earlier")
        os.chown(path, 65534, 65534)
        os.chmod(path, 0o444)
        run = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              os.path.join(BIN, "vidcheck"), "640", "8"], cwd=self.work,
                             env=dict(ENV_CLEAN, DIAG_REPORT=path), stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=300)
        self.assertEqual(70, run.returncode, run.stderr)
        self.assertIn(b"cannot write the report", run.stderr)
        self.assertIn(b"Permission denied", run.stderr)
        with open(path) as f:
            self.assertEqual("earlier", f.read())

    def test_killed_run_leaves_no_report(self):
        self.killed_run(signal.SIGKILL)

    def test_terminated_run_leaves_no_report(self):
        self.killed_run(signal.SIGTERM)


if __name__ == "__main__":
    unittest.main(verbosity=2)
