"""Turns the records of run_comparison.sh into bench/results.md and bench/results.png.

The records are JSON lines from x2f_mpi_bench ("tool": "x2f", one per strategy), from
x2f_py_bench.py ("tool": "x2f-python", one per strategy and callback form) and from
peer_futures.py ("tool": "mpi4py.futures", one per task form and chunk size); the
microbenchmarks come as Google Benchmark's JSON report.
"""

import argparse
import json
import os

P1_LIMIT, P2_RATIO, P2_MAKESPAN, P3_MAKESPAN = 1.2, 200.0, 1.02, 1.05
PY_VECTOR_RATIO, PY_BLOCK_RATIO, PY_MAKESPAN = 20.0, 200.0, 1.03


def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def label(r):
    if r["tool"] == "x2f":
        return f"x2f strategy {r['strategy']}"
    if r["tool"] == "x2f-python":
        return f"x2f Python {r['form']}, strategy {r['strategy']}"
    form = " blocks" if r.get("form") == "block" else ""
    return f"pool{form} chunksize {r['chunksize']}" + (f" ({r['chunk']})"
                                                       if r["chunksize"] != "1" else "")


def fmt(v, digits=3):
    if v == 0:
        return "0"
    if abs(v) >= 1e5 or abs(v) < 1e-2:
        return f"{v:.{digits}g}"
    return f"{v:.{digits}g}" if abs(v) < 100 else f"{v:.0f}"


def results_table(rows):
    head = ("| workload | who | vectors | cost µs | call ms | vectors/s | makespan/ideal "
            "| overhead ns/vector | stage/floor | peak RSS MiB |")
    lines = [head, "|" + "---|" * 10]
    for r in rows:
        floor = fmt(r["stage_over_floor"]) if "stage_over_floor" in r else "–"
        lines.append(
            f"| {r['workload']} | {label(r)} | {int(r['vectors'])} | {fmt(r['cost_us'])} "
            f"| {fmt(r['call_s'] * 1e3)} | {fmt(r['throughput_per_s'])} "
            f"| {fmt(r['makespan_over_ideal'])} | {fmt(r['overhead_ns_per_vector'])} "
            f"| {floor} | {r['rss_max_kb'] / 1024:.1f} |")
    return lines


def phases_table(rows):
    keys = ["stage_wall_s", "distribution_cpu_s", "first_sort_cpu_s", "own_eval_cpu_s",
            "serve_cpu_s", "wait_cpu_s", "collect_cpu_s", "second_sort_cpu_s",
            "floor_s", "floor_exchange_s"]
    lines = ["| workload | strategy | vectors | cost µs | " + " | ".join(
        k.removesuffix("_s").replace("_", " ") + " ms" for k in keys) + " |",
        "|" + "---|" * (4 + len(keys))]
    for r in rows:
        cells = " | ".join(fmt(r[k] * 1e3) for k in keys)
        lines.append(f"| {r['workload']} | {r['strategy']} | {int(r['vectors'])} "
                     f"| {fmt(r['cost_us'])} | {cells} |")
    return lines


def micro_table(report):
    lines = ["| benchmark | time per iteration | counter |", "|---|---|---|"]
    for b in report["benchmarks"]:
        counters = [(k, b[k]) for k in ("ns_per_col", "ns_per_draw", "ns_per_value",
                                        "us_per_placement") if k in b]
        extra = ", ".join(f"{k} = {v:.3g}" for k, v in counters)
        if "unplaced" in b:
            extra += f", buckets = {b['buckets']:.0f}, unplaced = {b['unplaced']:.0f}"
        lines.append(f"| {b['name']} | {b['real_time']:.4g} {b['time_unit']} | {extra} |")
    return lines


def pick(rows, **want):
    return [r for r in rows if all(r.get(k) == v for k, v in want.items())]


def verdict(ok):
    return "met" if ok else "**not met**"


