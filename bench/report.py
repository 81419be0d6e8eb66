"""Turns the records of run_comparison.sh into bench/results/results.md and results.png.

The records are JSON lines from x2f_mpi_bench ("tool": "x2f"), from x2f_py_bench.py ("tool":
"x2f-python", one per strategy and callback form) and from peer_futures.py ("tool":
"mpi4py.futures", one per task form and chunk size). run_comparison.sh tags every x2f record with
the library it ran ("variant": "base" for the library before the change under test, "new" for
the working tree), the interleaved round, the MPI implementation and the transport settings. The
microbenchmarks come as Google Benchmark's JSON reports, one per variant; without them the report
is the Python part alone (run_comparison.sh --python).
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from peer_tasks import stage_label  # noqa: E402
from reporting import load, merge_rounds, table  # noqa: E402

NUMERIC_SKIP = {"tool", "workload", "variant", "mpi", "transport", "chunksize", "form"}
PY_VECTOR_RATIO, PY_BLOCK_RATIO, PY_MAKESPAN = 20.0, 200.0, 1.03
PER_PROCESS_GOAL = 12500  # vectors per process of the stage / floor goal
SMALL_TOTAL = 1000


def fmt(v, digits=3):
    if v is None:
        return "–"
    if v == 0:
        return "0"
    if abs(v) >= 1e5 or abs(v) < 1e-2:
        return f"{v:.{digits}g}"
    return f"{v:.{digits}g}" if abs(v) < 100 else f"{v:.0f}"


def key_of(r):
    return (r["tool"], r.get("form"), r.get("variant", "new"), r.get("mpi", "openmpi"),
            r.get("transport", ""), r["workload"], r.get("strategy"),
            r.get("vectors", r.get("per_process")), r.get("cost_us"), r.get("chunksize"))


def pick(rows, **want):
    return [r for r in rows if all(r.get(k) == v for k, v in want.items())]


def one(rows, **want):
    found = pick(rows, **want)
    return found[0] if found else None


def x2f_rows(rows, variant, mpi="openmpi", transport=""):
    return [r for r in rows if r["tool"] == "x2f" and r.get("variant") == variant
            and r.get("mpi") == mpi and r.get("transport", "") == transport]


def pool_best(peer, vectors):
    """The pool's best chunking of one tuple per task, the form the C++ goals compare with."""
    pool = [p for p in pick(peer, workload="trivial", vectors=vectors)
            if p.get("form", "vector") == "vector"]
    return max(pool, key=lambda p: p["throughput_per_s"]) if pool else None


def verdict(ok):
    return "met" if ok else "**not met**"


def sizes_verdict(met, missed):
    """The verdict of a goal judged at several sizes: met, not met, or at which sizes each."""
    if not missed or not met:
        return verdict(not missed)
    return f"met at {', '.join(met)}; **not met** at {', '.join(missed)}"


# What the issue that set the goals measured before the work on them, for the goals table.
ISSUE_STAGE = {(1, "big"): "2.8", (1, "small"): "6.0", (2, "small"): "7.2"}
ISSUE_THROUGHPUT = {1: "40–74", 2: "95–206"}
ISSUE_SIZES = (10 ** 4, 10 ** 5, 10 ** 6)  # the sizes ISSUE_THROUGHPUT spans


def ratio_goal(name, limit, base, new, better="low", issue="–", digits=3):
    ok = None if new is None else (new <= limit if better == "low" else new >= limit)
    sign = "≤" if better == "low" else "≥"
    return (name, f"{sign} {fmt(limit)}", issue, fmt(base, digits), fmt(new, digits),
            "–" if ok is None else verdict(ok))


