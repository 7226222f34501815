#!/usr/bin/env python3
"""Both programs under a hostile user: what another user on the machine
plants or changes in a folder the run writes, names that reach one file only
through a link, outputs changed while the run goes on, and names, files and
command lines made to break them. Each class is a table of cases; every run
must end with its documented status, write only the files named as outputs
and never follow a link someone else planted.

Cases that need a second user run the program as root beside `nobody` and
are skipped without root.

Usage: hostile_runs.py BIN_DIR CASES_DIR EXAMPLE_INI
"""
import array
import json
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

BIN, CASES, EXAMPLE_INI = (os.path.abspath(a) for a in sys.argv[1:4])
del sys.argv[1:4]

ENV_CLEAN = {k: v for k, v in os.environ.items()
             if k not in ("DIAG_PLATFORM", "DIAG_BENCH", "DIAG_TRACE", "DIAG_SNAPSHOTS", "DIAG_REPORT",
                          "DIAG_LINUX_ROOT", "DIAG_LINUX_HOST")}
NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
needs_root = unittest.skipUnless(os.geteuid() == 0, "needs root to act as a second user (nobody) beside the run")

# A failing digital test (status 16): sndcheck then writes its error log too.
SAMPLE_RAM_BIT = "[audio]\nbus = 0\ndevice = 9\nirq = 11\n[audio.faults]\nsample_ram_bit = 13\n"


def ini(general="", digital=True):
    """An initialisation file running only the digital test, with `general`
    lines in [General]."""
    return f"[General]\n{general}\n[Digital Functionality Test]\nRUN={1 if digital else 0}\n"


class Hostile(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="hostile-")
        os.chmod(self.work, 0o755)
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def put(self, name, text, mode=None):
        with open(self.path(name), "w", errors="surrogateescape") as f:
            f.write(text)
        if mode is not None:
            os.chmod(self.path(name), mode)

    def read(self, name):
        with open(self.path(name), errors="surrogateescape") as f:
            return f.read()

    def run_program(self, program, args, cwd=None, env=None, timeout=300, **kw):
        environment = dict(ENV_CLEAN, **(env or {}))
        return subprocess.run([os.path.join(BIN, program)] + args, cwd=cwd or self.work, env=environment,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, **kw)

    def shared_folder(self, name):
        """A folder that belongs to nobody, inside the work folder."""
        folder = self.path(name)
        os.mkdir(folder)
        os.chown(folder, NOBODY, NOBODY)
        return folder

    def as_nobody(self, *command):
        subprocess.run(AS_NOBODY + list(command), check=True)

    def victim(self):
        """A file of root's outside the shared folder, and where a dangling
        link would make one."""
        self.put("victim.txt", "root's file\n", 0o644)
        return self.path("victim.txt"), self.path("made-by-the-link.txt")

    def assert_untouched(self, victim, made):
        self.assertEqual("root's file\n", self.read(victim))
        self.assertFalse(os.path.lexists(made), "a dangling link made a file")


class PlantedLinks(Hostile):
    """Another user links the names of a run's outputs, in a folder that user
    owns, to a file of root's or to nothing: no output follows the link."""

    @needs_root
    def test_pictures_in_a_folder_of_another_user(self):
        # The picture names are predictable: learn them from a first run.
        first = self.run_program("vidcheck", ["640", "8"], env={"DIAG_SNAPSHOTS": self.path("learn")})
        self.assertEqual(0, first.returncode, first.stderr)
        names = sorted(os.listdir(self.path("learn")))
        self.assertTrue(names)
        victim, made = self.victim()
        cases = [("a link to root's file", victim), ("a link to nothing", made)]
        for what, target in cases:
            with self.subTest(what):
                snaps = self.shared_folder("snaps")
                for name in names:
                    self.as_nobody("ln", "-s", target, os.path.join(snaps, name))
                run = self.run_program("vidcheck", ["640", "8"], env={"DIAG_SNAPSHOTS": snaps})
                self.assertEqual(0, run.returncode, run.stderr)
                self.assertIn(b"cannot write the snapshot", run.stderr)
                self.assertIn(b"it is a symbolic link", run.stderr)
                self.assert_untouched(victim, made)
                shutil.rmtree(snaps)

    @needs_root
    def test_sndcheck_logs_in_a_folder_of_another_user(self):
        victim, made = self.victim()
        settings = "LOG_RESULTS=1\nLOG_ERRORS=1\nCOUNT_LOOPS=1\nCONFIG_CARDS=0\n"
        # A file of root's that begins with a number: a count file linked to it is not read either.
        self.put("number.txt", "41\n", 0o600)
        cases = [
            # (the file linked, what sndcheck says, status): a results file that cannot be opened ends the
            # run with status 1; an error, count or card file that cannot be opened is named and passed over
            ("AudioOut.log", b"sndcheck: 'AudioOut.log': it is a symbolic link", 1),
            ("AudioErr.log", b"sndcheck: cannot open 'AudioErr.log': it is a symbolic link", 16),
            ("AudioCnt.log", b"sndcheck: cannot open 'AudioCnt.log': it is a symbolic link", 16),
            ("AudioCfg.cfg", b"sndcheck: cannot open 'AudioCfg.cfg': it is a symbolic link", 16),
        ]
        for name, said, status in cases:
            for target in (victim, made, self.path("number.txt")):
                with self.subTest(name=name, target=target):
                    folder = self.shared_folder("run")
                    with open(os.path.join(folder, "test.ini"), "w") as f:
                        f.write(ini(settings.replace("CONFIG_CARDS=0", "CONFIG_CARDS=1")
                                    if name == "AudioCfg.cfg" else settings))
                    os.chmod(os.path.join(folder, "test.ini"), 0o644)
                    self.put("bench.toml", SAMPLE_RAM_BIT)
                    self.as_nobody("ln", "-s", target, os.path.join(folder, name))
                    run = self.run_program("sndcheck", ["test.ini"], cwd=folder,
                                           env={"DIAG_BENCH": self.path("bench.toml")})
                    self.assertEqual(status, run.returncode, run.stdout + run.stderr)
                    self.assertIn(said, run.stdout + run.stderr)
                    self.assertNotIn(b"LOOP: 42", run.stdout)
                    self.assert_untouched(victim, made)
                    self.assertEqual("41\n", self.read("number.txt"))
                    shutil.rmtree(folder)

    @needs_root
    def test_a_file_of_another_user_in_their_folder_is_not_taken(self):
        folder = self.shared_folder("run")
        with open(os.path.join(folder, "test.ini"), "w") as f:
            f.write(ini("LOG_RESULTS=1\n"))
        self.as_nobody("sh", "-c", f"echo theirs > {folder}/AudioOut.log")
        run = self.run_program("sndcheck", ["test.ini"], cwd=folder)
        self.assertEqual(1, run.returncode, run.stdout + run.stderr)
        self.assertIn(b"it belongs to another user, in a folder others may write", run.stderr)
        with open(os.path.join(folder, "AudioOut.log")) as f:
            self.assertEqual("theirs\n", f.read())


