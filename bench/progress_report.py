"""The table of bench/run_progress.sh's records: per MPI and size, the median over rounds of the
evaluator with progress over without (this build), and of the evaluator without progress over
x2f_mpi in the same job, for this build and the base one; with the load averages seen.
    python3 bench/progress_report.py bench/results/progress_results.jsonl"""
import statistics
import sys

from reporting import load


def main(path):
    rows = {}
    for r in load(path):
        key = (r["mpi"], r["vectors_per_process"])
        row = rows.setdefault(key, {"progress": [], "progress_base": [], "this": [], "base": [],
                                    "load": []})
        row[r["build"]].append(r["ratio"])
        row["load"].append(r["load1"])
        if "progress_ratio" in r:
            row["progress" if r["build"] == "this" else "progress_base"].append(
                r["progress_ratio"])
    print("| MPI | vectors per process | rounds | with progress / without (this) "
          "| with progress / without (base) "
          "| evaluator / x2f_mpi (this) | evaluator / x2f_mpi (base) | load1 |")
    print("|---|---|---|---|---|---|---|---|")
    for (mpi, v), row in sorted(rows.items()):
        med = {k: statistics.median(row[k]) if row[k] else float("nan")
               for k in ("progress", "progress_base", "this", "base")}
        print(f"| {mpi} | {v} | {len(row['progress'])} | {med['progress']:.4f} "
              f"| {med['progress_base']:.4f} | {med['this']:.4f} | {med['base']:.4f} "
              f"| {min(row['load']):.1f}-{max(row['load']):.1f} |")


if __name__ == "__main__":
    main(sys.argv[1])