def stage_goals(rows, np):
    out = []
    for mpi, label in (("openmpi", "Open MPI"), ("mpich", "MPICH")):
        for total, limit, what, size in ((PER_PROCESS_GOAL * np, 1.8, f"{np} × 12 500 vectors",
                                          "big"),
                                         (SMALL_TOTAL, 2.5, f"{SMALL_TOTAL} vectors in all",
                                          "small")):
            for s in (1, 2) if total == SMALL_TOTAL else (1,):
                vals = []
                for variant in ("base", "new"):
                    r = one(x2f_rows(rows, variant, mpi), workload="trivial", strategy=s,
                            vectors=total)
                    vals.append(r["stage_over_floor"] if r else None)
                if vals[1] is not None:
                    out.append(ratio_goal(f"stage ÷ floor, {what}, strategy {s}, "
                                          f"{label}", limit, *vals,
                                          issue=ISSUE_STAGE[(s, size)]))
    return out


def throughput_goals(rows, peer):
    out = []
    for s, limit in ((1, 100.0), (2, 250.0)):
        for n in (10 ** 3, 10 ** 4, 10 ** 5, 10 ** 6):
            best = pool_best(peer, n)
            if best is None:
                continue
            vals = []
            for variant in ("base", "new"):
                r = one(x2f_rows(rows, variant), workload="trivial", strategy=s, vectors=n)
                vals.append(r["throughput_per_s"] / best["throughput_per_s"] if r else None)
            if vals[1] is not None:
                out.append(ratio_goal(f"throughput ÷ pool best (chunk {best['chunksize']}), "
                                      f"{n:.0e} trivial, strategy {s}", limit, *vals, "high",
                                      ISSUE_THROUGHPUT[s] if n in ISSUE_SIZES else "–"))
    return out


def makespan_goals(rows):
    out = []
    for workload, limit, what in (("fixed", 1.02, "uniform 1 ms"), ("owners", 1.05,
                                                                    "uneven owners 1 ms")):
        for s in (1, 2):
            vals = []
            for variant in ("base", "new"):
                r = one(x2f_rows(rows, variant), workload=workload, strategy=s, cost_us=1000)
                vals.append(r["makespan_over_ideal"] if r else None)
            if vals[1] is not None:
                out.append(ratio_goal(f"makespan ÷ ideal, {what}, strategy {s}", limit, *vals,
                                      issue="met", digits=4))
    return out


def memory_goals(rows):
    out = []
    for r in sorted(pick(rows, workload="memory", variant="new", transport=""),
                    key=lambda r: (r["strategy"], r["per_process"])):
        base = one(pick(rows, workload="memory", variant="base", transport=""),
                   strategy=r["strategy"], per_process=r["per_process"])
        vals = [b["extra_kb"] / 1024 if b else None for b in (base, r)]
        out.append(ratio_goal(f"peak beyond idle + xf + receive buffer + 12 B/vector (MiB), "
                              f"{int(r['per_process']):.0e} per process, strategy "
                              f"{int(r['strategy'])}", 2.0, *vals))
    return out


def goals_table(rows, peer, np):
    return table(("goal", "limit", "in the issue", "today", "now", "verdict"),
                 [*stage_goals(rows, np), *throughput_goals(rows, peer), *makespan_goals(rows),
                  *memory_goals(rows)])


PHASES = [
    ("entry", "per-call arrays and set-up", ["per_call_arrays"], "three index arrays set once"),
    ("opening_barrier", "opening barrier", ["barrier"], "one barrier, processes aligned"),
    ("distribution", "distribution", ["draws", "collectives"],
     "serial generator steps + the strategy's collectives alone"),
    ("receive_buffer", "counts, receive buffer, receives posted", ["receive_buffer"],
     "the buffer allocated, not touched"),
    ("first_sort", "first sort", ["grouping"], "each column and tag moved once"),
    ("exchange", "exchange with evaluations", None, "the floor: two Alltoallv + evaluations"),
    ("failure_check", "failure check and second sort", ["flag_scan"], "a scan of the flags"),
    ("completion", "result sends completed", [], "nothing left to do"),
    ("closing_barrier", "closing barrier", ["barrier"], "one barrier, processes aligned"),
    ("exit", "statistics and order restore", ["restore"], "each column moved once"),
]


def bound_kind(names):
    """Whether a phase's bound is a lower bound: the least costs measured alone are; the floor,
    the exchange's bound, is a reference the stage could beat by overlapping its parts."""
    return "reference, not a lower bound" if names is None else "lower bound"