class Holds(str):
    """A log that must hold the report the screen showed."""


class LinkedClashes(Hostile):
    """Two outputs, or an output and a file the run reads, that are one file
    only through a link (one that points at nothing yet too): refused before
    anything is written."""

    def test_names_that_meet_through_a_link(self):
        cases = [
            # (program, links to make, environment, ini [General] lines, status, what is said, a file that must
            # not appear, or Holds(a log that must hold the report the screen showed))
            ("vidcheck", [("dl", "t.json")], {"DIAG_TRACE": "dl", "DIAG_REPORT": "t.json"}, None, 70,
             b"cannot write the trace file 'dl': it is a symbolic link", "t.json"),
            ("vidcheck", [("dl", "t.log")], {"DIAG_TRACE": "t.log", "DIAG_REPORT": "dl"}, None, 70,
             b"cannot write the report 'dl': it is a symbolic link", "t.log"),
            ("vidcheck", [("dl", "sub/../t.json"), ("dl2", "dl")], {"DIAG_TRACE": "dl2", "DIAG_REPORT": "t.json"},
             None, 70, b"cannot write the trace file 'dl2': it is a symbolic link", "t.json"),
            ("sndcheck", [("dl", "err.log")], {}, "LOG_RESULTS=1\nRESULTS_FILE=dl\nLOG_ERRORS=1\nERROR_FILE=err.log",
             1, b"sndcheck: 'dl': it is a symbolic link", "err.log"),
            # A refused count or card file is passed over and is no file of the run: the results or error
            # file its link now reaches is written all the same.
            ("sndcheck", [("dl", "out.log")], {}, "LOG_RESULTS=1\nRESULTS_FILE=out.log\nCOUNT_LOOPS=1\nCOUNT_FILE=dl",
             0, b"sndcheck: cannot open 'dl': COUNT_FILE names the same file as RESULTS_FILE: 'dl'", Holds("out.log")),
            ("sndcheck", [("dl", "err.log")], {}, "LOG_ERRORS=1\nERROR_FILE=err.log\nCONFIG_CARDS=1\nCONFIG_FILE=dl",
             0, b"CONFIG_FILE names the same file as ERROR_FILE", "err.log"),
            ("sndcheck", [("dl", "err.log")], {"DIAG_BENCH": "bench.toml"},
             "LOG_ERRORS=1\nERROR_FILE=err.log\nCONFIG_CARDS=1\nCONFIG_FILE=dl", 16,
             b"sndcheck: cannot open 'dl': CONFIG_FILE names the same file as ERROR_FILE: 'dl'", Holds("err.log")),
            ("sndcheck", [("dl", "r.json")], {"DIAG_REPORT": "r.json"}, "LOG_RESULTS=1\nRESULTS_FILE=dl", 1,
             b"RESULTS_FILE names the same file as DIAG_REPORT", None),
            # refused as the trace; a passing run opens no error log, so nothing is said
            ("sndcheck", [("dl", "t.log")], {"DIAG_TRACE": "t.log"}, "LOG_ERRORS=1\nERROR_FILE=dl", 0,
             b"ALL TESTS PASSED", None),
        ]
        os.mkdir(self.path("sub"))
        self.put("bench.toml", SAMPLE_RAM_BIT)
        for program, links, env, general, status, said, absent in cases:
            with self.subTest(program=program, env=env, general=general):
                for name, target in links:
                    os.symlink(target, self.path(name))
                args = ["640", "8"]
                if program == "sndcheck":
                    self.put("test.ini", ini(general))
                    args = ["test.ini"]
                try:
                    run = self.run_program(program, args, env=env)
                    self.assertEqual(status, run.returncode, run.stdout + run.stderr)
                    self.assertIn(said, run.stdout + run.stderr)
                    if isinstance(absent, Holds):
                        self.assertEqual(run.stdout, self.read(absent).encode(), f"{absent} holds not the report")
                    elif absent:
                        self.assertFalse(os.path.lexists(self.path(absent)), f"{absent} was written")
                    for name, target in links:
                        self.assertEqual(target, os.readlink(self.path(name)), "a link was replaced")
                finally:
                    for leftover in [name for name, _ in links] + ["test.ini", "t.log", "t.json", "r.json", "out.log",
                                                                   "err.log"]:
                        if os.path.lexists(self.path(leftover)):
                            os.unlink(self.path(leftover))


