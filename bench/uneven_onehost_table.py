"""The table of bench/run_uneven_onehost.sh: per scenario and MPI, the median makespan / ideal
of the dynamic stage and of the self-scheduling loop over the interleaved repetitions of one
run, their quotient (at most 1: the stage is level with the loop or ahead), the greedy list
schedule's bound and the load averages (1 minute) at the starts of the jobs.

    uneven_onehost_table.py RECORDS...     prints the markdown table
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from reporting import group, load, row  # noqa: E402

ORDER = ["uniform", "owners", "lognormal1", "lognormal2", "lognormal3", "giants", "slow",
         "expensive", "stalled"]


def median_of(rows, key="ratio"):
    return statistics.median(r[key] for r in rows) if rows else None


def cell(v):
    return "" if v is None else f"{v:.3f}"


def main(paths):
    rows = [r for p in paths for r in load(p) if r.get("scenario") in ORDER]
    runs = group(rows, lambda r: (r["scenario"], r["mpi"]))
    print(row(["scenario", "MPI", "reps", "dynamic stage", "loop", "dynamic ÷ loop",
               "list bound", "load (1 min)"]))
    print(row(["---"] * 8))
    for (scenario, mpi), found in sorted(runs.items(), key=lambda kv: (ORDER.index(kv[0][0]),
                                                                       kv[0][1])):
        by = group(found, lambda r: r["method"])
        dyn, loop = median_of(by.get("dynamic", [])), median_of(by.get("loop", []))
        loads = sorted({r["load"][0] for r in found if "load" in r})
        print(row([scenario, mpi, len(by.get("dynamic", [])), cell(dyn), cell(loop),
                   cell(dyn / loop if dyn and loop else None),
                   cell(median_of(found, "list_bound") if "list_bound" in found[0] else None),
                   "–".join(f"{x:g}" for x in (loads[0], loads[-1])) if loads else ""]))


if __name__ == "__main__":
    main(sys.argv[1:])