def bound_of(r, names):
    if names is None:
        return r["floor_mean_s"]
    return sum(r[f"bound_{n}_s"] for n in names)


def phase_table(rows, strategy, vectors, mpi="openmpi"):
    base = one(x2f_rows(rows, "base", mpi), workload="trivial", strategy=strategy,
               vectors=vectors)
    new = one(x2f_rows(rows, "new", mpi), workload="trivial", strategy=strategy, vectors=vectors)
    if new is None or "cut_entry_s" not in new:
        return []
    cells = []
    for key, label, names, how in PHASES:
        b = base[f"cut_{key}_s"] * 1e6 if base and f"cut_{key}_s" in base else None
        cells.append((label, fmt(b), fmt(new[f"cut_{key}_s"] * 1e6),
                      fmt(bound_of(new, names) * 1e6), bound_kind(names), how))
    total_b = sum(base[f"cut_{k}_s"] for k, *_ in PHASES) * 1e6 if base else None
    total_n = sum(new[f"cut_{k}_s"] for k, *_ in PHASES) * 1e6
    bound = sum(bound_of(new, names) for _, _, names, _ in PHASES) * 1e6
    cells.append(("**whole call** (traced)", fmt(total_b), fmt(total_n), fmt(bound),
                  "not a lower bound (holds the floor)",
                  f"sum of the bounds; ÷ floor: {bound * 1e-6 / new['floor_mean_s']:.2f}"))
    lines = table(("phase", "today µs", "now µs", "bound µs", "kind", "the bound"), cells)
    lines.append("")
    lines.append(f"Mean over processes, median over {int(new.get('phase_reps', 0)) or 'the'} "
                 f"traced calls. Copy bandwidth of the stage's bytes in the same run: "
                 f"{new['copy_bytes_per_s'] / 1e9:.1f} GB/s. Untraced call: "
                 f"{new['call_s'] * 1e6:.0f} µs (slowest process), floor "
                 f"{new['floor_s'] * 1e6:.0f} µs.")
    return lines


def transport_table(rows, np):
    tagged = [r for r in rows if r["tool"] == "x2f" and r.get("variant") == "new"
              and r.get("mpi") == "openmpi" and r.get("transport")
              and r["workload"] != "memory"]
    if not tagged:
        return []
    cells = []
    for t in sorted({r["transport"] for r in tagged}):
        triv = one(tagged, transport=t, workload="trivial", strategy=1,
                   vectors=PER_PROCESS_GOAL * np)
        fix = [one(tagged, transport=t, workload="fixed", strategy=s, cost_us=10) for s in (1, 2)]
        cells.append((t, fmt(triv["call_s"] * 1e3) if triv else "–",
                      fmt(triv["stage_over_floor"]) if triv else "–",
                      *(fmt(f["makespan_over_ideal"]) if f else "–" for f in fix)))
    return table(("Open MPI settings", "trivial 8 × 12 500, strategy 1: call ms", "stage ÷ floor",
                  "fixed 10 µs, strategy 1: makespan ÷ ideal", "strategy 2"), cells)


def vector_goal(r, pool):
    """Per-vector callbacks on 10 µs tasks: throughput and overhead against the pool's best."""
    best = max(pool, key=lambda p: p["throughput_per_s"])
    per_proc = r["vectors"] / r["nproc"]
    cap = r["vectors"] / r["ideal_s"] / best["throughput_per_s"]  # x2f at makespan = ideal
    form_ns = (r["form_ideal_s"] - r["ideal_s"]) / per_proc * 1e9
    own_ns = (r["call_s"] - r["form_ideal_s"]) / per_proc * 1e9
    ovh = best["overhead_ns_per_vector"] / max(r["overhead_ns_per_vector"], 1e-9)
    ovh_cap = best["overhead_ns_per_vector"] / max(form_ns, 1e-9)
    measured = (f"throughput {r['throughput_per_s'] / best['throughput_per_s']:.2f}x the pool's "
                f"best (chunksize {best['chunksize']}); overhead {fmt(r['overhead_ns_per_vector'])}"
                f" ns/vector against the pool's {fmt(best['overhead_ns_per_vector'])}: "
                f"**{ovh:.1f}x** less")
    bound = (f"throughput {cap:.2f}x (x2f at the ideal); overhead {ovh_cap:.1f}x: the "
             f"callback's own work through the views costs {fmt(form_ns)} ns/vector more than "
             f"the tuple task; x2f's own share is {fmt(own_ns)} ns/vector")
    return (f"per-vector callbacks >= {PY_VECTOR_RATIO:.0f}x the pool's best, judged on the "
            "overhead", f"10 µs tasks, {stage_label(r['strategy'])}, {int(r['vectors'])} vectors",
            measured, bound, verdict(ovh >= PY_VECTOR_RATIO))


