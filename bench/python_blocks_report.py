"""The table of bench/run_python_blocks.sh: per stage, size and build, each round's run (median
over repetitions of the slowest process), the NumPy work alone as the bound takes it (the
callback's own serial time on a process's columns, best of three, the mean over processes), the
fraction of the bound reached (NumPy work / run: the ratio to the pool's NumPy blocks over its
bound, as the pool's time cancels), and the same NumPy work timed as a run is (after a barrier,
the slowest process, the median over the run's repetitions) with its fraction: what separates
the library's own cost from the machine's. The load is the load average at each job's start.

    python_blocks_report.py RECORDS
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from reporting import group, load, table  # noqa: E402

HEAD = ("strategy", "vectors", "build", "run µs", "NumPy work µs", "fraction of bound",
        "median", "NumPy work as a run µs", "fraction of it", "median", "load")


def joined(values, form):
    return " / ".join(form.format(v) for v in values)


def fractions(runs, field):
    """Per round and their median: the field over the run."""
    f = [r[field] / r["call_s"] for r in runs]
    return joined(f, "{:.2f}"), f"**{statistics.median(f):.2f}**"


def cells(key, runs):
    return (*key, joined([r["call_s"] * 1e6 for r in runs], "{:.0f}"),
            joined([r["form_ideal_s"] * 1e6 for r in runs], "{:.0f}"),
            *fractions(runs, "form_ideal_s"),
            joined([r["form_run_s"] * 1e6 for r in runs], "{:.0f}"),
            *fractions(runs, "form_run_s"), joined([r["load"] for r in runs], "{:.1f}"))


def report(path):
    runs = group(load(path), lambda r: (r["strategy"], int(r["vectors"]), r["build"]))
    return table(HEAD, [cells(k, sorted(v, key=lambda r: r["round"]))
                        for k, v in sorted(runs.items())])


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    print("\n".join(report(argv[1])))


if __name__ == "__main__":
    main(sys.argv)
