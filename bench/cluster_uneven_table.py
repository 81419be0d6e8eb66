"""The table of bench/cluster_uneven.sh with TRANSPORT=compare: per MPI, link delay and
scenario, the median makespan / ideal of the dynamic stage's two ways across hosts over the
interleaved repetitions of one run, and their quotient (below 1: the shared queues per host
are faster); strategy 1's median beside them when the records have it. Records of the
evaluator's dynamic stage alone (method "dynamic") give a table of scenarios by MPI, hosts,
links and the records' "variant" (the code measured) instead, with the loads (1 minute) at
the starts of the jobs.

    cluster_uneven_table.py RECORDS...     prints the markdown table
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from reporting import group, load, row  # noqa: E402

NEW, OLD, STATIC = "stage_automatic", "stage_two_sided", "static1"


def median_ratio(rows):
    return statistics.median(r["ratio"] for r in rows) if rows else None


def cell(v):
    return "" if v is None else f"{v:.3f}"


def job_of(r):
    return (r["mpi"], r["hosts"], r["delay_ms"], r.get("variant", ""))


def dynamic_table(rows):
    jobs = sorted({job_of(r) for r in rows})
    cells = group(rows, lambda r: (r["scenario"],) + job_of(r))
    print(row(["scenario"] + [f"{m}, {h} hosts, {d} ms" + (f", {v}" if v else "")
                              for m, h, d, v in jobs]))
    print(row(["---"] * (len(jobs) + 1)))
    for scenario in dict.fromkeys(r["scenario"] for r in rows):
        print(row([scenario] + [cell(median_ratio(cells.get((scenario,) + j, []))) for j in jobs]))
    loads = group(rows, job_of)
    print(row(["load (1 min)"] + ["–".join(f"{x:g}" for x in sorted({r["load"][0] for r in
                                                                         loads[j]}))
                                  for j in jobs]))


def main(paths):
    rows = [r for p in paths for r in load(p)]
    if all(r["method"] == "dynamic" for r in rows):
        return dynamic_table(rows)
    runs = group(rows, lambda r: (r["mpi"], r["delay_ms"], r["scenario"]))
    print(row(["MPI", "links", "scenario", "reps", "shared per host", "owner answers",
               "quotient", "strategy 1", "load (1 min)"]))
    print(row(["---"] * 9))
    for (mpi, delay, scenario), found in sorted(runs.items()):
        by = group(found, lambda r: r["method"])
        new, old = median_ratio(by.get(NEW, [])), median_ratio(by.get(OLD, []))
        loads = sorted({r["load"][0] for r in found if "load" in r})
        print(row([mpi, f"{delay} ms", scenario, len(by.get(NEW, [])), cell(new), cell(old),
                   cell(new / old if new and old else None), cell(median_ratio(by.get(STATIC, []))),
                   "–".join(f"{x:g}" for x in (loads[0], loads[-1])) if loads else ""]))


if __name__ == "__main__":
    main(sys.argv[1:])
