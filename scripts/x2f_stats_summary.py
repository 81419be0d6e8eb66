#!/usr/bin/env python3
"""Summarise the statistics files x2fstats_<rank>.out of one job.

Each line of a file is one stage of one call: 35 exponent fields of 16 characters (the stage
number, statistics slots 1..33, the call number), ending in CR LF. For every call and stage the
summary shows, per process, the vectors it evaluated, kept and received, the vectors still to do
afterwards, and the stage's CPU and wall time, with the load imbalance (max / mean) of the stage.
With --plot FILE it also draws the per-process stage times as a PNG (needs matplotlib).
"""

import argparse
import math
import os
import re
import sys

FIELD_WIDTH = 16
NFIELDS = 35
# Slots of the statistics array, as found in the record (field = slot + 1).
SLOT_CPU = 1
SLOT_WALL = 21
SLOT_KEPT = 31
SLOT_RECEIVED = 32
SLOT_LEFT = 33

FIELD_RE = re.compile(r"^ *(-?)0\.(\d{6})(?:E([+-]\d{2})|([+-]\d{3}))$")
NAME_RE = re.compile(r"_(\d+)\.[^.]*$")

COLUMNS_EXPLAINED = """\
Columns, per process (rank = world rank, from the file name):
  to do      vectors the process evaluated in the stage: kept + received
  kept       own vectors evaluated where they were (slot 31)
  received   other processes' vectors evaluated here (slot 32)
  left       own vectors still to do after the stage, failed or not placed (slot 33)
  cpu s      processor time of the stage (slot 1)
  wall s     wall time of the stage (slot 21)
The vectors a process held at the start of a stage are not in the file; over the job, the
to-do total is the number of vectors evaluated in the stage.
Imbalance is max / mean over the processes of the stage."""


class FormatError(Exception):
    """A file that is not a statistics file; the message names the file and line."""


def parse_field(text):
    """The value of one exponent field, or None when the field is not one."""
    m = FIELD_RE.match(text)
    if not m:
        return None
    sign, digits, exp2, exp3 = m.groups()
    exponent = int(exp2 if exp2 is not None else exp3)
    return float("%s0.%se%d" % (sign, digits, exponent))


def whole_number(value):
    """value as an int when it is a whole number >= 0 (counts are exact below 10**6)."""
    if not math.isfinite(value) or value < 0 or value != int(value):
        return None
    return int(value)


def parse_line(text, where):
    if len(text) != NFIELDS * FIELD_WIDTH:
        raise FormatError("%s: %d characters, a record has %d (%d fields of %d)"
                          % (where, len(text), NFIELDS * FIELD_WIDTH, NFIELDS, FIELD_WIDTH))
    values = []
    for k in range(NFIELDS):
        field = text[k * FIELD_WIDTH:(k + 1) * FIELD_WIDTH]
        value = parse_field(field)
        if value is None:
            raise FormatError("%s: field %d %r is not an exponent field" % (where, k + 1, field))
        values.append(value)
    stage, call = whole_number(values[0]), whole_number(values[-1])
    if not stage or not call:
        raise FormatError("%s: stage %r and call %r must be whole numbers from 1"
                          % (where, values[0], values[-1]))
    slots = [None] + values[1:34]  # slots[k] = stats(k)
    for slot in (SLOT_KEPT, SLOT_RECEIVED, SLOT_LEFT):
        if whole_number(slots[slot]) is None:
            raise FormatError("%s: slot %d holds %r, not a count of vectors"
                              % (where, slot, slots[slot]))
    return call, stage, slots


def rank_of(path):
    m = NAME_RE.search(os.path.basename(path))
    if not m:
        raise FormatError("%s: cannot tell the world rank from the name (x2fstats_<rank>.out)"
                          % path)
    return int(m.group(1))


