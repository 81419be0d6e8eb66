#!/usr/bin/env python3
"""Summarise the statistics files x2fstats_<rank>.out of one job.

Each line of a file is one stage of one call: 35 exponent fields of 16 characters (the stage
number, statistics slots 1..33, the call number), ending in CR LF. For every call and stage the
summary shows, per process, the vectors it evaluated, kept and received, the vectors still to do
afterwards, and the stage's CPU, busy and wall time, with the load imbalance (max / mean) of the
stage. Files that cannot come from one job are refused. --csv and --json write the same data
for other tools; --plot draws a heat map of the evaluation time per stage and process, and each
process's busy and wall time over the job, as a PNG (needs matplotlib).
"""

import argparse
import csv
import json
import math
import os
import re
import sys

FIELD_WIDTH = 16
NFIELDS = 35
NSLOTS = 33
# Slots of the statistics array, as found in the record (field = slot + 1).
SLOT_CPU = 1
SLOT_SERVE_CPU = 2
SLOT_OWN_CPU = 3
SLOT_DISTRIBUTE_CPU = 4
SLOT_SORT_CPU = 5
SLOT_FAILURES_CPU = 6
SLOT_WAIT_CPU = 9  # summed over the stages of a call
SLOT_WALL = 21
SLOT_KEPT = 31
SLOT_RECEIVED = 32
SLOT_LEFT = 33

# Files of one job write their last records at the end of the same stage; more than this
# beyond the job's own recorded stage time apart, they come from different runs.
TIME_SLACK_S = 60.0

FIELD_RE = re.compile(r"^ *(-?)0\.(\d{6})(?:E([+-]\d{2})|([+-]\d{3}))$")
NAME_RE = re.compile(r"_(\d+)\.[^.]*$")

COLUMNS_EXPLAINED = """\
Columns, per process (rank = world rank, from the file name):
  to do      vectors the process evaluated in the stage: kept + received
  kept       own vectors evaluated where they were (slot 31)
  received   other processes' vectors evaluated here (slot 32)
  left       own vectors still to do after the stage, failed or not placed (slot 33)
  cpu s      processor time of the stage (slot 1)
  busy s     processor time spent evaluating, distributing and sorting: slots 3 + 2 + 4 + 5 + 6
             less the waits for vector blocks (the growth of slot 9); '-' when the record of
             the stage before is missing
  wall s     wall time of the stage (slot 21); it ends with a barrier, so it is alike on every
             process of a strategy 1 to 4 stage, and busy time shows the imbalance
The vectors a process held at the start of a stage are not in the file; over the job, the
to-do total is the number of vectors evaluated in the stage.
Imbalance is max / mean over the processes of the stage."""


class FormatError(Exception):
    """A file that is not a statistics file; the message names the file and line."""


class JobError(Exception):
    """Files that cannot all come from one job."""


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


def rounding_of(value):
    """The largest error of value as written with 6 significant digits."""
    if value == 0:
        return 0.0
    return 0.5 * 10.0 ** (math.floor(math.log10(abs(value))) + 1 - 6)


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
    slots = [None] + values[1:NSLOTS + 1]  # slots[k] = stats(k)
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
        if not os.path.exists(p):
            raise FormatError("%s: No such file or folder" % p)
        if os.path.isdir(p):
            files += sorted(os.path.join(p, n) for n in os.listdir(p)
                            if n.startswith("x2fstats_") and n.endswith(".out"))
        else:
            files.append(p)
    return files


class Job:
    """The files of one job: records[rank] = {(call, stage): slots}, paths[rank], and the
    time of each file's last write, mtime[rank]."""

    def __init__(self):
        self.records, self.paths, self.mtime = {}, {}, {}

    def ranks(self):
        return sorted(self.records)


def read_job(paths):
    job = Job()
    for path in expand(paths):
        rank = rank_of(path)
        if rank in job.records:
            raise FormatError("%s: a second file for world rank %d" % (path, rank))
        job.records[rank] = read_file(path)
        job.paths[rank] = path
        job.mtime[rank] = os.stat(path).st_mtime
    return job


