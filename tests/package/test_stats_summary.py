"""Tests of scripts/x2f_stats_summary.py: field parsing, whole files, malformed files, the table
and the plot. Usage: python test_stats_summary.py <path of x2f_stats_summary.py>"""

import csv
import importlib.util
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = None
tool = None


def exponent_field(v):
    """v in the 16-character exponent field of the statistics record, written independently of
    the tool: mantissa 0.dddddd, E and two exponent digits, or sign and three digits."""
    if v == 0:
        return "%16s" % "0.000000E+00"
    mant, e = abs(v), 0
    while mant >= 1.0:
        mant, e = mant / 10.0, e + 1
    while mant < 0.1:
        mant, e = mant * 10.0, e - 1
    digits = int(round(mant * 1e6))
    if digits == 1000000:
        digits, e = 100000, e + 1
    exp = ("E%+03d" % e) if abs(e) <= 99 else ("%+04d" % e)
    return "%16s" % ("%s0.%06d%s" % ("-" if v < 0 else "", digits, exp))


def record(stage, call, cpu=0.0, wall=0.0, kept=0, received=0, left=0, other=None):
    """One record line; `other` sets further slots, {slot: value}."""
    slots = [0.0] * 34
    slots[1], slots[21], slots[31], slots[32], slots[33] = cpu, wall, kept, received, left
    for slot, value in (other or {}).items():
        slots[slot] = value
    return "".join(exponent_field(v) for v in [stage] + slots[1:] + [call]) + "\r\n"


class Folder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text, binary=False):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(text if binary else text.encode("ascii"))
        return path

    def run_tool(self, *args, env=None):
        return subprocess.run([sys.executable, TOOL] + list(args), capture_output=True,
                              text=True, env=env)