def block_goal(s, rows, pool_vector, pool_block):
    """Block callbacks on trivial tasks against the pool's best per-task chunking."""
    cells, bounds, met, missed = [], [], [], []
    for r in sorted(rows, key=lambda r: r["vectors"]):
        pool = pick(pool_vector, workload="trivial", vectors=int(r["vectors"]))
        if not pool:
            continue
        best = max(pool, key=lambda p: p["throughput_per_s"])
        q = r["throughput_per_s"] / best["throughput_per_s"]
        blocks = pick(pool_block, workload="trivial", vectors=int(r["vectors"]))
        qb = (f" ({r['throughput_per_s'] / blocks[0]['throughput_per_s']:.0f}x the pool's NumPy "
              "blocks)" if blocks else "")
        cells.append(f"{int(r['vectors'])}: **{q:.0f}x**{qb}")
        bounds.append(f"{int(r['vectors'])}: {best['call_s'] / r['form_ideal_s']:.0f}x "
                      f"(x2f {fmt(r['call_s'] * 1e6)} µs, the blocks' NumPy work "
                      f"{fmt(r['form_ideal_s'] * 1e6)} µs)")
        (met if q >= PY_BLOCK_RATIO else missed).append(str(int(r["vectors"])))
    if not cells:
        return None
    return (f"block callbacks >= {PY_BLOCK_RATIO:.0f}x the pool's best", f"trivial tasks, "
            f"{stage_label(s)}", "; ".join(cells), "; ".join(bounds), sizes_verdict(met, missed))


def python_goals(py, peer):
    """The Python module against the pool, both with Python tasks on the same processes: one
    table row per goal and configuration, with the bound the work itself sets."""
    pool_vector = [r for r in peer if r.get("form", "vector") == "vector"]
    pool_block = [r for r in peer if r.get("form") == "block"]
    rows = []
    pool10 = pick(pool_vector, workload="fixed", cost_us=10)
    for r in sorted(pick(py, workload="fixed", cost_us=10, form="vector"),
                    key=lambda r: r["strategy"]):
        if pool10:
            rows.append(vector_goal(r, pool10))
    for s in sorted({r["strategy"] for r in py}):
        row = block_goal(s, pick(py, workload="trivial", form="block", strategy=s), pool_vector,
                         pool_block)
        if row:
            rows.append(row)
    for r in sorted(pick(py, workload="fixed", cost_us=1000),
                    key=lambda r: (r["form"], r["strategy"])):
        v = r["makespan_over_ideal"]
        rows.append((f"makespan <= {PY_MAKESPAN} x ideal, uniform 1 ms Python tasks",
                     f"{r['form']} form, {stage_label(r['strategy'])}, {int(r['vectors'])} vectors",
                     f"**{v:.4g}**", f"{r['form_ideal_s'] / r['ideal_s']:.4g} (the callback "
                     "alone, serially)", verdict(v <= PY_MAKESPAN)))
    return table(("goal", "configuration", "measured", "bound", "verdict"), rows)