def rank_ranges(numbers):
    """'0-3, 7, 9, 10' for [0, 1, 2, 3, 7, 9, 10]: runs of three or more shortened."""
    out, start = [], 0
    for i in range(len(numbers)):
        if i + 1 < len(numbers) and numbers[i + 1] == numbers[i] + 1:
            continue
        run = numbers[start:i + 1]
        out += ["%d-%d" % (run[0], run[-1])] if len(run) >= 3 else [str(n) for n in run]
        start = i + 1
    return ", ".join(out)


def describe_records(keys):
    if not keys:
        return "no records"
    calls = sorted({c for c, _ in keys})
    return "%d record(s) of call(s) %s" % (len(keys), rank_ranges(calls))


def check_same_records(job):
    """Every process of a job runs the same stages of the same calls."""
    groups = {}
    for rank in job.ranks():
        groups.setdefault(frozenset(job.records[rank]), []).append(rank)
    if len(groups) > 1:
        parts = ["ranks %s: %s" % (rank_ranges(ranks), describe_records(keys))
                 for keys, ranks in sorted(groups.items(), key=lambda g: g[1])]
        raise JobError("they hold different records (%s)" % "; ".join(parts))


def check_vectors_add_up(job):
    """Within a call, what a stage sends is what the stage before left minus what it keeps,
    and every vector sent is received: over all processes the two sums agree (to the
    rounding of 6-digit fields)."""
    keys = sorted(set().union(*(job.records[r] for r in job.ranks())))
    for call, stage in keys:
        if (call, stage - 1) not in keys:
            continue
        received = sent = slack = 0.0
        for rank in job.ranks():
            now, before = job.records[rank][(call, stage)], job.records[rank][(call, stage - 1)]
            received += now[SLOT_RECEIVED]
            sent += before[SLOT_LEFT] - now[SLOT_KEPT]
            slack += sum(rounding_of(v) for v in (now[SLOT_RECEIVED], before[SLOT_LEFT],
                                                  now[SLOT_KEPT]))
        if abs(received - sent) > slack + 0.5:
            raise JobError("in call %d, stage %d the processes received %d vectors but sent %d "
                           "(left after stage %d less kept), so processes of this job are "
                           "missing or others belong to another job"
                           % (call, stage, received, sent, stage - 1))


def check_written_together(job):
    ranks = job.ranks()
    if len(ranks) < 2:
        return
    first = min(ranks, key=lambda r: job.mtime[r])
    last = max(ranks, key=lambda r: job.mtime[r])
    spread = job.mtime[last] - job.mtime[first]
    recorded = max(sum(s[SLOT_WALL] for s in job.records[r].values()) for r in ranks)
    if spread > recorded + TIME_SLACK_S:
        raise JobError("their last records were written %.0f s apart (%s and %s), more than "
                       "the job's %.0f s of recorded stage time and %.0f s"
                       % (spread, job.paths[first], job.paths[last], recorded, TIME_SLACK_S))


def check_one_job(job):
    check_same_records(job)
    check_vectors_add_up(job)
    check_written_together(job)


def imbalance(values):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    mean = sum(values) / len(values)
    return "%.2f" % (max(values) / mean) if mean > 0 else "-"


def busy_and_evaluation(records, key):
    """(busy, evaluation) CPU seconds of one process's stage, or (None, None) when the waits
    of the stage cannot be told (slot 9 sums over the stages of a call)."""
    call, stage = key
    slots = records[key]
    if stage == 1:
        waited = slots[SLOT_WAIT_CPU]
    elif (call, stage - 1) in records:
        waited = slots[SLOT_WAIT_CPU] - records[(call, stage - 1)][SLOT_WAIT_CPU]
    else:
        return None, None
    evaluation = max(slots[SLOT_OWN_CPU] + slots[SLOT_SERVE_CPU] - waited, 0.0)
    busy = evaluation + slots[SLOT_DISTRIBUTE_CPU] + slots[SLOT_SORT_CPU] + slots[
        SLOT_FAILURES_CPU]
    return busy, evaluation