class FieldParsing(unittest.TestCase):
    def test_fields(self):
        cases = [
            ("    0.150000E+01", 1.5),
            ("   -0.150000E+01", -1.5),
            ("    0.000000E+00", 0.0),
            ("    0.100000-119", 1.0e-120),
            ("    0.123456+100", 0.123456e100),
            ("    0.999999E-05", 0.999999e-5),
            ("0.100000E+01", 1.0),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertTrue(math.isclose(tool.parse_field(text), want, rel_tol=1e-12),
                                (tool.parse_field(text), want))

    def test_not_fields(self):
        for text in ["    1.500000E+01", "    0.15000E+001", "    0.150000e+01", "    0.150000E+1",
                     "    0.150000 +01", "             NaN", "    0.150000D+01", "x"]:
            with self.subTest(text=text):
                self.assertIsNone(tool.parse_field(text))

    def test_writer_agrees_with_the_record_layout(self):
        # The fixture's writer against the examples of the layout, so the file tests rest on it.
        self.assertEqual(exponent_field(1.5), "    0.150000E+01")
        self.assertEqual(exponent_field(-1.5), "   -0.150000E+01")
        self.assertEqual(exponent_field(1.0e-120), "    0.100000-119")
        self.assertEqual(exponent_field(0.9999996), "    0.100000E+01")


class Files(Folder):
    def job(self):
        self.write("x2fstats_0.out", record(1, 1, 0.5, 2.0, 6, 4, 3) + record(2, 1, 0.1, 1.0, 1, 2, 0))
        self.write("x2fstats_1.out", record(1, 1, 1.5, 2.0, 8, 2, 1) + record(2, 1, 0.7, 1.0, 1, 0, 0))

    def test_records_of_one_file(self):
        path = self.write("x2fstats_3.out", record(1, 4, 0.25, 1.5, 7, 3, 2) + record(2, 4))
        records = tool.read_file(path)
        self.assertEqual(sorted(records), [(4, 1), (4, 2)])
        slots = records[(4, 1)]
        self.assertEqual((slots[1], slots[21], slots[31], slots[32], slots[33]),
                         (0.25, 1.5, 7, 3, 2))
        self.assertEqual(tool.rank_of(path), 3)

    def test_lf_only_and_missing_last_line_end_are_read(self):
        body = record(1, 1, kept=5).replace("\r\n", "\n") + record(2, 1, kept=2).rstrip("\r\n")
        self.assertEqual(sorted(tool.read_file(self.write("x2fstats_0.out", body))),
                         [(1, 1), (1, 2)])

    def test_table_counts_times_and_imbalance(self):
        self.job()
        out = self.run_tool(self.dir)
        self.assertEqual(out.returncode, 0, out.stderr)
        text = out.stdout
        self.assertIn("2 process(es) (ranks 0, 1), 2 stage record(s)", text)
        stage1 = text[text.index("call 1, stage 1"):text.index("call 1, stage 2")]
        stage2 = text[text.index("call 1, stage 2"):]
        rows1 = [line.split() for line in stage1.splitlines()[2:5]]
        self.assertEqual(rows1[0][:5], ["0", "10", "6", "4", "3"])
        self.assertEqual(rows1[1][:5], ["1", "10", "8", "2", "1"])
        self.assertEqual(rows1[2], ["all", "20", "14", "6", "4"])
        # cpu, busy (no phase times in the fixture), wall
        self.assertEqual([float(v) for v in rows1[0][5:]], [0.5, 0.0, 2.0])
        # to do 10/10, cpu max 1.5 over mean 1.0, busy all zero, wall equal
        self.assertIn("imbalance: to do 1.00, cpu 1.50, busy -, wall 1.00", stage1)
        self.assertIn("imbalance: to do 1.50, cpu 1.75, busy -, wall 1.00", stage2)
        self.assertIn("kept + received", text)

    def test_a_process_without_the_record_is_left_out_of_its_stage(self):
        self.write("x2fstats_0.out", record(1, 2, 1.0, 1.0, 4, 0, 0))
        self.write("x2fstats_1.out", "")
        files = [os.path.join(self.dir, "x2fstats_0.out"), os.path.join(self.dir, "x2fstats_1.out")]
        self.assertEqual(self.run_tool(*files).returncode, 2)  # not one job, see JobChecks
        out = self.run_tool("--no-job-check", *files)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("call 2, stage 1", out.stdout)
        self.assertIn("all        4        4        0        0", out.stdout)
        self.assertIn("ranks 0, 1", out.stdout)

    def test_files_without_records(self):
        self.write("x2fstats_0.out", "")
        out = self.run_tool(self.dir)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("no statistics records in 1 file(s)", out.stdout)


class Malformed(Folder):
    def test_rejected_with_file_and_line(self):
        good = record(1, 1, 0.5, 1.0, 2, 1, 0)
        cases = [
            ("short line", good + good[:300] + "\r\n", "line 2: 300 characters"),
            ("bad field", good.replace("    0.100000E+01", "    0.1000x0E+01", 1),
             "line 1: field 1 '    0.1000x0E+01' is not an exponent field"),
            ("stage zero", record(0, 1), "line 1: stage 0.0 and call 1.0 must be whole numbers"),
            ("fractional call", record(1, 1.5), "must be whole numbers from 1"),
            ("fractional count", record(1, 1, kept=2.5), "slot 31 holds 2.5, not a count"),
            ("negative count", record(1, 1, left=-1), "slot 33 holds -1.0, not a count"),
            ("duplicate", good + good, "line 2: a second record of call 1, stage 1"),
            ("blank line", good + "\r\n", "line 2: 0 characters"),
            ("tab inside", good.replace(" ", "\t", 1), "line 1: field 1"),
        ]
        for name, body, message in cases:
            with self.subTest(name):
                path = self.write("x2fstats_5.out", body)
                out = self.run_tool(path)
                self.assertEqual(out.returncode, 2)
                self.assertEqual(out.stdout, "")
                self.assertIn(path, out.stderr)
                self.assertIn(message, out.stderr)
                self.assertNotIn("Traceback", out.stderr)

    def test_binary_and_missing_files_and_names(self):
        binary = self.write("x2fstats_0.out", b"\xff\xfe" + b" " * 558 + b"\r\n", binary=True)
        cases = [
            ([binary], binary + ", line 1: not plain text"),
            ([os.path.join(self.dir, "x2fstats_9.out")], "x2fstats_9.out: No such file"),
            ([self.write("stats.txt", record(1, 1))], "cannot tell the world rank"),
            ([self.write("x2fstats_1.out", ""), self.write("again_1.out", "")],
             "a second file for world rank 1"),
            ([os.path.join(self.dir, "sub")], "no x2fstats_*.out files found"),
            ([os.path.join(self.dir, "no_such_run")], "no_such_run: No such file or folder"),
        ]
        os.mkdir(os.path.join(self.dir, "sub"))
        for args, message in cases:
            with self.subTest(message):
                out = self.run_tool(*args)
                self.assertEqual(out.returncode, 2)
                self.assertIn(message, out.stderr)
                self.assertNotIn("Traceback", out.stderr)


class JobChecks(Folder):
    """Files that cannot come from one job are refused, each for its own reason."""

    def two_stages(self, rank, left1, kept2, received2):
        self.write("x2fstats_%d.out" % rank,
                   record(1, 1, 1.0, 2.0, 10 - left1, 0, left1) +
                   record(2, 1, 1.0, 1.0, kept2, received2, 0))

    def consistent_job(self):
        # Stage 2: rank 0 sends 2 of its 3 left, rank 1 keeps its 1 and receives those 2.
        self.two_stages(0, 3, 1, 0)
        self.two_stages(1, 1, 1, 2)

    def test_one_job_is_accepted(self):
        self.consistent_job()
        out = self.run_tool(self.dir)
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_counts_beyond_six_digits_are_accepted(self):
        # The fields round 1234567 to 1234570 and 1000003 to 1000000: the sums then differ by
        # 6, within the rounding of the fields.
        self.write("x2fstats_0.out", record(1, 1, left=1234567) +
                   record(2, 1, kept=1000003, received=0))
        self.write("x2fstats_1.out", record(1, 1, left=7654321) +
                   record(2, 1, kept=7654321, received=234564))
        out = self.run_tool(self.dir)
        self.assertEqual(out.returncode, 0, out.stderr)

    def test_refused(self):
        def different_calls():
            self.write("x2fstats_0.out", record(1, 1) + record(1, 2))
            self.write("x2fstats_1.out", record(1, 1) + record(1, 2))
            self.write("x2fstats_2.out", record(1, 1) + record(1, 2) + record(1, 3))

        def four_of_two_jobs():
            self.consistent_job()  # ranks 0 and 1 of a two-process job
            self.two_stages(2, 5, 5, 0)  # ranks 2 and 3 of an earlier four-process job,
            self.two_stages(3, 5, 3, 0)  # whose rank 3 sent 2 vectors to ranks 0 and 1

        def written_apart():
            self.consistent_job()
            path = os.path.join(self.dir, "x2fstats_1.out")
            before = os.stat(path).st_mtime - 7200
            os.utime(path, (before, before))

        cases = [
            (different_calls, "they hold different records (ranks 0, 1: 2 record(s) of call(s) "
                              "1, 2; ranks 2: 3 record(s) of call(s) 1-3)"),
            (four_of_two_jobs, "in call 1, stage 2 the processes received 2 vectors but sent 4"),
            (written_apart, "their last records were written 7200 s apart"),
        ]
        for make, message in cases:
            with self.subTest(make.__name__):
                for name in os.listdir(self.dir):
                    os.remove(os.path.join(self.dir, name))
                make()
                out = self.run_tool(self.dir)
                self.assertEqual(out.returncode, 2, out.stdout)
                self.assertEqual(out.stdout, "")
                self.assertIn("the files are not those of one job: " + message, out.stderr)
                self.assertIn("--no-job-check", out.stderr)
                forced = self.run_tool("--no-job-check", self.dir)
                self.assertEqual(forced.returncode, 0, forced.stderr)
                self.assertIn("call 1, stage 1", forced.stdout)


# Phase slots of one process's two stages: own share, serving, waits (summed over the call),
# distribution, sorts.
PHASES = [{3: 0.2, 2: 0.5, 9: 0.1, 4: 0.01, 5: 0.02, 6: 0.03},
          {3: 0.1, 2: 0.3, 9: 0.25, 4: 0.0, 5: 0.0, 6: 0.0}]


class Outputs(Folder):
    def job(self):
        for rank in (0, 1):
            self.write("x2fstats_%d.out" % rank,
                       record(1, 1, 1.0, 2.0, 6, 4 * rank, 3, PHASES[0]) +
                       record(2, 1, 0.5, 1.0, 3 - 2 * rank, 2 * rank, 0, PHASES[1]))

    def test_busy_time_leaves_out_the_waits(self):
        self.job()
        out = self.run_tool(self.dir)
        self.assertEqual(out.returncode, 0, out.stderr)
        rows = [line.split() for line in out.stdout.splitlines() if line.startswith("     0 ")]
        # stage 1: 0.2 + 0.5 - 0.1 + 0.01 + 0.02 + 0.03; stage 2 waited 0.25 - 0.1
        self.assertEqual([float(r[6]) for r in rows], [0.66, 0.25])

    def test_csv_and_json(self):
        self.job()
        csv_path, json_path = (os.path.join(self.dir, n) for n in ("s.csv", "s.json"))
        out = self.run_tool(self.dir, "--csv", csv_path, "--json", json_path)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(csv_path) as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([(r["call"], r["stage"], r["rank"]) for r in rows],
                         [("1", "1", "0"), ("1", "1", "1"), ("1", "2", "0"), ("1", "2", "1")])
        first = rows[0]
        self.assertEqual((first["to_do"], first["kept"], first["received"], first["left"]),
                         ("6", "6", "0", "3"))
        self.assertAlmostEqual(float(first["busy_s"]), 0.66)
        self.assertAlmostEqual(float(first["evaluation_s"]), 0.6)
        self.assertEqual(float(first["slot_9"]), 0.1)
        self.assertEqual(len(first), 11 + 33)
        with open(json_path) as f:
            doc = json.load(f)
        self.assertEqual((doc["processes"], doc["ranks"]), (2, [0, 1]))
        stage2 = doc["stages"][1]
        self.assertEqual((stage2["call"], stage2["stage"]), (1, 2))
        self.assertEqual(stage2["imbalance"]["to_do"], 1.0)
        proc1 = stage2["processes"][1]
        self.assertEqual((proc1["rank"], proc1["kept"], proc1["received"]), (1, 1, 2))
        self.assertAlmostEqual(proc1["evaluation_s"], 0.25)
        self.assertEqual(len(proc1["slots"]), 33)

    def test_busy_unknown_without_the_stage_before(self):
        for rank in (0, 1):
            self.write("x2fstats_%d.out" % rank, record(2, 1, 0.5, 1.0, 3, 0, 0, PHASES[1]))
        csv_path, json_path = (os.path.join(self.dir, n) for n in ("s.csv", "s.json"))
        out = self.run_tool(self.dir, "--csv", csv_path, "--json", json_path)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("imbalance: to do 1.00, cpu 1.00, busy -, wall 1.00", out.stdout)
        with open(csv_path) as f:
            self.assertEqual(next(csv.DictReader(f))["busy_s"], "")
        with open(json_path) as f:
            self.assertIsNone(json.load(f)["stages"][0]["processes"][0]["busy_s"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", head
    return struct.unpack(">II", head[16:24])


class LargeJob(Folder):
    """64 processes, 3 calls of 2 stages; rank r spends 0.01 * (1 + r % 7) s on its own share."""

    NPROC = 64

    def job(self, nproc):
        for rank in range(nproc):
            own = 0.01 * (1 + rank % 7)
            body = ""
            for call in (1, 2, 3):
                body += record(1, call, own, 1.0, 10, 0, 2, {3: own})
                body += record(2, call, own, 1.0, 2, 0, 0, {3: own})
            self.write("x2fstats_%d.out" % rank, body)

    def test_table_and_matrix(self):
        self.job(self.NPROC)
        out = self.run_tool(self.dir)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("64 process(es) (ranks 0-63), 6 stage record(s)", out.stdout)
        stage = out.stdout[out.stdout.index("call 3, stage 2"):]
        self.assertEqual(len([l for l in stage.splitlines() if re.match(r" +\d+ ", l)]), 64)
        self.assertIn("all      128      128        0        0", stage)
        keys, ranks, rows = tool.evaluation_matrix(tool.read_job([self.dir]))
        self.assertEqual(keys, [(c, s) for c in (1, 2, 3) for s in (1, 2)])
        self.assertEqual(ranks, list(range(64)))
        self.assertTrue(all(math.isclose(rows[i][r], 0.01 * (1 + r % 7), rel_tol=1e-5)
                            for i in range(6) for r in range(64)))

    @unittest.skipUnless(importlib.util.find_spec("matplotlib"), "no matplotlib here")
    def test_plot_keeps_its_size(self):
        sizes = []
        for nproc in (2, self.NPROC):
            for name in os.listdir(self.dir):
                os.remove(os.path.join(self.dir, name))
            self.job(nproc)
            png = os.path.join(self.tmp.name, "..", "x2f_plot_%d_%d.png" % (os.getpid(), nproc))
            out = self.run_tool(self.dir, "--plot", png)
            self.assertEqual(out.returncode, 0, out.stderr)
            sizes.append(png_size(png))
            os.remove(png)
        self.assertEqual(sizes[0], sizes[1])


def has_matplotlib():
    return importlib.util.find_spec("matplotlib") is not None


class Plot(Folder):
    def files(self):
        self.write("x2fstats_0.out", record(1, 1, 0.5, 2.0, 6, 4, 3) + record(2, 1, 0.1, 1.0, 1, 2, 0))
        self.write("x2fstats_1.out", record(1, 1, 1.5, 2.0, 8, 2, 1) + record(2, 1, 0.7, 1.0, 1, 0, 0))

    @unittest.skipUnless(has_matplotlib(), "matplotlib is not available to this Python")
    def test_png_written(self):
        self.files()
        png = os.path.join(self.dir, "times.png")
        out = self.run_tool(self.dir, "--plot", png)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("plot written to", out.stdout)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_missing_matplotlib_is_said_plainly(self):
        # A matplotlib that cannot be imported stands in for one that is not installed.
        self.files()
        fake = os.path.join(self.dir, "fake")
        os.makedirs(os.path.join(fake, "matplotlib"))
        with open(os.path.join(fake, "matplotlib", "__init__.py"), "w") as f:
            f.write("raise ImportError('no matplotlib here')\n")
        env = dict(os.environ, PYTHONPATH=fake)
        png = os.path.join(self.dir, "times.png")
        out = self.run_tool(self.dir, "--plot", png, env=env)
        self.assertEqual(out.returncode, 1)
        self.assertIn("call 1, stage 1", out.stdout)
        self.assertIn("matplotlib is not available", out.stderr)
        self.assertIn("no plot was written", out.stderr)
        self.assertFalse(os.path.exists(png))


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    module_spec = importlib.util.spec_from_file_location("x2f_stats_summary", TOOL)
    tool = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(tool)
    unittest.main()