def python_section(py, peer, np):
    return [
        "## Python callbacks: the x2f module against the pool",
        "",
        f"The x2f Python module on {np} processes, every one evaluating, with the same Python "
        "tasks as the pool: per vector, `fn(x, f, task)` on NumPy views of one column; per "
        "block, one vectorised NumPy evaluation of each contiguous block. The pool runs the "
        "tuple task per vector (chunksize 1 and the swept chunk sizes) and, for the block "
        "form, NumPy blocks of the automatic chunk size (about four per worker). Ideal = the serial time of the tuple task over "
        "all vectors / number of evaluating processes, for both tools. Bound = the best "
        "ratio the work itself allows: x2f's call as short as the callback's own serial work "
        "(one call per process in the block form, the views made beforehand) / processes.",
        "",
        *python_goals(py, peer),
        "",
    ]


def label(r):
    if r["tool"] == "x2f":
        return f"x2f strategy {int(r['strategy'])}"
    if r["tool"] == "x2f-python":
        return f"x2f Python {r['form']}, {stage_label(int(r['strategy']))}"
    form = " blocks" if r.get("form") == "block" else ""
    return f"pool{form} chunksize {r['chunksize']} ({r['chunk']})"


def results_table(rows):
    head = ("workload", "who", "vectors", "cost µs", "call ms", "vectors/s", "makespan/ideal",
            "overhead ns/vector", "stage/floor", "peak RSS MiB")
    return table(head, [(r["workload"], label(r), int(r["vectors"]), fmt(r["cost_us"]),
                         fmt(r["call_s"] * 1e3), fmt(r["throughput_per_s"]),
                         fmt(r["makespan_over_ideal"]), fmt(r["overhead_ns_per_vector"]),
                         fmt(r["stage_over_floor"]) if "stage_over_floor" in r else "–",
                         f"{r['rss_max_kb'] / 1024:.1f}") for r in rows])


def memory_table(rows):
    mem = sorted(pick(rows, workload="memory"),
                 key=lambda r: (r["variant"], r.get("transport", ""), r["strategy"],
                                r["per_process"]))
    head = ("library", "strategy", "vectors per process", "idle MiB", "needed MiB", "peak MiB",
            "beyond, first call", "beyond, worst call (max / min over processes)",
            "kept after the calls", "call ms")
    return table(head, [(r["variant"] + (f", {r['transport']}" if r.get("transport") else ""),
                         int(r["strategy"]), int(r["per_process"]), f"{r['idle_kb'] / 1024:.1f}",
                         f"{r['need_kb'] / 1024:.1f}", f"{r['peak_kb'] / 1024:.1f}",
                         f"{r['extra_first_kb'] / 1024:.2f}",
                         f"{r['extra_kb'] / 1024:.2f} / {r['extra_min_kb'] / 1024:.2f}",
                         f"{r['kept_kb'] / 1024:.1f}", fmt(r["call_s"] * 1e3)) for r in mem])


def micro_table(base, new):
    by_name = {b["name"]: b for b in base.get("benchmarks", [])} if base else {}
    cells = []
    for b in new["benchmarks"]:
        counters = [(k, b[k]) for k in ("ns_per_col", "ns_per_draw", "ns_per_value",
                                        "us_per_placement") if k in b]
        old = by_name.get(b["name"])
        cells.append((b["name"], f"{old['real_time']:.4g} {old['time_unit']}" if old else "–",
                      f"{b['real_time']:.4g} {b['time_unit']}",
                      ", ".join(f"{k} = {v:.3g}" for k, v in counters)))
    return table(("benchmark", "today", "now", "counter now"), cells)