def held_run(test, program, args, cwd, env, output_length, change):
    """Runs `program` with standard output on a pipe nobody empties, filled so
    that the run blocks inside its last line of output; calls `change` then,
    and lets the run finish. The completed process."""
    reader, writer = os.pipe()
    capacity = fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ
    filler = b"." * (capacity - output_length + 8)
    os.write(writer, filler)
    errors = tempfile.TemporaryFile()
    test.addCleanup(errors.close)
    run = subprocess.Popen([os.path.join(BIN, program)] + args, cwd=cwd, env=dict(ENV_CLEAN, **env),
                           stdin=subprocess.DEVNULL, stdout=writer, stderr=errors)
    os.close(writer)
    # Blocked: what the pipe holds has stopped growing, and the run has not
    # ended (a line that does not fit is not written at all).
    queued, steady = -1, 0
    for _ in range(3000):
        now = _queued(reader)
        steady = steady + 1 if now == queued else 0
        queued = now
        if run.poll() is not None or (steady >= 30 and queued > capacity - 200):
            break
        time.sleep(0.01)
    test.assertIsNone(run.poll(), "the run ended before it could be held")
    change()
    out = b""
    while chunk := os.read(reader, 65536):
        out += chunk
    os.close(reader)
    run.wait(timeout=300)
    errors.seek(0)
    return subprocess.CompletedProcess(run.args, run.returncode, out[len(filler):], errors.read())


def _queued(fd):
    queued = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, queued)
    return queued[0]


class ChangedWhileRunning(Hostile):
    """The error log is checked at start and written at the end: a name
    changed in between (to a link, or to a second name of the bench file)
    is checked again, on the file actually opened, and refused."""

    def test_error_log_replaced_during_the_run(self):
        self.put("bench.toml", SAMPLE_RAM_BIT)
        self.put("test.ini", ini("LOG_ERRORS=1\nERROR_FILE=err.log"))
        env = {"DIAG_BENCH": "bench.toml"}
        plain = self.run_program("sndcheck", ["test.ini"], env=env)
        self.assertEqual(16, plain.returncode, plain.stdout + plain.stderr)
        self.assertTrue(os.path.exists(self.path("err.log")))
        bench = self.read("bench.toml")
        cases = [
            ("a link to the bench file", lambda: os.symlink("bench.toml", self.path("err.log")),
             b"sndcheck: cannot open 'err.log': it is a symbolic link"),
            ("a second name of the bench file", lambda: os.link(self.path("bench.toml"), self.path("err.log")),
             b"sndcheck: cannot open 'err.log': it is the file DIAG_BENCH names"),
        ]
        for what, make, said in cases:
            with self.subTest(what):
                os.unlink(self.path("err.log"))

                run = held_run(self, "sndcheck", ["test.ini"], self.work, env, len(plain.stdout), make)
                self.assertEqual(16, run.returncode, run.stderr)
                # The same report but for the time in the banner.
                self.assertEqual(plain.stdout.splitlines()[2:], run.stdout.splitlines()[2:])
                self.assertIn(said, run.stderr)
                self.assertEqual(bench, self.read("bench.toml"))
                os.unlink(self.path("err.log"))
                self.put("err.log", "")


class HostileSettings(Hostile):
    """Snapshot folders, bench files and command lines made to break the
    programs: each ends with one line on standard error and status 70, or
    the documented verdict."""

    def one_line_and_70(self, run):
        self.assertEqual(70, run.returncode, run.stderr)
        self.assertEqual(1, len(run.stderr.splitlines()), run.stderr)

    def test_snapshot_folders_that_cannot_be(self):
        os.symlink("loop", self.path("loop"))
        self.put("file.txt", "")
        cases = [
            ("a loop of links", "loop/pictures", b"Too many levels of symbolic links"),
            ("a name of 256 characters", "n" * 256, b"File name too long"),
            ("a path beyond PATH_MAX", "/".join(["d" * 200] * 30), b"File name too long"),
            ("a file", "file.txt", b"cannot use the snapshot folder 'file.txt'"),
            ("below a file", "file.txt/pictures", b"Not a directory"),
        ]
        for what, folder, said in cases:
            for program, args in (("vidcheck", ["640", "8"]), ("sndcheck", ["absent.ini"])):
                with self.subTest(what, program=program):
                    run = self.run_program(program, args, env={"DIAG_SNAPSHOTS": folder})
                    self.one_line_and_70(run)
                    self.assertIn(said, run.stderr)

    def test_bench_files_nested_too_deep(self):
        deep = ".".join(["a"] * 100000)
        cases = [
            ("a dotted key", f"{deep} = 1\n"),
            ("a table header", f"[{deep}]\n"),
            ("an array of tables", f"[[{deep}]]\n"),
            ("an inline table's key", f"x = {{ {deep} = 1 }}\n"),
            ("nested arrays", "x = " + "[" * 100000 + "]" * 100000 + "\n"),
            ("nested inline tables", "x = " + "{a=" * 100000 + "1" + "}" * 100000 + "\n"),
        ]
        for what, text in cases:
            self.put("deep.toml", text)
            for program, args in (("vidcheck", ["640", "8"]), ("sndcheck", ["absent.ini"])):
                with self.subTest(what, program=program):
                    run = self.run_program(program, args, env={"DIAG_BENCH": "deep.toml"})
                    self.one_line_and_70(run)
                    self.assertIn(b"deep.toml: line 1:", run.stderr)


