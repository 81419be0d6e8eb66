"""The goals table of the evaluator against x2f_mpi and the floor, from the lines that
run_evaluator_overhead.sh appends: per MPI, strategy, size and run setting, the ratio
evaluator / x2f_mpi of every round (each a median over the job's interleaved calls), and for the
small call the evaluator's time over the floor of x2f_mpi_bench run in the same round.
    python3 bench/evaluator_overhead_report.py bench/results/evaluator_overhead.jsonl
"""
import json
import statistics
import sys
from collections import defaultdict


def setting(d):
    # The default run sends the columns and reads the steady clock (processor time before).
    return ("default" if d["want_columns"] and d["timing"] == "wall" else
            f"columns {'on' if d['want_columns'] else 'off'}, timing {d['timing']}")


def load(path):
    rounds = defaultdict(int)  # (mpi, kind key) -> rounds seen, as lines come in round order
    rows = []
    for line in open(path):
        d = json.loads(line)
        if d.get("bench") == "evaluator_vs_x2f_mpi":
            key = (d["mpi"], d["strategy"], d["vectors_per_process"], setting(d))
        else:
            key = (d["mpi"], d["strategy"], "floor")
        rounds[key] += 1
        d["round_seen"] = rounds[key]
        rows.append(d)
    return rows


def main(path):
    rows = load(path)
    ratios = defaultdict(list)
    ev_small = defaultdict(list)
    floors = {}
    loads = [d["load1"] for d in rows]
    for d in rows:
        if d.get("bench") == "evaluator_vs_x2f_mpi":
            n = d["nproc"] * d["vectors_per_process"]
            ratios[(d["mpi"], d["strategy"], n, setting(d))].append(d["ratio"])
            if d["vectors_per_process"] * d["nproc"] == 1000:
                ev_small[(d["mpi"], d["strategy"], setting(d))].append(
                    (d["round_seen"], d["evaluator_run_s"], d["x2f_mpi_call_s"]))
        elif d.get("workload") == "trivial":
            floors[(d["mpi"], d["strategy"], d["round_seen"])] = (d["floor_s"], d["call_s"])
    print(f"Load average (1 min) at the start of the jobs: {min(loads):.1f} to {max(loads):.1f},"
          f" median {statistics.median(loads):.1f}.\n")
    print("## Evaluator / x2f_mpi (target <= 1.00), every round\n")
    print("| MPI | strategy | vectors | run setting | ratio per round | median |")
    print("| --- | --- | --- | --- | --- | --- |")
    for (mpi, s, n, st), v in sorted(ratios.items()):
        print(f"| {mpi} | {s} | {n:.0e} | {st} | {' / '.join(f'{r:.2f}' for r in v)} | "
              f"{statistics.median(v):.2f} |")
    print("\n## Small call: 1,000 vectors, evaluator / floor (target <= 1.5 by default, "
          "<= 1.2 with no clock)\n")
    print("| MPI | strategy | run setting | evaluator µs | floor µs | x2f_mpi µs (its job) | "
          "evaluator / floor per round |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for (mpi, s, st), v in sorted(ev_small.items()):
        per = []
        for rnd, ev, _ in v:
            floor = floors.get((mpi, s, rnd))
            if floor:
                per.append(ev / floor[0])
        fl = [floors[(mpi, s, r)][0] for r, _, _ in v if (mpi, s, r) in floors]
        mp = [floors[(mpi, s, r)][1] for r, _, _ in v if (mpi, s, r) in floors]
        if not fl:  # the round's floor job is still to come
            continue
        print(f"| {mpi} | {s} | {st} | {statistics.median([e for _, e, _ in v]) * 1e6:.1f} | "
              f"{statistics.median(fl) * 1e6:.1f} | {statistics.median(mp) * 1e6:.1f} | "
              f"{' / '.join(f'{r:.2f}' for r in per)} |")


def phases(path):
    """Per MPI, strategy and size, under processor time with no columns (like with like): each
    phase's x2f_mpi / evaluator µs, the medians over rounds of the jobs' medians."""
    per = defaultdict(lambda: defaultdict(list))
    names = []
    for line in open(path):
        d = json.loads(line)
        if (d.get("bench") != "evaluator_vs_x2f_mpi" or "phases_us" not in d
                or d["timing"] != "processor" or d["want_columns"]):
            continue
        names = names or list(d["phases_us"])
        for name, pair in d["phases_us"].items():
            per[(d["mpi"], d["strategy"], d["nproc"] * d["vectors_per_process"])][name].append(pair)
    if not per:
        return
    print("\n## Phases, columns off, processor time: x2f_mpi / evaluator µs (mean over "
          "processes)\n")
    print("| MPI | strategy | vectors | " + " | ".join(n.replace("_", " ") for n in names) + " |")
    print("|" + " --- |" * (3 + len(names)))
    for (mpi, s, n), ph in sorted(per.items()):
        cells = []
        for name in names:
            pairs = ph[name]
            a = statistics.median(p[0] for p in pairs)
            b = statistics.median(p[1] for p in pairs)
            cells.append(f"{a:.1f} / {b:.1f}")
        print(f"| {mpi} | {s} | {n:.0e} | " + " | ".join(cells) + " |")


def big_stage(path):
    """x2f_mpi's traced stage of strategy 1 at its largest size against the honest floor: the
    cut phases (mean over processes) beside the bounds measured in the same job, µs."""
    rows = [json.loads(line) for line in open(path)]
    rows = [d for d in rows if d.get("workload") == "trivial" and "cut_exchange_s" in d
            and d["strategy"] == 1 and d["vectors"] >= 10000]
    if not rows:
        return
    cols = [("call", "call_s"), ("floor", "floor_s"), ("stage / floor", "stage_over_floor"),
            ("exchange", "cut_exchange_s"), ("floor's exchange", "floor_exchange_s"),
            ("first sort", "cut_first_sort_s"), ("grouping bound", "bound_grouping_s"),
            ("distribution", "cut_distribution_s"), ("failure check", "cut_failure_check_s"),
            ("completion", "cut_completion_s"), ("closing barrier", "cut_closing_barrier_s"),
            ("exit (restore, statistics)", "cut_exit_s"), ("restore bound", "bound_restore_s")]
    print("\n## x2f_mpi's big stage, strategy 1, against the floor (µs; stage / floor a ratio)\n")
    print("| MPI | vectors | round | load | " + " | ".join(c for c, _ in cols) + " |")
    print("|" + " --- |" * (4 + len(cols)))
    for d in sorted(rows, key=lambda d: (d["mpi"], d["vectors"], d["round"])):
        cells = [f"{d[k]:.2f}" if k == "stage_over_floor" else f"{d[k] * 1e6:.1f}"
                 for _, k in cols]
        print(f"| {d['mpi']} | {d['vectors']} | {d['round']} | {d['load1']} | "
              + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1])
    phases(sys.argv[1])
    big_stage(sys.argv[1])