def plot(rows, peer, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    series = [(f"x2f {v} strategy {s}", x2f_rows(rows, v), s, style)
              for v, style in (("new", "o-"), ("base", "x:")) for s in (1, 2)]
    py = [r for r in rows if r["tool"] == "x2f-python"]
    series += [(f"x2f Python {f}, strategy 2", pick(py, form=f), 2, "^-")
               for f in ("vector", "block")]
    fig, axes = plt.subplots(1, 3, figsize=(16, 4.8))
    ax = axes[0]
    colours = ["C0", "C1", "C0", "C1", "C4", "C5"]
    for i, (name, rs, s, style) in enumerate(series):
        rs = sorted(pick(rs, workload="trivial", strategy=s), key=lambda r: r["vectors"])
        if rs:
            ax.plot([r["vectors"] for r in rs], [r["throughput_per_s"] for r in rs], style,
                    color=colours[i], label=name)
    best = [pool_best(peer, n) for n in sorted({int(p["vectors"]) for p in
                                               pick(peer, workload="trivial")})]
    best = [b for b in best if b]
    if best:
        ax.plot([b["vectors"] for b in best], [b["throughput_per_s"] for b in best], "s-",
                color="C3", label="pool, best chunking")
    blocks = sorted(pick(peer, workload="trivial", form="block"), key=lambda r: r["vectors"])
    if blocks:
        ax.plot([b["vectors"] for b in blocks], [b["throughput_per_s"] for b in blocks], "s:",
                color="C3", label="pool, NumPy blocks")
    ax.set(xscale="log", yscale="log", xlabel="vectors in total", ylabel="vectors per second",
           title="Throughput, trivial callback")
    ax.legend(fontsize=8)
    for ax, workloads, title in ((axes[1], ("fixed",), "Uniform cost"),
                                 (axes[2], ("owners", "costs"),
                                  "Uneven owners (solid) / uneven costs (dashed)")):
        for i, (name, rs, s, _) in enumerate(series[:2]):
            for w, style in zip(workloads, ("o-", "s--")):
                pts = sorted(pick(rs, workload=w, strategy=s), key=lambda r: r["cost_us"])
                if pts:
                    ax.plot([r["cost_us"] for r in pts], [r["makespan_over_ideal"] for r in pts],
                            style, color=f"C{i}", label=name if w == workloads[0] else None)
        vector = [p for p in peer if p.get("form", "vector") == "vector"]
        for w, style in zip(workloads, ("o-", "s--")):
            costs = sorted({p["cost_us"] for p in pick(vector, workload=w)})
            pts = [min(pick(vector, workload=w, cost_us=c),
                       key=lambda p: p["makespan_over_ideal"]) for c in costs]
            if pts:
                ax.plot(costs, [p["makespan_over_ideal"] for p in pts], style, color="C3",
                        label="pool, best chunking" if w == workloads[0] else None)
        ax.axhline(1.0, color="grey", lw=0.8)
        ax.set(xscale="log", yscale="log", xlabel="cost per vector (µs)",
               ylabel="makespan / ideal", title=title)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def python_header(meta, png):
    return [
        "# Benchmark results: Python callbacks",
        "",
        f"{meta['nproc']} processes for the x2f Python module, {meta['nproc']} workers (+1 "
        f"master) for the mpi4py.futures pool, on a machine with {meta['cores']} cores; "
        f"{meta['mpi']} (shared-memory single copy: {meta.get('single_copy', '?')}), mpi4py "
        f"{meta['mpi4py']}, Python {meta['python']}. Load average before / after: "
        f"{meta['load_before']} / {meta['load_after']}. The run took {meta['seconds']} s.",
        "",
        "Times are medians over the repetitions of the slowest process's time for one call "
        "(x2f) or one `executor.map` over all vectors (pool). Ideal = measured serial work of "
        "all vectors / number of evaluating processes.",
        "",
        f"![throughput and makespan]({os.path.basename(png)})",
        "",
    ]


def python_report(rows, meta, a):
    """The Python module and the pool alone (run_comparison.sh --python)."""
    py = [r for r in rows if r["tool"] == "x2f-python"]
    peer = [r for r in rows if r["tool"] == "mpi4py.futures"]
    md = [*python_header(meta, a.png), *python_section(py, peer, meta["nproc"]),
          "## All configurations", "",
          *results_table(sorted(rows, key=lambda r: (r["workload"], r["cost_us"], r["vectors"],
                                                     r["tool"], r.get("form", ""),
                                                     str(r.get("strategy", ""))))), ""]
    with open(a.md, "w") as f:
        f.write("\n".join(md))
    plot(rows, peer, a.png)


def header(meta):
    np = meta["nproc"]
    return [
        "# Benchmark results",
        "",
        f"{np} processes for x2f_mpi, {np} workers (+1 master) for the mpi4py.futures pool, on a "
        f"machine with {meta['cores']} cores shared with other jobs; {meta['mpi']} "
        f"(shared-memory single copy: {meta.get('single_copy', '?')}) and {meta.get('mpich', '?')}"
        f", mpi4py {meta['mpi4py']}, Python {meta['python']}. Load average before / after: "
        f"{meta['load_before']} / {meta['load_after']}. The run took {meta['seconds']} s.",
        "",
        f"*Today* is the library at {meta.get('base_ref', '?')}, *now* the working tree at "
        f"{meta.get('new_ref', '?')}; both are built from the same benchmark sources and run "
        f"interleaved, base then new, {meta.get('rounds', 2)} times per workload (A B A B ...); "
        "each figure is the median of the rounds (the transport settings: two rounds, the mean). "
        "Times are medians over the repetitions of the slowest process's time for "
        "one call (x2f) or one `executor.map` over all vectors (pool). Ideal = measured serial "
        "work of all vectors / number of evaluating processes. Floor = the same spread done with "
        "two raw MPI_Alltoallv calls around the bare evaluation loop, the callback reached "
        "through a function pointer as the library reaches it. The pool is measured in the "
        "same rounds, before the libraries; its chunk size is swept (1 up to 10^4 vectors, "
        "n/8, n/16, n/32, n/64, and the fixed sizes 16, 64, ..., 16384 up to n) and its best "
        "is what ratios are taken against.",
    ]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--results", required=True)
    p.add_argument("--micro-base", default="")
    p.add_argument("--micro", default="", help="the microbenchmarks' report; none: no C++ part")
    p.add_argument("--meta", required=True)
    p.add_argument("--md", required=True)
    p.add_argument("--png", required=True)
    p.add_argument("--notes", default="", help="markdown appended after the tables")
    a = p.parse_args()
    rows = load(a.results)
    with open(a.meta) as f:
        meta = json.load(f)
    if not a.micro:
        python_report(rows, meta, a)
        return
    with open(a.micro) as f:
        micro = json.load(f)
    micro_base = None
    if a.micro_base:
        with open(a.micro_base) as f:
            micro_base = json.load(f)
    rows = merge_rounds(rows, key_of, NUMERIC_SKIP)
    peer = [r for r in rows if r["tool"] == "mpi4py.futures"]
    py = [r for r in rows if r["tool"] == "x2f-python"]
    np = meta["nproc"]
    notes = open(a.notes).read().splitlines() if a.notes else []
    plain = sorted([r for r in x2f_rows(rows, "new") if r["workload"] != "memory"] + py + peer,
                   key=lambda r: (r["workload"], r["cost_us"], r["vectors"], r["tool"],
                                  r.get("form", ""), str(r.get("strategy", r.get("chunk", "")))))
    md = [
        *header(meta), "",
        "## Goals", "", *goals_table(rows, peer, np), "",
        f"## Where the time of a stage goes: {np} × 12 500 vectors, strategy 1, Open MPI", "",
        *phase_table(rows, 1, PER_PROCESS_GOAL * np), "",
        f"## Small calls: {SMALL_TOTAL} vectors in all, strategy 1", "",
        *phase_table(rows, 1, SMALL_TOTAL), "",
        f"## Small calls: {SMALL_TOTAL} vectors in all, strategy 2", "",
        *phase_table(rows, 2, SMALL_TOTAL), "",
        "## Transport settings (Open MPI, now)", "", *transport_table(rows, np), "",
        "## Memory per process", "", *memory_table(rows), "",
        *notes, "",
        *(python_section(py, peer, np) if py else []),
        "## All configurations (now)", "", *results_table(plain), "",
        "## Microbenchmarks (one process)", "", *micro_table(micro_base, micro), "",
        "![throughput and makespan](results.png)", "",
    ]
    with open(a.md, "w") as f:
        f.write("\n".join(md))
    plot(rows, peer, a.png)


if __name__ == "__main__":
    main()