def goals(x2f, peer, np):
    out = []
    p1 = [r for r in pick(x2f, workload="trivial", strategy=1)
          if int(r["vectors"]) == 12500 * np]
    if p1:
        v = p1[0]["stage_over_floor"]
        out.append(f"- P1, stage / floor <= {P1_LIMIT} ({np} processes x 12 500 vectors, trivial "
                   f"callback, strategy 1): {v:.3g}, {verdict(v <= P1_LIMIT)}"
                   + ("" if np == 8 else f" (measured on {np} processes, not 8)") + ".")
    else:
        out.append(f"- P1: no record with {12500 * np} vectors on {np} processes.")
    for s in (1, 2):
        ratios = []
        for r in pick(x2f, workload="trivial", strategy=s):
            pool = pick(peer, workload="trivial", vectors=int(r["vectors"]))
            if pool:
                best = max(pool, key=lambda p: p["throughput_per_s"])
                ratios.append((int(r["vectors"]), r["throughput_per_s"] / best["throughput_per_s"],
                               best["chunksize"]))
        if ratios:
            text = ", ".join(f"{n}: {q:.0f}x (pool best: chunksize {c})" for n, q, c in ratios)
            ok = all(q >= P2_RATIO for _, q, _ in ratios)
            out.append(f"- P2, throughput >= {P2_RATIO:.0f}x the pool's best on trivial tasks, "
                       f"strategy {s}: {text}; {verdict(ok)}.")
    for s in (1, 2):
        for r in pick(x2f, workload="fixed", strategy=s, cost_us=1000):
            v = r["makespan_over_ideal"]
            out.append(f"- P2, makespan <= {P2_MAKESPAN} x ideal on uniform 1 ms tasks, strategy "
                       f"{s} ({int(r['vectors'])} vectors): {v:.4g}, {verdict(v <= P2_MAKESPAN)}.")
    for s in (1, 2):
        for r in pick(x2f, workload="owners", strategy=s):
            v = r["makespan_over_ideal"]
            judged = r["cost_us"] == 1000
            out.append(f"- P3, makespan <= {P3_MAKESPAN} x ideal on uneven owners, strategy {s}, "
                       f"{fmt(r['cost_us'])} µs: {v:.4g}"
                       + (f", {verdict(v <= P3_MAKESPAN)}." if judged else
                          " (shown for reference; the goal is judged at 1 ms)."))
    return out


def python_goals(py, peer):
    """The Python module against the pool, both with Python tasks on the same processes."""
    out = []
    pool_vector = [r for r in peer if r.get("form", "vector") == "vector"]
    pool_block = [r for r in peer if r.get("form") == "block"]
    for r in sorted(pick(py, workload="fixed", cost_us=10, form="vector"),
                    key=lambda r: r["strategy"]):
        pool = pick(pool_vector, workload="fixed", cost_us=10)
        if not pool:
            continue
        best = max(pool, key=lambda p: p["throughput_per_s"])
        ceiling = r["vectors"] / r["ideal_s"] / best["throughput_per_s"]  # makespan = ideal
        thr = r["throughput_per_s"] / best["throughput_per_s"]
        ovh = best["overhead_ns_per_vector"] / max(r["overhead_ns_per_vector"], 1e-9)
        out.append(
            f"- Per-vector Python callbacks, 10 µs tasks, strategy {r['strategy']}: throughput "
            f"{thr:.2f}x the pool's best (chunksize {best['chunksize']}; the work itself caps "
            f"this ratio at {ceiling:.2f}x), overhead per vector {fmt(r['overhead_ns_per_vector'])}"
            f" ns against the pool's {fmt(best['overhead_ns_per_vector'])} ns: {ovh:.1f}x less; "
            f">= {PY_VECTOR_RATIO:.0f}x judged on the overhead: {verdict(ovh >= PY_VECTOR_RATIO)}.")
    for s in sorted({r["strategy"] for r in py}):
        ratios = []
        for r in sorted(pick(py, workload="trivial", form="block", strategy=s),
                        key=lambda r: r["vectors"]):
            pool = pick(pool_vector, workload="trivial", vectors=int(r["vectors"]))
            blocks = pick(pool_block, workload="trivial", vectors=int(r["vectors"]))
            if pool:
                best = max(pool, key=lambda p: p["throughput_per_s"])
                q = r["throughput_per_s"] / best["throughput_per_s"]
                qb = (f", {r['throughput_per_s'] / blocks[0]['throughput_per_s']:.0f}x the pool "
                      "with NumPy blocks" if blocks else "")
                ratios.append((int(r["vectors"]), q, qb))
        if ratios:
            text = "; ".join(f"{n}: {q:.0f}x{qb}" for n, q, qb in ratios)
            out.append(f"- Block callbacks, trivial tasks, strategy {s}: throughput against the "
                       f"pool's best per-task chunking {text}; >= {PY_BLOCK_RATIO:.0f}x: "
                       f"{verdict(all(q >= PY_BLOCK_RATIO for _, q, _ in ratios))}.")
    for r in sorted(pick(py, workload="fixed", cost_us=1000),
                    key=lambda r: (r["form"], r["strategy"])):
        v = r["makespan_over_ideal"]
        out.append(f"- Makespan on uniform 1 ms Python tasks, {r['form']} form, strategy "
                   f"{r['strategy']} ({int(r['vectors'])} vectors): {v:.4g} x ideal; <= "
                   f"{PY_MAKESPAN}: {verdict(v <= PY_MAKESPAN)}.")
    return out


