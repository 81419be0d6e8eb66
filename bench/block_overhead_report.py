"""The table of bench/run_block_overhead.sh: one row per form, processes, strategy and columns,
with the time per column of every round under each of two builds, the ratio of their medians
(after / before) and, for the Python form, the NumPy work per column under the later build.

    block_overhead_report.py RECORDS BEFORE AFTER    BEFORE, AFTER: the builds' labels
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from reporting import group, load, table  # noqa: E402

HEAD = ("form", "procs", "strategy", "columns", "before ns/col", "after ns/col", "ratio",
        "NumPy work ns/col")


def rounds(values):
    return "/".join(f"{v:.1f}" for v in values)


def cells(key, runs, before, after):
    before_ns = [r["ns_per_column"] for r in runs if r["build"] == before]
    now = [r for r in runs if r["build"] == after]
    if not before_ns or not now:
        return None
    after_ns = [r["ns_per_column"] for r in now]
    work = [r["numpy_work_ns_per_column"] for r in now if "numpy_work_ns_per_column" in r]
    return (*key, rounds(before_ns), rounds(after_ns),
            f"{statistics.median(after_ns) / statistics.median(before_ns):.2f}", rounds(work))


def report(path, before, after):
    runs = group(load(path), lambda r: (r["form"], r["nproc"], r["strategy"], r["columns"]))
    found = (cells(k, v, before, after) for k, v in runs.items())
    return table(HEAD, [c for c in found if c])


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    print("\n".join(report(*argv[1:])))


if __name__ == "__main__":
    main(sys.argv)