BOARD = "[[board]]\ndevice_id = 0x0C41\nbus = 0\ndevice = 2\nvga = true\n"
AUDIO = "[audio]\nbus = 0\ndevice = 9\n"


class BenchFiles(Hostile):
    """Bench files that could not describe a real PC, or are no bench file at
    all: one line naming the file (escaped) and the reason, status 70, before
    anything runs; a file that describes an empty PC runs and finds nothing."""

    def test_odd_bench_files(self):
        cases = [
            # (what, file name, how it is made (text, or a function of the path), what the line says; None:
            # not refused, the programs find no board or card)
            ("a directory", "b.toml", os.mkdir, b"not a regular file"),
            ("a pipe", "b.toml", os.mkfifo, b"not a regular file"),
            ("a link to nothing", "b.toml", lambda p: os.symlink("nowhere.toml", p), b"cannot read the bench file"),
            ("no file", "absent.toml", None, b"cannot read the bench file"),
            ("a name with control characters", "b\x1b[2J.toml", "x = 1\n", b"b\\x1B[2J.toml: key 'x': unknown key"),
            ("bytes that are no text", "b.toml", b"\xff\xfe\x00" * 1000, b"invalid utf-8"),
            ("a key given twice", "b.toml", "name = \"a\"\nname = \"b\"\n", b"line 2: not TOML"),
            ("an integer beyond 64 bits", "b.toml", BOARD + "memory_mb = 99999999999999999999\n",
             b"not representable in 64 bits"),
            ("a figure that is not finite", "b.toml",
             AUDIO + "[audio.loopback]\nfrom = \"LINE_OUT\"\nto = \"LINE_IN\"\nnoise_dbfs = nan\n",
             b"not a finite number"),
            ("an integer figure given as inf", "b.toml", BOARD + "memory_mb = inf\n", b"expected an integer"),
            ("a memory size out of range", "b.toml", BOARD + "memory_mb = -4\n", b"out of range"),
            ("alias_mb above memory_mb", "b.toml", BOARD + "memory_mb = 4\nalias_mb = 8\n", b"above memory_mb"),
            ("bar0 equal to bar1", "b.toml", AUDIO + "bar0 = 0xfe000000\nbar1 = 0xfe000000\n",
             b"the same address as audio.bar0"),
            ("two boards at one address", "b.toml", BOARD + BOARD, b"two devices at PCI address"),
            ("a bridge to its own bus", "b.toml", "[pci]\n[[pci.bridge]]\nbus = 1\ndevice = 1\nsecondary = 1\n",
             b"leads back to its own bus"),
            ("an unknown key", "b.toml", "frobnicate = 1\n", b"key 'frobnicate': unknown key"),
            ("an empty file", "b.toml", "", None),
            ("a name of two megabytes", "b.toml", "name = \"" + "n" * 2000000 + "\"\n", None),
            ("a NUL in the name", "b.toml", "name = \"\\u0000\\u001b\"\n", None),
        ]
        for what, name, make, said in cases:
            for program, args in (("vidcheck", ["640", "8"]), ("sndcheck", ["test.ini"])):
                with self.subTest(what, program=program):
                    shutil.rmtree(self.path("b"), ignore_errors=True)
                    os.mkdir(self.path("b"))
                    self.put("test.ini", ini())
                    path = self.path("b", name)
                    if callable(make):
                        make(path)
                    elif isinstance(make, bytes):
                        with open(path, "wb") as f:
                            f.write(make)
                    elif make is not None:
                        self.put(os.path.join("b", name), make)
                    run = self.run_program(program, args, env={"DIAG_BENCH": path, "DIAG_REPORT": "r.json"},
                                           timeout=60)
                    self.assertNotIn(b"\x1b", run.stdout + run.stderr)
                    if said is None:
                        # No board, or no card: vidcheck's status 1, sndcheck's 3 (a missing card fails).
                        self.assertEqual(1 if program == "vidcheck" else 3, run.returncode, run.stderr[-300:])
                    else:
                        self.assertEqual(70, run.returncode, run.stderr[-300:])
                        self.assertEqual(1, len(run.stderr.splitlines()), run.stderr)
                        self.assertIn(b"bench file ", run.stderr)
                        self.assertIn(said, run.stderr)
                        self.assertEqual("ABORTED", report_of(self, self.path("r.json"))["verdict"])
                    os.unlink(self.path("r.json"))


