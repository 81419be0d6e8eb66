"""Tests of scripts/x2f_stats_summary.py: field parsing, whole files, malformed files, the table
and the plot. Usage: python test_stats_summary.py <path of x2f_stats_summary.py>"""

import importlib.util
import math
import os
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


def record(stage, call, cpu=0.0, wall=0.0, kept=0, received=0, left=0):
    slots = [0.0] * 34
    slots[1], slots[21], slots[31], slots[32], slots[33] = cpu, wall, kept, received, left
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
        self.assertEqual([float(v) for v in rows1[0][5:]], [0.5, 2.0])
        # to do 10/10, cpu max 1.5 over mean 1.0, wall equal
        self.assertIn("imbalance: to do 1.00, cpu 1.50, wall 1.00", stage1)
        self.assertIn("imbalance: to do 1.50, cpu 1.75, wall 1.00", stage2)
        self.assertIn("kept + received", text)

    def test_a_process_without_the_record_is_left_out_of_its_stage(self):
        self.write("x2fstats_0.out", record(1, 2, 1.0, 1.0, 4, 0, 0))
        self.write("x2fstats_1.out", "")
        out = self.run_tool(os.path.join(self.dir, "x2fstats_0.out"),
                            os.path.join(self.dir, "x2fstats_1.out"))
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
        ]
        os.mkdir(os.path.join(self.dir, "sub"))
        for args, message in cases:
            with self.subTest(message):
                out = self.run_tool(*args)
                self.assertEqual(out.returncode, 2)
                self.assertIn(message, out.stderr)
                self.assertNotIn("Traceback", out.stderr)


def has_matplotlib():
    return importlib.util.find_spec("matplotlib") is not None


class Plot(Folder):
    def files(self):
        self.write("x2fstats_0.out", record(1, 1, 0.5, 2.0, 6, 4, 3) + record(2, 1, 0.1, 1.0, 1, 2, 0))
        self.write("x2fstats_1.out", record(1, 1, 1.5, 2.0, 8, 2, 1))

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
