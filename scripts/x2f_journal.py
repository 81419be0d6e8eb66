#!/usr/bin/env python3
"""Summarises a journal folder of x2f evaluations (RunOptions::journal).

  x2f_journal FOLDER                 vectors done / failed / never tried, attempts, busy time
                                     per process, the slowest evaluations
  x2f_journal FOLDER --log           one line per evaluation, in the order of their start
  x2f_journal FOLDER --csv FILE      every evaluation as CSV (the key in hex, no result rows)
  x2f_journal FOLDER --json FILE     the summary and every evaluation as JSON

Opens the files read-only and immutable: run it once the jobs that wrote them are gone (a
resumed run first folds a killed writer's -wal file into its database). With --expect N, the
number of vectors of the job, it exits 0 only when all N have a successful record.

An evaluation that threw shows its exception's type beside its message ("ValueError: bad x");
files of the journal's first format kept the message alone, and their type reads as empty.
"""
import argparse
import csv
import json
import pathlib
import sqlite3
import sys

COLUMNS = ("key", "owner", "col", "stage", "rank", "attempt", "t_start", "t_end", "outcome",
           "type", "message", "traceback")
# Columns that files of the first format do not have, read as empty there.
TYPED = ("type", "traceback")


def selected(db):
    """The SELECT list of COLUMNS for the evaluations table of db, whatever its format."""
    have = {row[1] for row in db.execute("PRAGMA table_info(evaluations)")}
    return ", ".join(c if c in have or c not in TYPED else f"'' AS {c}" for c in COLUMNS)


def records(folder):
    """Every evaluation of every journal file of the folder, as dicts, with its file's job."""
    out = []
    for path in sorted(pathlib.Path(folder).glob("x2f-*.sqlite")):
        if path.stat().st_size == 0:
            continue
        try:
            db = sqlite3.connect(f"file:{path}?immutable=1", uri=True)
            job = dict(db.execute("SELECT name, value FROM meta")).get("job", "")
            for row in db.execute(f"SELECT {selected(db)} FROM evaluations"):
                r = dict(zip(COLUMNS, row))
                r["key"] = r["key"].hex()
                r["job"] = job
                out.append(r)
            db.close()
        except sqlite3.DatabaseError as e:
            print(f"x2f_journal: {path}: {e}: the rest of the file skipped", file=sys.stderr)
    out.sort(key=lambda r: r["t_start"])
    return out


def summary(rows, expect):
    by_key = {}
    for r in rows:
        by_key.setdefault(r["key"], []).append(r)
    done = sum(1 for rs in by_key.values() if any(r["outcome"] == "succeeded" for r in rs))
    busy = {}
    for r in rows:
        key = f"{r['job']}:{r['rank']}"
        busy[key] = busy.get(key, 0.0) + r["t_end"] - r["t_start"]
    slowest = sorted(rows, key=lambda r: r["t_end"] - r["t_start"], reverse=True)[:5]
    errors = {}
    for rs in by_key.values():
        if any(r["outcome"] == "succeeded" for r in rs):
            continue
        last = max(rs, key=lambda r: r["t_end"])
        what = error_of(last) if last["outcome"] == "threw" else "returned false"
        errors[what] = errors.get(what, 0) + 1
    return {
        "evaluations": len(rows),
        "vectors": len(by_key),
        "done": done,
        "failed": len(by_key) - done,
        "never_tried": max(expect - len(by_key), 0) if expect is not None else None,
        "attempts_max": max((len(rs) for rs in by_key.values()), default=0),
        "jobs": len({r["job"] for r in rows}),
        "busy_seconds": busy,
        "slowest": [dict(r, seconds=r["t_end"] - r["t_start"]) for r in slowest],
        "failed_by_error": errors,
    }


def error_of(r):
    """What an evaluation that threw said: its type beside its message, either when alone."""
    if r["type"] and r["message"]:
        return f"{r['type']}: {r['message']}"
    return r["type"] or r["message"]


def log_line(r):
    seconds = r["t_end"] - r["t_start"]
    line = (f"{r['t_start']:.3f} job {r['job']} rank {r['rank']} stage {r['stage']} "
            f"owner {r['owner']} column {r['col']} attempt {r['attempt']} "
            f"{r['outcome']} {seconds:.6f}s")
    what = error_of(r)
    return line + (f" {what}" if what else "")


def print_summary(s):
    print(f"vectors {s['vectors']}: done {s['done']}, failed {s['failed']}"
          + (f", never tried {s['never_tried']}" if s["never_tried"] is not None else ""))
    print(f"evaluations {s['evaluations']} in {s['jobs']} job(s), at most {s['attempts_max']}"
          " per vector")
    for what, n in sorted(s["failed_by_error"].items(), key=lambda e: (-e[1], e[0])):
        print(f"failed {n}: {what}")
    for who, seconds in sorted(s["busy_seconds"].items()):
        print(f"busy {who}: {seconds:.3f} s")
    for r in s["slowest"]:
        print(f"slow: {log_line(r)}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("folder")
    p.add_argument("--log", action="store_true", help="one line per evaluation")
    p.add_argument("--csv", metavar="FILE", help="write every evaluation as CSV")
    p.add_argument("--json", metavar="FILE", help="write the summary and evaluations as JSON")
    p.add_argument("--expect", type=int, metavar="N", help="vectors of the job")
    a = p.parse_args()
    rows = records(a.folder)
    s = summary(rows, a.expect)
    if a.log:
        for r in rows:
            print(log_line(r))
    else:
        print_summary(s)
    if a.csv:
        with open(a.csv, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=("job",) + COLUMNS)
            w.writeheader()
            w.writerows(rows)
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"summary": s, "evaluations": rows}, f, indent=1)
    if a.expect is not None and s["done"] < a.expect:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
