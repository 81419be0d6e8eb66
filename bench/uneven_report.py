"""Tables of the uneven-work comparison from the records of bench/run_uneven.sh.

Per scenario and method the median over repetitions of makespan / ideal; the best static plan
is the strategy with the lowest median, the pool's best the chunk size with the lowest median.
The trivial-task part compares the median stage times and throughputs.
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from reporting import group, load, table  # noqa: E402

SCENARIOS = [
    ("uniform", "uniform 1 ms"),
    ("owners", "owner-correlated, process r's tasks (r+1) x 0.25 ms"),
    ("lognormal1", "log-normal, mean 1 ms, sigma = 1"),
    ("lognormal2", "log-normal, mean 1 ms, sigma = 2"),
    ("giants", "1 % giants of 50 ms, rest 0.5 ms"),
    ("slow", "one process 3x slower (ideal = its real capacity)"),
]


def load_runs(path):
    """Per (scenario, method, chunk) the ratios and the makespans of its repetitions, and per
    scenario its ideal."""
    rows = load(path)
    runs = group(rows, lambda r: (r["scenario"], r["method"], r.get("chunk", "")))
    ratios = {k: [r["ratio"] for r in v] for k, v in runs.items()}
    seconds = {k: [r["makespan_s"] for r in v] for k, v in runs.items()}
    return ratios, seconds, {r["scenario"]: r["ideal_s"] for r in rows}


def best(ratios, scenario, prefix):
    """The (label, median) with the lowest median among the methods that start with prefix."""
    found = [(statistics.median(v), m if prefix != "pool" else c)
             for (s, m, c), v in ratios.items() if s == scenario and m.startswith(prefix)]
    return min(found) if found else (float("nan"), "-")


def scenario_rows(ratios, ideal):
    rows = []
    for name, label in SCENARIOS:
        if not any(k[0] == name for k in ratios):
            continue
        dyn = statistics.median(ratios[(name, "dynamic", "")])
        loop = statistics.median(ratios[(name, "loop", "")])
        static, static_label = best(ratios, name, "static")
        pool, pool_chunk = best(ratios, name, "pool")
        rows.append((label, ideal[name], static, static_label.replace("static", "strategy "),
                     loop, pool, pool_chunk, dyn, dyn / loop, pool / dyn))
    return rows


def trivial_rows(seconds):
    dyn = seconds.get(("trivial", "dynamic", ""))
    s1 = seconds.get(("trivial", "static1", ""))
    pools = {c: statistics.median(v) for (s, m, c), v in seconds.items()
             if s == "trivial" and m == "pool"}
    if not dyn or not s1 or not pools:
        return None
    chunk, pool_s = min(pools.items(), key=lambda kv: kv[1])
    return statistics.median(dyn), statistics.median(s1), chunk, pool_s


def goal_rows(rows, trivial):
    """(target, measured, met) for the dynamic stage's targets, from the medians above."""
    out = []
    for (label, _, _, _, _, _, _, dyn, d_loop, p_dyn) in rows:
        bound = 1.02 if label == SCENARIOS[0][1] else 1.04
        out.append((f"{label}: dynamic / ideal <= {bound:.2f}, ahead of the pool's best",
                    f"{dyn:.3f}, pool / dynamic {p_dyn:.3f} (dynamic / loop {d_loop:.3f})",
                    dyn <= bound and p_dyn > 1.0))
    if trivial:
        dyn, s1, _, pool_s = trivial
        out.append(("trivial tasks: dynamic stage <= 2 x a strategy-1 stage", f"{dyn / s1:.2f} x",
                    dyn / s1 <= 2.0))
        out.append(("trivial tasks: dynamic throughput >= 50 x the pool's best",
                    f"{pool_s / dyn:.0f} x", pool_s / dyn >= 50.0))
    return out


def scenario_table(rows):
    head = ("scenario", "ideal s", "best static plan", "self-scheduling loop", "pool, best chunk",
            "dynamic stage", "dynamic / loop", "pool / dynamic")
    return table(head, [(label, f"{ideal:.3f}", f"{st:.3f} ({st_label})", f"{loop:.3f}",
                         f"{pool:.3f} (chunk {chunk})", f"{dyn:.3f}", f"{d_loop:.3f}",
                         f"{p_dyn:.3f}")
                        for (label, ideal, st, st_label, loop, pool, chunk, dyn, d_loop, p_dyn)
                        in rows])


def static_table(ratios):
    strategies = (0, 1, 2, 4)
    cells = []
    for name, label in SCENARIOS:
        found = [ratios.get((name, f"static{s}", "")) for s in strategies]
        if any(found):
            cells.append((label, *(f"{statistics.median(v):.3f}" if v else "-" for v in found)))
    return table(("scenario", *(f"strategy {s}" for s in strategies)), cells)


def trivial_table(trivial):
    dyn, s1, chunk, pool_s = trivial
    return table(("dynamic stage", "strategy-1 stage", "dynamic / strategy 1", "pool best (chunk)",
                  "dynamic throughput / pool's"),
                 [(f"{dyn * 1e3:.3f} ms", f"{s1 * 1e3:.3f} ms", f"{dyn / s1:.2f}",
                   f"{pool_s * 1e3:.1f} ms ({chunk})", f"{pool_s / dyn:.0f}x")])


def write(md, rows, trivial, meta, ratios):
    out = ["# Uneven work: the dynamic stage against the static plans, a self-scheduling loop and",
           "# a pool", "",
           "Written by `bench/run_uneven.sh` from `uneven_results.jsonl`. Makespan / ideal, medians",
           "over the repetitions; ideal = max(total work / processes' combined speed, largest task).",
           "", "Run: " + ", ".join(meta), "", *scenario_table(rows),
           "", "Every static strategy, median makespan / ideal:", "", *static_table(ratios)]
    if trivial:
        out += ["", "Trivial tasks (8 x 12,500, medians):", "", *trivial_table(trivial)]
    out += ["", "Targets of the dynamic stage, from the medians above:", "",
            *table(("target", "measured", "met"),
                   [(goal, measured, "yes" if met else "**no**")
                    for goal, measured, met in goal_rows(rows, trivial)])]
    with open(md, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--results", required=True)
    p.add_argument("--md", required=True)
    p.add_argument("--meta", nargs="*", default=[])
    args = p.parse_args()
    ratios, seconds, ideal = load_runs(args.results)
    write(args.md, scenario_rows(ratios, ideal), trivial_rows(seconds), args.meta, ratios)


if __name__ == "__main__":
    main()