def plot(x2f, py, peer, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    series = [(f"x2f strategy {s}", pick(x2f, strategy=s)) for s in (1, 2)]
    series += [(f"pool chunksize {c}", [r for r in pick(peer, chunksize=c)
                                        if r.get("form", "vector") == "vector"])
               for c in ("1", "auto")]
    series += [(f"x2f Python {f}, strategy 2", pick(py, form=f, strategy=2))
               for f in ("vector", "block")]
    series += [("pool NumPy blocks", pick(peer, form="block"))]
    fig, axes = plt.subplots(1, 3, figsize=(16, 4.8))
    ax = axes[0]
    for i, (name, rows) in enumerate(series):
        rs = sorted(pick(rows, workload="trivial"), key=lambda r: r["vectors"])
        if rs:
            ax.plot([r["vectors"] for r in rs], [r["throughput_per_s"] for r in rs], "o-",
                    color=f"C{i}", label=name)
    ax.set(xscale="log", yscale="log", xlabel="vectors in total", ylabel="vectors per second",
           title="Throughput, trivial callback")
    ax.legend()
    for ax, workloads, title in ((axes[1], ("fixed",), "Uniform cost"),
                                 (axes[2], ("owners", "costs"),
                                  "Uneven owners (solid) / uneven costs (dashed)")):
        for i, (name, rows) in enumerate(series):
            for w, style in zip(workloads, ("o-", "s--")):
                rs = sorted(pick(rows, workload=w), key=lambda r: r["cost_us"])
                if rs:
                    ax.plot([r["cost_us"] for r in rs], [r["makespan_over_ideal"] for r in rs],
                            style, color=f"C{i}", label=name if w == workloads[0] else None)
        ax.axhline(1.0, color="grey", lw=0.8)
        ax.set(xscale="log", yscale="log", xlabel="cost per vector (µs)",
               ylabel="makespan / ideal", title=title)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def header(meta, png, cxx):
    np = meta["nproc"]
    who = "x2f_mpi and the x2f Python module" if cxx else "the x2f Python module"
    return [
        "# Benchmark results" if cxx else "# Benchmark results: Python callbacks",
        "",
        f"{np} processes for {who}, {np} workers (+1 master) for the mpi4py.futures pool, "
        f"on a machine with {meta['cores']} cores; {meta['mpi']} (shared-memory single copy: "
        f"{meta.get('single_copy', '?')}), mpi4py {meta['mpi4py']}, "
        f"Python {meta['python']}. Load average before / after: {meta['load_before']} / "
        f"{meta['load_after']}. The run took {meta['seconds']} s.",
        "",
        "Times are medians over the repetitions of the slowest process's time for one call "
        "(x2f) or one `executor.map` over all vectors (pool). Ideal = measured serial work of "
        "all vectors / number of evaluating processes."
        + (" Floor = the same spread done with two raw MPI_Alltoallv calls around the bare "
           "evaluation loop." if cxx else ""),
        "",
        f"![throughput and makespan]({os.path.basename(png)})",
        "",
    ]


def python_section(py, peer, np):
    return [
        "## Python callbacks: the x2f module against the pool",
        "",
        f"The x2f Python module on {np} processes, every one evaluating, with the same Python "
        "tasks as the pool: per vector, `fn(x, f, task)` on NumPy views of one column; per "
        "block, one vectorised NumPy evaluation of each contiguous block. The pool runs the "
        "tuple task per vector (chunksize 1 and automatic) and, for the block form, NumPy "
        "blocks of the automatic chunk size. Ideal = the serial time of the tuple task over "
        "all vectors / number of evaluating processes, for both tools.",
        "",
        *python_goals(py, peer),
        "",
    ]


def cxx_sections(x2f, peer, micro, np):
    return [
        "## Goals",
        "",
        *goals(x2f, [r for r in peer if r.get("form", "vector") == "vector"], np),
        "",
    ], [
        "## Where the time of a stage goes (x2f, slowest process per phase)",
        "",
        *phases_table(x2f),
        "",
        "## Microbenchmarks (one process)",
        "",
        *micro_table(micro),
        "",
    ]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--results", required=True)
    p.add_argument("--micro", default="", help="the microbenchmarks' report; none: no C++ part")
    p.add_argument("--meta", required=True)
    p.add_argument("--md", required=True)
    p.add_argument("--png", required=True)
    a = p.parse_args()
    rows = load(a.results)
    with open(a.meta) as f:
        meta = json.load(f)
    x2f = [r for r in rows if r["tool"] == "x2f"]
    py = [r for r in rows if r["tool"] == "x2f-python"]
    peer = [r for r in rows if r["tool"] == "mpi4py.futures"]
    np = meta["nproc"]
    cxx = bool(a.micro)
    goals_md, tail_md = [], []
    if cxx:
        with open(a.micro) as f:
            goals_md, tail_md = cxx_sections(x2f, peer, json.load(f), np)
    md = [
        *header(meta, a.png, cxx),
        *goals_md,
        *(python_section(py, peer, np) if py else []),
        "## All configurations",
        "",
        *results_table(sorted(rows, key=lambda r: (r["workload"], r["cost_us"], r["vectors"],
                                                   r["tool"], r.get("form", ""),
                                                   str(r.get("strategy", ""))))),
        "",
        *tail_md,
    ]
    with open(a.md, "w") as f:
        f.write("\n".join(md))
    plot(x2f, py, peer, a.png)


if __name__ == "__main__":
    main()
