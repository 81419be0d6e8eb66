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
        print(f"| {mpi} | {s} | {st} | {statistics.median([e for _, e, _ in v]) * 1e6:.1f} | "
              f"{statistics.median(fl) * 1e6:.1f} | {statistics.median(mp) * 1e6:.1f} | "
              f"{' / '.join(f'{r:.2f}' for r in per)} |")


if __name__ == "__main__":
    main(sys.argv[1])