class Row:
    """One process's numbers for one stage."""

    def __init__(self, rank, records, key):
        slots = records[key]
        self.rank = rank
        self.kept, self.received = int(slots[SLOT_KEPT]), int(slots[SLOT_RECEIVED])
        self.todo = self.kept + self.received
        self.left = int(slots[SLOT_LEFT])
        self.cpu, self.wall = slots[SLOT_CPU], slots[SLOT_WALL]
        self.busy, self.evaluation = busy_and_evaluation(records, key)
        self.slots = slots[1:]


def stage_rows(job, key):
    """Rows of the processes that have that record."""
    return [Row(rank, job.records[rank], key) for rank in job.ranks()
            if key in job.records[rank]]


def stage_keys(job):
    return sorted({key for records in job.records.values() for key in records})


def seconds(value):
    return "%12s" % "-" if value is None else "%12.6g" % value


def format_table(job):
    keys = stage_keys(job)
    if not keys:
        return "no statistics records in %d file(s)\n" % len(job.records)
    out = ["x2f statistics: %d process(es) (ranks %s), %d stage record(s)"
           % (len(job.records), rank_ranges(job.ranks()), len(keys)), COLUMNS_EXPLAINED, ""]
    header = "%6s %8s %8s %8s %8s %12s %12s %12s" % (
        "rank", "to do", "kept", "received", "left", "cpu s", "busy s", "wall s")
    for key in keys:
        rows = stage_rows(job, key)
        out += ["call %d, stage %d" % key, header]
        for r in rows:
            out.append("%6d %8d %8d %8d %8d %s %s %s" % (
                r.rank, r.todo, r.kept, r.received, r.left, seconds(r.cpu), seconds(r.busy),
                seconds(r.wall)))
        out.append("%6s %8d %8d %8d %8d" % ("all", sum(r.todo for r in rows),
                                             sum(r.kept for r in rows),
                                             sum(r.received for r in rows),
                                             sum(r.left for r in rows)))
        out.append("imbalance: to do %s, cpu %s, busy %s, wall %s" % (
            imbalance([r.todo for r in rows]), imbalance([r.cpu for r in rows]),
            imbalance([r.busy for r in rows]), imbalance([r.wall for r in rows])))
        out.append("")
    return "\n".join(out)


CSV_NAMED = ["call", "stage", "rank", "to_do", "kept", "received", "left", "cpu_s", "busy_s",
             "evaluation_s", "wall_s"]


def write_csv(job, path):
    """One row per process and stage: the summary's numbers, then slots 1..33 as recorded."""
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(CSV_NAMED + ["slot_%d" % k for k in range(1, NSLOTS + 1)])
        for key in stage_keys(job):
            for r in stage_rows(job, key):
                named = [key[0], key[1], r.rank, r.todo, r.kept, r.received, r.left, r.cpu,
                         "" if r.busy is None else r.busy,
                         "" if r.evaluation is None else r.evaluation, r.wall]
                w.writerow(named + [repr(v) for v in r.slots])


def ratio(text):
    return None if text == "-" else float(text)