class HostileFolders(Hostile):
    """What sits in the folders a run writes: only the pictures actually
    written are listed; a report name as long as the file system allows
    takes a report."""

    def test_only_pictures_written_are_listed(self):
        learn = self.run_program("vidcheck", ["640", "8"], env={"DIAG_SNAPSHOTS": self.path("learn")})
        self.assertEqual(0, learn.returncode, learn.stderr)
        first = sorted(os.listdir(self.path("learn")))[0]
        os.mkdir(self.path("snaps"))
        cases = [("a pipe", lambda p: os.mkfifo(p)), ("a directory", os.mkdir),
                 ("a link", lambda p: os.symlink("elsewhere", p))]
        for what, make in cases:
            with self.subTest(what):
                make(self.path("snaps", first))
                run = self.run_program("vidcheck", ["640", "8"],
                                       env={"DIAG_SNAPSHOTS": self.path("snaps"), "DIAG_REPORT": "r.json"})
                self.assertEqual(0, run.returncode, run.stderr)
                with open(self.path("r.json")) as f:
                    listed = [p for t in json.load(f)["vidcheck"]["tests"] for p in t.get("pictures", [])]
                self.assertTrue(listed)
                self.assertNotIn(first, listed)
                for p in listed:
                    self.assertTrue(os.path.isfile(self.path("snaps", p)), p)
                with open(self.path("snaps", "index.html")) as f:
                    self.assertNotIn(first, f.read())
                shutil.rmtree(self.path("snaps"))
                os.mkdir(self.path("snaps"))

    def test_a_report_name_the_file_system_accepts(self):
        for length in (250, 255):
            with self.subTest(length=length):
                name = "r" * (length - 5) + ".json"
                run = self.run_program("vidcheck", ["640", "8"], env={"DIAG_REPORT": name})
                self.assertEqual(0, run.returncode, run.stderr)
                self.assertEqual([name], os.listdir(self.work))
                os.unlink(self.path(name))


def report_of(test, path):
    """The report at `path`: valid UTF-8 JSON."""
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


class ReportText(Hostile):
    """Text the report carries from outside the program: arguments, file and
    folder names, initialisation-file values and the platform's name, in
    another encoding or with control characters. The run ends as it would
    with plain text, and the report is valid UTF-8 with each invalid byte as
    U+FFFD."""

    def test_text_in_another_encoding(self):
        with open(EXAMPLE_INI) as f:
            example = f.read()
        cases = [
            # (what, program, arguments, environment, the folder run in, the initialisation file's name and text,
            # status, the field of the report, what it holds)
            ("an argument", "vidcheck", ["640", "8\udcff"], {}, ".", None, 0, lambda r: r["command_line"][1],
             "8\ufffd"),
            ("the bench file's name", "vidcheck", ["640", "8"], {"DIAG_BENCH": "b\udce9nch.toml"}, ".", None, 0,
             lambda r: r["platform"]["bench_file"], "b\ufffdnch.toml"),
            ("the folder's and the initialisation file's name", "sndcheck", ["t\udce9.ini"], {}, "d\udce9",
             ("t\udce9.ini", ini()), 0, lambda r: r["sndcheck"]["ini_file"], f"{self.work}/d\ufffd/t\ufffd.ini"),
            ("an OUTPUT value", "sndcheck", ["test.ini"], {}, ".",
             ("test.ini", example.replace("OUTPUT=LINE_OUT", "OUTPUT=LINE_\udce9")), None,
             lambda r: [t for t in r["sndcheck"]["tests"] if t["name"] == "audio-loopback"][0]["loopback"]["output"],
             "LINE_\ufffd"),
            ("an unknown platform", "vidcheck", ["640", "8"], {"DIAG_PLATFORM": "b\udce9nch\x1b"}, ".", None, 70,
             lambda r: r["message"], "unknown DIAG_PLATFORM 'b\ufffdnch\\x1B' (use 'bench' or 'linux')"),
        ]
        shutil.copy(os.path.join(CASES, "..", "..", "..", "bench", "files", "default.toml"),
                    os.fsencode(self.path("b\udce9nch.toml")))
        for what, program, args, env, folder, ini_file, status, field, holds in cases:
            with self.subTest(what):
                cwd = self.path(folder)
                os.makedirs(os.fsencode(cwd), exist_ok=True)
                if ini_file:
                    with open(os.fsencode(os.path.join(cwd, ini_file[0])), "w", errors="surrogateescape") as f:
                        f.write(ini_file[1])
                report = os.path.join(self.work, "r.json")
                run = self.run_program(program, args, cwd=os.fsencode(cwd), env=dict(env, DIAG_REPORT=report))
                if status is None:
                    self.assertTrue(0 <= run.returncode < 256 and run.returncode != 70, run.stderr[-500:])
                else:
                    self.assertEqual(status, run.returncode, run.stderr[-500:])
                value = report_of(self, report)
                self.assertEqual(run.returncode, value["exit_status"])
                self.assertEqual(holds, field(value))
                self.assertNotIn(b"\x1b", run.stdout + run.stderr)
                os.unlink(report)


