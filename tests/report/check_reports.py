#!/usr/bin/env python3
"""The machine-readable reports (DIAG_REPORT) of real runs of both programs,
validated against the schema in the repository and checked for the detail a
test line relies on; and the report's all-or-nothing writing.

Usage: check_reports.py BIN_DIR SCHEMA CASES_DIR EXAMPLE_INI
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

BIN, SCHEMA, CASES, EXAMPLE_INI = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]

with open(SCHEMA) as f:
    VALIDATOR = jsonschema.Draft7Validator(json.load(f))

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
        self.assertEqual([1, 2, 11, 3, 4, 5, 6, 7, 8, 9, 10], [t["code"] for t in v["tests"]])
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

    def test_usage_run_tests_nothing(self):
        status, r = self.run_program("vidcheck", ["640"])
        self.assertEqual((255, "NOT TESTED"), (status, r["verdict"]))
        self.assertIsNone(r["vidcheck"]["tested"])
        self.assertEqual([], r["vidcheck"]["tests"])
        self.assertEqual(1, len(r["vidcheck"]["boards"]))

    def test_broken_set_up_is_reported_as_aborted(self):
        status, r = self.run_program("vidcheck", ["640", "8"], case_bench("vidcheck", "bench-unknown-key"))
        self.assertEqual((70, "ABORTED"), (status, r["verdict"]))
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
        for t in drawings:
            self.assertIn(t["pictures"][-1], page)
        self.assertIn("closed-lines", page)


class Sndcheck(Reports):
    def test_passing_run_with_channels_figures_and_device(self):
        self.copy_ini(EXAMPLE_INI)
        status, r = self.run_program("sndcheck", ["test.ini"])
        self.assertEqual((0, "PASS"), (status, r["verdict"]))
        s = r["sndcheck"]
        self.assertEqual(os.path.join(self.work, "test.ini"), s["ini_file"])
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
        self.assertEqual(("audio-loopback", 0x84, 0x50), (t["name"], t["code"], t["result_bits"]))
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
        self.assertEqual((1, "FAIL"), (status, r["verdict"]))
        self.assertIsNone(r["sndcheck"]["device"])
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
