"""What the benchmarks' record writers and reporters share: records as JSON lines, records
grouped by configuration and their medians, and markdown tables.
"""

import json
import statistics


def record_lines(path):
    """The non-blank lines of a JSON lines file, each still text (for checks that name a line)."""
    with open(path) as f:
        return [line for line in f if line.strip()]


def load(path):
    """The records of a JSON lines file, in file order."""
    return [json.loads(line) for line in record_lines(path)]


def emit(record, out=None):
    """One record as a JSON line on standard output and, if out is open, in out."""
    line = json.dumps(record)
    print(line, flush=True)
    if out:
        out.write(line + "\n")
        out.flush()


def group(rows, key):
    """The records grouped by key(record): {key: [records]}, groups and records in file order."""
    groups = {}
    for r in rows:
        groups.setdefault(key(r), []).append(r)
    return groups


def median_of(rows, field):
    """The median of a field over the records that have it."""
    return statistics.median(r[field] for r in rows if field in r)


def merge_rounds(rows, key, skip):
    """One record per configuration (key): the median of its interleaved rounds, field by field
    for the numeric fields not in skip, so that one round disturbed by the machine's other jobs
    does not move the figure. Each merged record counts its rounds."""
    out = []
    for found in group(rows, key).values():
        m = dict(found[0])
        for k, v in found[0].items():
            if k not in skip and isinstance(v, (int, float)):
                m[k] = median_of(found, k)
        m["rounds"] = len(found)
        out.append(m)
    return out


def row(cells):
    """One markdown table row."""
    return "| " + " | ".join(str(c) for c in cells) + " |"


def table(head, rows):
    """A markdown table: the header, its rule, then one line per row of cells."""
    return [row(head), "|" + "---|" * len(head), *(row(r) for r in rows)]