class CommandLines(Hostile):
    """Arguments no user should give: the documented status (a test's, a
    mode refused or the usage; never a crash), one report, valid UTF-8, and
    no control character echoed raw."""

    def test_odd_arguments(self):
        cases = [
            ["640", "8\udcff"],
            ["\udcff\udcfe", "8"],
            ["640", "8", "\x1b[2J\r"],
            ["9" * 100000, "8"],
            ["640", "-99999999999999999999"],
            ["", ""],
            ["640"] * 5000,
            ["-p", "-d", "-\udcff", "640", "8"],
        ]
        for args in cases:
            with self.subTest(args=[a[:20] for a in args[:5]]):
                run = self.run_program("vidcheck", args, env={"DIAG_REPORT": "r.json"})
                # A test's status, a refused mode or the usage (255): never a signal or a set-up failure.
                self.assertGreaterEqual(run.returncode, 0, run.stderr[-500:])
                self.assertNotEqual(70, run.returncode, run.stderr[-500:])
                self.assertEqual(run.returncode, report_of(self, self.path("r.json"))["exit_status"])
                self.assertNotIn(b"\x1b", run.stdout + run.stderr)
                os.unlink(self.path("r.json"))


    def test_odd_sndcheck_arguments(self):
        self.put("test.ini", ini())
        os.mkdir(self.path("d.ini"))
        cases = [
            # (arguments, status, what the screen says first; None: the run's own report)
            (["test.ini", "more", "arguments"], 0, None),
            ([""], 1, f"Can not open '{self.work}/'."),
            (["d.ini"], 1, f"Can not open '{self.work}/d.ini'."),
            (["t\x1b[2J.ini"], 1, f"Can not open '{self.work}/t\\x1B[2J.ini'."),
            (["t\udcff.ini"], 1, f"Can not open '{self.work}/t\udcff.ini'."),
            (["-h"], 1, f"Can not open '{self.work}/-h'."),
            (["a" * 300], 1, f"Can not open '{self.work}/{'a' * 300}'."),
            (["d" * 5000], 1, "Can not open '" + "d" * 5000 + "'."),
        ]
        for args, status, said in cases:
            with self.subTest(args=[a[:20] for a in args]):
                run = self.run_program("sndcheck", args, env={"DIAG_REPORT": "r.json"})
                self.assertEqual(status, run.returncode, run.stderr[-500:])
                self.assertEqual(status, report_of(self, self.path("r.json"))["exit_status"])
                out = run.stdout.decode(errors="surrogateescape")
                if said is None:
                    self.assertIn("ALL TESTS PASSED", out)
                else:
                    self.assertTrue(out.startswith(said + "\n"), out[:300])
                self.assertNotIn(b"\x1b", run.stdout + run.stderr)
                os.unlink(self.path("r.json"))


class IniFiles(Hostile):
    """Initialisation files no user should write: a clear refusal or the
    tests they name, their values echoed escaped."""

    def test_odd_ini_files(self):
        with open(EXAMPLE_INI) as f:
            example = f.read()
        cases = [
            # (what, file text or None for a special file, status (None: any OR of test codes), text sndcheck
            # must not print)
            ("a NUL byte in a key", "[General]\nLOG_\0RESULTS=1\n[Digital Functionality Test]\nRUN=1\n", 0, None),
            ("control bytes in OUTPUT", example.replace("OUTPUT=LINE_OUT", "OUTPUT=LINE_\x1b[2J"), None,
             b"\x1b"),
            ("control bytes in INPUT", example.replace("INPUT=LINE_IN", "INPUT=\x1b]0;x\x07"), None,
             b"\x1b"),
            ("bytes in another encoding", example.replace("OUTPUT=LINE_OUT", "OUTPUT=LINE_\udce9"), None,
             None),
            ("100000 sections", "[General]\n" + "[Digital Functionality Test]\nRUN=0\n" * 100000, None, None),
            ("a line of a megabyte", "[General]\nRESULTS_FILE=" + "x" * 1000000 + "\n", None, None),
            ("a pipe", None, 1, None),
            ("a link to nothing", "link", 1, None),
        ]
        for what, text, status, unprinted in cases:
            with self.subTest(what):
                if os.path.lexists(self.path("test.ini")):
                    os.unlink(self.path("test.ini"))
                if text is None:
                    os.mkfifo(self.path("test.ini"))
                elif text == "link":
                    os.symlink("absent.ini", self.path("test.ini"))
                else:
                    self.put("test.ini", text)
                run = self.run_program("sndcheck", ["test.ini"], env={"DIAG_REPORT": "r.json"}, timeout=120)
                if status is None:
                    self.assertTrue(0 <= run.returncode < 256 and run.returncode != 70, run.stderr[-800:])
                else:
                    self.assertEqual(status, run.returncode, (run.stdout + run.stderr)[-800:])
                if unprinted:
                    self.assertNotIn(unprinted, run.stdout + run.stderr)
                self.assertEqual(run.returncode, report_of(self, self.path("r.json"))["exit_status"])