def read_file(path):
    """{(call, stage): slots} of one process's file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise FormatError("%s: %s" % (path, e.strerror or e))
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    records = {}
    for number, raw in enumerate(lines, start=1):
        where = "%s, line %d" % (path, number)
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        try:
            text = raw.decode("ascii")
        except UnicodeDecodeError:
            raise FormatError("%s: not plain text" % where)
        call, stage, slots = parse_line(text, where)
        if (call, stage) in records:
            raise FormatError("%s: a second record of call %d, stage %d" % (where, call, stage))
        records[(call, stage)] = slots
    return records


def expand(paths):
    files = []
    for p in paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, n) for n in os.listdir(p)
                            if n.startswith("x2fstats_") and n.endswith(".out"))
        else:
            files.append(p)
    return files


def read_job(paths):
    """{rank: {(call, stage): slots}} of the files of one job."""
    job = {}
    for path in expand(paths):
        rank = rank_of(path)
        if rank in job:
            raise FormatError("%s: a second file for world rank %d" % (path, rank))
        job[rank] = read_file(path)
    return job


def imbalance(values):
    mean = sum(values) / len(values)
    return "%.2f" % (max(values) / mean) if mean > 0 else "-"


def stage_rows(job, key):
    """[(rank, to do, kept, received, left, cpu, wall)] of the processes with that record."""
    rows = []
    for rank in sorted(job):
        slots = job[rank].get(key)
        if slots is None:
            continue
        kept, received = int(slots[SLOT_KEPT]), int(slots[SLOT_RECEIVED])
        rows.append((rank, kept + received, kept, received, int(slots[SLOT_LEFT]),
                     slots[SLOT_CPU], slots[SLOT_WALL]))
    return rows


def stage_keys(job):
    return sorted({key for records in job.values() for key in records})


def format_table(job):
    keys = stage_keys(job)
    if not keys:
        return "no statistics records in %d file(s)\n" % len(job)
    ranks = ", ".join(str(r) for r in sorted(job))
    out = ["x2f statistics: %d process(es) (ranks %s), %d stage record(s)"
           % (len(job), ranks, len(keys)), COLUMNS_EXPLAINED, ""]
    header = "%6s %8s %8s %8s %8s %12s %12s" % ("rank", "to do", "kept", "received", "left",
                                                 "cpu s", "wall s")
    for call, stage in keys:
        rows = stage_rows(job, (call, stage))
        out.append("call %d, stage %d" % (call, stage))
        out.append(header)
        for r in rows:
            out.append("%6d %8d %8d %8d %8d %12.6g %12.6g" % r)
        totals = [sum(r[k] for r in rows) for k in range(1, 5)]
        out.append("%6s %8d %8d %8d %8d" % ("all", *totals))
        out.append("imbalance: to do %s, cpu %s, wall %s" % (
            imbalance([r[1] for r in rows]), imbalance([r[5] for r in rows]),
            imbalance([r[6] for r in rows])))
        out.append("")
    return "\n".join(out)


def plot(job, path):
    """Bars of every process's CPU and wall time per stage; False when matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    keys = stage_keys(job)
    ranks = sorted(job)
    width = 0.8 / max(len(ranks), 1)
    fig, axes = plt.subplots(2, 1, figsize=(max(6, 1.2 * len(keys) + 2), 7), sharex=True)
    for ax, slot, label in ((axes[0], SLOT_CPU, "CPU time (s)"),
                            (axes[1], SLOT_WALL, "wall time (s)")):
        for j, rank in enumerate(ranks):
            xs = [i + j * width for i, key in enumerate(keys) if key in job[rank]]
            ys = [job[rank][key][slot] for key in keys if key in job[rank]]
            ax.bar(xs, ys, width, label="rank %d" % rank)
        ax.set_ylabel(label)
    axes[1].set_xticks([i + 0.4 - width / 2 for i in range(len(keys))])
    axes[1].set_xticklabels(["call %d\nstage %d" % k for k in keys])
    axes[0].legend(fontsize="small", ncol=min(len(ranks), 6))
    axes[0].set_title("x2f stage times per process")
    fig.tight_layout()
    fig.savefig(path, format="png")
    plt.close(fig)
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Summarise the x2fstats_<rank>.out files of one job.")
    parser.add_argument("files", nargs="+",
                        help="statistics files of one job, or folders holding them")
    parser.add_argument("--plot", metavar="FILE", help="also write a PNG of the stage times")
    args = parser.parse_args(argv)
    try:
        job = read_job(args.files)
    except FormatError as e:
        print("x2f_stats_summary: %s" % e, file=sys.stderr)
        return 2
    if not job:
        print("x2f_stats_summary: no x2fstats_*.out files found", file=sys.stderr)
        return 2
    sys.stdout.write(format_table(job))
    if args.plot:
        if not plot(job, args.plot):
            print("x2f_stats_summary: matplotlib is not available to %s, so no plot was written "
                  "(install python3-matplotlib or use a Python that has it)" % sys.executable,
                  file=sys.stderr)
            return 1
        print("plot written to %s" % args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
