"""Turns the records of run_comparison.sh into bench/results.md and bench/results.png.

The records are JSON lines from x2f_mpi_bench ("tool": "x2f", one per strategy) and from
peer_futures.py ("tool": "mpi4py.futures", one per chunk size); the microbenchmarks come as
Google Benchmark's JSON report.
"""

import argparse
import json

P1_LIMIT, P2_RATIO, P2_MAKESPAN, P3_MAKESPAN = 1.2, 200.0, 1.02, 1.05


def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def label(r):
    if r["tool"] == "x2f":
        return f"x2f strategy {r['strategy']}"
    return f"pool chunksize {r['chunksize']}" + (f" ({r['chunk']})" if r["chunksize"] != "1"
                                                  else "")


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


def plot(x2f, peer, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    series = [(f"x2f strategy {s}", pick(x2f, strategy=s)) for s in (1, 2)]
    series += [(f"pool chunksize {c}", pick(peer, chunksize=c)) for c in ("1", "auto")]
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


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--results", required=True)
    p.add_argument("--micro", required=True)
    p.add_argument("--meta", required=True)
    p.add_argument("--md", required=True)
    p.add_argument("--png", required=True)
    a = p.parse_args()
    rows = load(a.results)
    with open(a.micro) as f:
        micro = json.load(f)
    with open(a.meta) as f:
        meta = json.load(f)
    x2f = [r for r in rows if r["tool"] == "x2f"]
    peer = [r for r in rows if r["tool"] != "x2f"]
    np = meta["nproc"]
    md = [
        "# Benchmark results",
        "",
        f"{np} processes for x2f_mpi, {np} workers (+1 master) for the mpi4py.futures pool, "
        f"on a machine with {meta['cores']} cores; {meta['mpi']} (shared-memory single copy: "
        f"{meta.get('single_copy', '?')}), mpi4py {meta['mpi4py']}, "
        f"Python {meta['python']}. Load average before / after: {meta['load_before']} / "
        f"{meta['load_after']}. The run took {meta['seconds']} s.",
        "",
        "Times are medians over the repetitions of the slowest process's time for one call "
        "(x2f) or one `executor.map` over all vectors (pool). Ideal = measured serial work of "
        "all vectors / number of evaluating processes. Floor = the same spread done with two "
        "raw MPI_Alltoallv calls around the bare evaluation loop.",
        "",
        "## Goals",
        "",
        *goals(x2f, peer, np),
        "",
        "## All configurations",
        "",
        *results_table(sorted(rows, key=lambda r: (r["workload"], r["cost_us"], r["vectors"],
                                                   r["tool"], str(r.get("strategy", ""))))),
        "",
        "## Where the time of a stage goes (x2f, slowest process per phase)",
        "",
        *phases_table(x2f),
        "",
        "## Microbenchmarks (one process)",
        "",
        *micro_table(micro),
        "",
        "![throughput and makespan](results.png)",
        "",
    ]
    with open(a.md, "w") as f:
        f.write("\n".join(md))
    plot(x2f, peer, a.png)


if __name__ == "__main__":
    main()