class StreamsAndSignals(Hostile):
    """Standard streams closed, full or gone: the run ends with its verdict,
    and no file it opens takes a stream's place. A run ended by a signal at
    any moment leaves no report, no temporary file and an earlier report as
    it was; the status says the signal."""

    def test_odd_standard_streams(self):
        def closed(fd):
            return {"pass_fds": (), "preexec_fn": lambda: os.close(fd)}

        def gone_reader():
            reader, writer = os.pipe()
            os.close(reader)
            self.addCleanup(os.close, writer)
            return {"stdout": writer}

        full = open("/dev/full", "w")
        self.addCleanup(full.close)
        cases = [
            ("input closed", lambda: closed(0)),
            ("output closed", lambda: closed(1)),
            ("errors closed", lambda: closed(2)),
            ("output on a full device", lambda: {"stdout": full}),
            ("output to a reader that has gone", gone_reader),
        ]
        settings = "LOG_RESULTS=1\nRESULTS_FILE=out.log\nLOG_ERRORS=1\nERROR_FILE=out.log\n"
        self.put("test.ini", ini(settings))
        for what, streams in cases:
            for program, args in (("vidcheck", ["640", "8"]), ("sndcheck", ["test.ini"])):
                with self.subTest(what, program=program):
                    # A file opened at start, that a closed stream's place would go to: the trace (sndcheck's
                    # is small), and the results log.
                    environment = dict(ENV_CLEAN, DIAG_REPORT="r.json")
                    if program == "sndcheck":
                        environment["DIAG_TRACE"] = "t.log"
                    kw = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    kw.update(streams())
                    status = subprocess.run([os.path.join(BIN, program)] + args, cwd=self.work, env=environment,
                                            timeout=300, **kw).returncode
                    self.assertEqual(0, status)
                    self.assertEqual(0, report_of(self, self.path("r.json"))["exit_status"])
                    if program == "sndcheck":
                        with open(self.path("t.log"), "rb") as f:
                            for line in f:
                                # accesses with their time, and notes
                                self.assertTrue(line[:1].isdigit() or line.startswith(b"#"), line)
                        # the results log holds the report once, nothing of the screen besides
                        log = self.read("out.log")
                        self.assertTrue(log.startswith("\nSNDCHECK PCI Audio Diagnostic"), log[:200])
                        self.assertEqual(1, log.count("ALL TESTS PASSED"))
                    for name in ("r.json", "t.log", "out.log"):
                        if os.path.exists(self.path(name)):
                            os.unlink(self.path(name))

    def test_signals_mid_run(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT, signal.SIGKILL):
            for delay in (0.05, 0.3):
                with self.subTest(signal=sig.name, delay=delay):
                    self.put("r.json", "earlier")
                    run = subprocess.Popen([os.path.join(BIN, "vidcheck"), "1600", "32"], cwd=self.work,
                                           env=dict(ENV_CLEAN, DIAG_REPORT="r.json", DIAG_SNAPSHOTS="snaps"),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                    time.sleep(delay)
                    run.send_signal(sig)
                    status = run.wait(timeout=120)
                    if status == 0:
                        continue  # the run was over before the signal came: nothing to see
                    self.assertEqual(-sig, status)
                    self.assertEqual("earlier", self.read("r.json"))
                    leftovers = [n for n in os.listdir(self.work) if n.startswith(".")]
                    if os.path.isdir(self.path("snaps")):
                        leftovers += [n for n in os.listdir(self.path("snaps")) if n.startswith(".")]
                    self.assertEqual([], leftovers)
                    shutil.rmtree(self.path("snaps"), ignore_errors=True)


def _strace_works():
    strace = shutil.which("strace")
    return bool(strace) and subprocess.run([strace, "-o", "/dev/null", "true"], capture_output=True).returncode == 0


needs_strace = unittest.skipUnless(_strace_works(), "needs strace (and the right to trace) to kill a run mid-call")


class KilledWhilePuttingInPlace(Hostile):
    """A kill that cannot be held (SIGKILL), at the very system call that puts
    the report or the picture index in place: what the README says may stay
    behind (a hidden temporary beside an earlier file, a new report beside an
    old index), and the next run takes the temporary away; a temporary some
    run still holds locked is kept."""

    RENAMES = "rename,renameat,renameat2"

    def killed_run(self, call, when, env):
        run = subprocess.run(["strace", "-o", "/dev/null", "-e", f"inject={call}:signal=SIGKILL:when={when}",
                              os.path.join(BIN, "vidcheck"), "640", "8"], cwd=self.work, env=dict(ENV_CLEAN, **env),
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertIn(run.returncode, (-signal.SIGKILL, 128 + signal.SIGKILL), run.stderr)

    def temporaries(self, folder):
        return sorted(n for n in os.listdir(folder) if n.startswith(".diag-"))

    @needs_strace
    def test_a_kill_at_the_move_and_the_next_run(self):
        env = {"DIAG_REPORT": "r.json", "DIAG_SNAPSHOTS": "snaps"}
        first = self.run_program("vidcheck", ["640", "8"], env=env)
        self.assertEqual(0, first.returncode, first.stderr)
        cases = [
            # (what, the call killed, which of them, an earlier report there, the folders that keep a temporary,
            # whether the report and the index are the killed run's)
            ("before the report replaces an earlier one", self.RENAMES, 1, True, ["."], (False, False)),
            ("between the report and the index", self.RENAMES, 2, True, ["snaps"], (True, False)),
            # a first report takes its name at once, without a temporary one: the first move is the index's
            ("a first report, then before the index", self.RENAMES, 1, False, ["snaps"], (True, False)),
        ]
        for what, call, when, earlier, kept, replaced in cases:
            with self.subTest(what):
                self.put("r.json", "earlier\n")
                self.put("snaps/index.html", "earlier\n")
                if not earlier:
                    os.unlink(self.path("r.json"))
                self.killed_run(call, when, env)
                for folder in (".", "snaps"):
                    self.assertEqual(1 if folder in kept else 0, len(self.temporaries(self.path(folder))), folder)
                if earlier:
                    self.assertEqual(not replaced[0], self.read("r.json") == "earlier\n")
                else:
                    self.assertEqual(replaced[0], os.path.exists(self.path("r.json")))
                self.assertEqual(not replaced[1], self.read("snaps/index.html") == "earlier\n")
                # The next run takes the leftover away.
                run = self.run_program("vidcheck", ["640", "8"], env=env)
                self.assertEqual(0, run.returncode, run.stderr)
                self.assertEqual([], self.temporaries(self.work) + self.temporaries(self.path("snaps")))
                self.assertEqual(0, report_of(self, self.path("r.json"))["exit_status"])

    def test_only_leftovers_of_the_users_own_killed_runs_are_taken(self):
        os.mkdir(self.path("snaps"))
        for folder in (".", "snaps"):
            for name in (".diag-k1lled", ".diag-held00", ".diag-k1lle", ".diag-K1LLED", ".r.json.k1lled"):
                self.put(os.path.join(folder, name), "{}\n")
        os.symlink("r.json", self.path(".diag-link00"))
        held = [open(self.path(folder, ".diag-held00")) for folder in (".", "snaps")]
        for f in held:
            self.addCleanup(f.close)
            fcntl.flock(f, fcntl.LOCK_EX)
        # Only a run that writes a report there looks.
        plain = self.run_program("vidcheck", ["640", "8"], env={"DIAG_SNAPSHOTS": "snaps"})
        self.assertEqual(0, plain.returncode, plain.stderr)
        self.assertIn(".diag-k1lled", os.listdir(self.path("snaps")))
        run = self.run_program("vidcheck", ["640", "8"], env={"DIAG_REPORT": "r.json", "DIAG_SNAPSHOTS": "snaps"})
        self.assertEqual(0, run.returncode, run.stderr)
        for folder in (".", "snaps"):
            self.assertEqual([".diag-K1LLED", ".diag-held00", ".diag-k1lle"] + ([".diag-link00"] if folder == "." else []),
                             self.temporaries(self.path(folder)), folder)
            self.assertTrue(os.path.exists(self.path(folder, ".r.json.k1lled")))

    @needs_root
    def test_a_leftover_of_another_user_is_kept(self):
        self.put(".diag-theirs", "{}\n")
        os.chown(self.path(".diag-theirs"), NOBODY, NOBODY)
        run = self.run_program("vidcheck", ["640", "8"], env={"DIAG_REPORT": "r.json"})
        self.assertEqual(0, run.returncode, run.stderr)
        self.assertTrue(os.path.exists(self.path(".diag-theirs")))


class FakeKernelTrees(Hostile):
    """The Linux platform over kernel trees that are not what a kernel
    gives: one line and status 70, or no board found; never a crash."""

    def function(self, name, config=b"", resource="", rom=None):
        d = self.path("tree", "sys/bus/pci/devices", name)
        os.makedirs(d)
        with open(os.path.join(d, "config"), "wb") as f:
            f.write(config)
        with open(os.path.join(d, "resource"), "w") as f:
            f.write(resource)
        if rom is not None:
            with open(os.path.join(d, "rom"), "wb") as f:
                f.write(rom)
        return d

    def test_odd_trees(self):
        orb = bytes([0x7A, 0x1E, 0x41, 0x0C]) + bytes(252)
        cases = [
            # (what, how the tree is made)
            ("no devices folder", lambda: os.makedirs(self.path("tree"))),
            ("a file as the devices folder", lambda: (os.makedirs(self.path("tree", "sys/bus/pci")),
                                                      self.put("tree/sys/bus/pci/devices", ""))),
            ("a function with nothing", lambda: self.function("0000:01:00.0")),
            ("a name of another shape", lambda: self.function("0000:01:00.0\x1b", orb)),
            ("a board's config cut short", lambda: self.function("0000:01:00.0", orb[:6])),
            ("resource lines of garbage", lambda: self.function("0000:01:00.0", orb, "zz\n\0\0\n0x 0x 0x\n" * 3)),
            ("a BAR ending before it starts", lambda: self.function(
                "0000:01:00.0", orb, "0x00000000d0000000 0x0000000000000001 0x0000000000040200\n" * 6)),
            ("a ROM of 16 EB", lambda: self.function(
                "0000:01:00.0", orb, "0x0 0x0 0x0\n" * 6 + "0x0000000000000000 0xfffffffffffffffe 0x0000000000046200\n",
                rom=b"\x55\xaa")),
            ("a config that is a directory", lambda: os.makedirs(
                os.path.join(self.function("0000:02:00.0"), "config_dir"))),
        ]
        for what, make in cases:
            for program, args in (("vidcheck", ["640", "8"]), ("sndcheck", ["absent.ini"])):
                with self.subTest(what, program=program):
                    shutil.rmtree(self.path("tree"), ignore_errors=True)
                    make()
                    run = self.run_program(program, args, env={"DIAG_PLATFORM": "linux",
                                                               "DIAG_LINUX_ROOT": self.path("tree")}, timeout=60)
                    self.assertGreaterEqual(run.returncode, 0, run.stderr)
                    self.assertLess(run.returncode, 128, run.stderr)
                    if run.returncode == 70:
                        self.assertEqual(1, len([l for l in run.stderr.splitlines() if b"linux:" not in l]),
                                         run.stderr)
                    self.assertNotIn(b"\x1b", run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