def write_json(job, path):
    stages = []
    for key in stage_keys(job):
        rows = stage_rows(job, key)
        stages.append({
            "call": key[0], "stage": key[1],
            "imbalance": {name: ratio(imbalance([getattr(r, attr) for r in rows]))
                          for name, attr in (("to_do", "todo"), ("cpu", "cpu"),
                                             ("busy", "busy"), ("wall", "wall"))},
            "processes": [{"rank": r.rank, "to_do": r.todo, "kept": r.kept,
                           "received": r.received, "left": r.left, "cpu_s": r.cpu,
                           "busy_s": r.busy, "evaluation_s": r.evaluation, "wall_s": r.wall,
                           "slots": r.slots} for r in rows],
        })
    doc = {"processes": len(job.records), "ranks": job.ranks(),
           "files": {str(r): job.paths[r] for r in job.ranks()}, "stages": stages}
    with open(path, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


def evaluation_matrix(job):
    """(keys, ranks, rows): rows[i][j] is the evaluation time of stage record keys[i] on
    process ranks[j], NaN where it is not known."""
    keys, ranks = stage_keys(job), job.ranks()
    nan = float("nan")
    rows = []
    for key in keys:
        row = []
        for rank in ranks:
            records = job.records[rank]
            value = busy_and_evaluation(records, key)[1] if key in records else None
            row.append(nan if value is None else value)
        rows.append(row)
    return keys, ranks, rows


def totals(job):
    """Per process, over all its records: (busy, wall) seconds; unknown busy counts as 0."""
    out = []
    for rank in job.ranks():
        records = job.records[rank]
        busy = sum(busy_and_evaluation(records, key)[0] or 0.0 for key in records)
        out.append((busy, sum(s[SLOT_WALL] for s in records.values())))
    return out


def few_ticks(count, at_most):
    step = max(1, int(math.ceil(count / float(at_most))))
    return list(range(0, count, step))


def plot(job, path):
    """The heat map and the per-process totals; False when matplotlib is missing. The figure
    has one size whatever the counts, with no per-process colour or legend entry."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    keys, ranks, rows = evaluation_matrix(job)
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(10, 8),
                                      gridspec_kw={"height_ratios": [3, 2]})
    image = top.imshow(rows, aspect="auto", interpolation="nearest", cmap="viridis")
    fig.colorbar(image, ax=top, label="evaluation time (s)")
    top.set_title("x2f evaluation time per stage and process (blank: not known)")
    ticks = few_ticks(len(ranks), 32)
    top.set_xticks(ticks)
    top.set_xticklabels([str(ranks[j]) for j in ticks], fontsize="small")
    top.set_xlabel("world rank")
    ticks = few_ticks(len(keys), 24)
    top.set_yticks(ticks)
    top.set_yticklabels(["call %d, stage %d" % keys[i] for i in ticks], fontsize="small")
    per_process = totals(job)
    xs = list(range(len(ranks)))
    bottom.bar(xs, [w for _, w in per_process], 0.8, color="0.8", label="wall time")
    bottom.bar(xs, [b for b, _ in per_process], 0.5, color="C0", label="busy time")
    ticks = few_ticks(len(ranks), 32)
    bottom.set_xticks(ticks)
    bottom.set_xticklabels([str(ranks[j]) for j in ticks], fontsize="small")
    bottom.set_xlim(-0.5, len(ranks) - 0.5)
    bottom.set_xlabel("world rank")
    bottom.set_ylabel("seconds over all records")
    bottom.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(path, format="png")
    plt.close(fig)
    return True


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Summarise the x2fstats_<rank>.out files of one job.")
    parser.add_argument("files", nargs="+",
                        help="statistics files of one job, or folders holding them")
    parser.add_argument("--csv", metavar="FILE", help="also write the numbers as CSV")
    parser.add_argument("--json", metavar="FILE", help="also write the numbers as JSON")
    parser.add_argument("--plot", metavar="FILE",
                        help="also write a PNG: evaluation time per stage and process")
    parser.add_argument("--no-job-check", action="store_true",
                        help="summarise files that do not look like one whole job (a chosen "
                             "subset of processes, or processes that ran different plans)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    try:
        job = read_job(args.files)
        if not job.records:
            raise FormatError("no x2fstats_*.out files found")
        if not args.no_job_check:
            check_one_job(job)
    except FormatError as e:
        print("x2f_stats_summary: %s" % e, file=sys.stderr)
        return 2
    except JobError as e:
        print("x2f_stats_summary: the files are not those of one job: %s. Give the files of one "
              "job, or --no-job-check to summarise them anyway" % e, file=sys.stderr)
        return 2
    sys.stdout.write(format_table(job))
    for option, writer in ((args.csv, write_csv), (args.json, write_json)):
        if option:
            writer(job, option)
            print("written to %s" % option)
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
