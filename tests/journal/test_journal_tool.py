"""Tests of scripts/x2f_journal.py on a folder of journal files made here with the schema of
each format (the first kept an exception's message alone, the second its type and traceback
too): the summary, the job log, the CSV and the JSON show each error's type beside its message.
Usage: python test_journal_tool.py <path of x2f_journal.py>"""

import csv
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import unittest

TOOL = None

SCHEMA_1 = ("CREATE TABLE evaluations(key BLOB NOT NULL, owner INTEGER NOT NULL,"
            " col INTEGER NOT NULL, stage INTEGER NOT NULL, rank INTEGER NOT NULL,"
            " attempt INTEGER NOT NULL, t_start REAL NOT NULL, t_end REAL NOT NULL,"
            " outcome TEXT NOT NULL, message TEXT NOT NULL, f BLOB, checksum INTEGER NOT NULL)")
SCHEMA_2 = SCHEMA_1.replace(" f BLOB,", " f BLOB, type TEXT NOT NULL, traceback TEXT NOT NULL,")
TRACE = 'Traceback (most recent call last):\n  File "m.py", line 3, in fn\nValueError: bad 2\n'


def make_journal(path, format_, job, rows):
    """A journal file of the given format; rows are (col, start, outcome, type, message,
    traceback), for vectors whose key is their column."""
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL)")
    db.executemany("INSERT INTO meta VALUES(?, ?)", [("format", str(format_)), ("job", job)])
    db.execute(SCHEMA_1 if format_ == 1 else SCHEMA_2)
    for col, start, outcome, type_, message, trace in rows:
        values = {"key": bytes([col] * 16), "owner": 0, "col": col, "stage": 1, "rank": 1,
                  "attempt": 1, "t_start": start, "t_end": start + 0.5, "outcome": outcome,
                  "message": message, "f": None, "checksum": 0}
        if format_ == 2:
            values.update(type=type_, traceback=trace)
        names = ", ".join(values)
        db.execute(f"INSERT INTO evaluations({names}) VALUES({', '.join('?' * len(values))})",
                   list(values.values()))
    db.commit()
    db.close()


class JournalTool(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        make_journal(os.path.join(self.dir, "x2f-old-0.sqlite"), 1, "old", [
            (1, 10.0, "threw", None, "was thrown before types", None),
            (4, 10.5, "succeeded", None, "", None),
        ])
        make_journal(os.path.join(self.dir, "x2f-new-0.sqlite"), 2, "new", [
            (2, 20.0, "threw", "ValueError", "bad 2", TRACE),
            (3, 21.0, "threw", "mymodule.Fault", "", ""),
            (5, 22.0, "threw", "ValueError", "bad 5", ""),
            (5, 23.0, "succeeded", "", "", ""),
            (6, 24.0, "failed", "", "", ""),
        ])

    def tearDown(self):
        self.tmp.cleanup()

    def tool(self, *args):
        p = subprocess.run([sys.executable, TOOL, self.dir, *args], capture_output=True,
                           text=True, check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        return p.stdout

    def test_the_log_shows_each_type_beside_its_message(self):
        lines = self.tool("--log").splitlines()
        self.assertEqual(len(lines), 7)
        ends = [re.search(r" \d+\.\d{6}s(?: (.*))?$", line).group(1) or "" for line in lines]
        self.assertEqual(ends, ["was thrown before types", "", "ValueError: bad 2",
                                "mymodule.Fault", "ValueError: bad 5", "", ""])

    def test_the_summary_counts_what_failed_vectors_threw_last(self):
        out = self.tool()
        self.assertIn("vectors 6: done 2, failed 4", out)
        failed = [line for line in out.splitlines() if line.startswith("failed ")]
        self.assertEqual(failed, ["failed 1: ValueError: bad 2", "failed 1: mymodule.Fault",
                                  "failed 1: returned false", "failed 1: was thrown before types"])

    def test_the_exports_hold_type_and_traceback(self):
        csv_path = os.path.join(self.dir, "out.csv")
        json_path = os.path.join(self.dir, "out.json")
        self.tool("--csv", csv_path, "--json", json_path)
        with open(csv_path, newline="") as f:
            rows = list(csv.DictReader(f))
        by_col = {(r["col"], r["outcome"]): r for r in rows}
        self.assertEqual(by_col[("2", "threw")]["type"], "ValueError")
        self.assertEqual(by_col[("2", "threw")]["traceback"], TRACE)
        self.assertEqual(by_col[("1", "threw")]["type"], "")
        self.assertEqual(by_col[("1", "threw")]["message"], "was thrown before types")
        with open(json_path) as f:
            data = json.load(f)
        evals = {(e["col"], e["outcome"]): e for e in data["evaluations"]}
        self.assertEqual(evals[(3, "threw")]["type"], "mymodule.Fault")
        self.assertEqual(evals[(2, "threw")]["traceback"], TRACE)
        self.assertEqual(data["summary"]["failed_by_error"]["ValueError: bad 2"], 1)
        self.assertNotIn("ValueError: bad 5", data["summary"]["failed_by_error"])


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
