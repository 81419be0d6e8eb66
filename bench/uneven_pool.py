"""The pool peer of x2f_uneven_bench: the same uneven-work scenarios through an mpi4py.futures
pool, at every chunk size of a sweep, so that the pool is compared at its best.

Run as ``mpiexec -n W+1 python3 -m mpi4py.futures uneven_pool.py --costs-dir DIR ...``: rank 0
runs this script and the W other processes are the workers. The tasks are the ones
x2f_uneven_bench wrote into DIR (one file per scenario: the slow process, its factor and the
ideal time, then one cost in microseconds per task); the slow process of the job is the
worker of the same rank. One JSON object per scenario, chunk size and repetition.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mpi4py import MPI  # noqa: E402
from mpi4py.futures import MPIPoolExecutor  # noqa: E402

import peer_tasks  # noqa: E402
from reporting import emit  # noqa: E402


def slow_task(x):
    """x = (id, cost in us, slow worker's world rank, its factor, its sleep in us): sleep and
    spin, then the result."""
    slow = MPI.COMM_WORLD.Get_rank() == x[2]
    factor = x[3] if slow else 1.0
    if slow and x[4] > 0.0:
        time.sleep(x[4] * 1e-6)
    if x[1] > 0.0:
        peer_tasks.spin(x[1] * factor)
    return peer_tasks.result_of((x[0], x[1], 0.5, 0.75))


def read_scenario(path):
    with open(path) as f:
        slow_rank, factor, ideal, sleep = f.readline().split()
        costs = [float(line) for line in f]
    return int(slow_rank), float(factor), float(ideal), float(sleep), costs


def tasks_of(name, args):
    if name == "trivial":
        return 0.0, [(float(g + 1), 0.0, -1, 1.0, 0.0) for g in range(args.trivial)]
    slow_rank, factor, ideal, sleep, costs = read_scenario(
        os.path.join(args.costs_dir, name + ".txt"))
    # Job rank r is worker r + 1: rank 0 of the pool's job is the master.
    worker = slow_rank + 1 if slow_rank >= 0 else -1
    return ideal, [(float(g + 1), c, worker, factor, sleep) for g, c in enumerate(costs)]


def run_one(executor, tasks, chunk):
    expect = [peer_tasks.result_of((x[0], x[1], 0.5, 0.75)) for x in tasks]
    t0 = time.perf_counter()
    got = list(executor.map(slow_task, tasks, chunksize=chunk))
    seconds = time.perf_counter() - t0
    if got != expect:
        raise SystemExit("uneven_pool: results out of order or wrong")
    return seconds


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--costs-dir", required=True)
    p.add_argument("--scenarios", default="uniform,owners,lognormal1,lognormal2,lognormal3,giants,slow,expensive,stalled")
    p.add_argument("--chunks", default="1,n/8,n/16,n/32,n/64")
    p.add_argument("--reps", type=int, default=1)
    p.add_argument("--first-rep", type=int, default=0)
    p.add_argument("--trivial", type=int, default=0, help="tasks of the trivial run (0: none)")
    p.add_argument("--out", default="")
    args = p.parse_args()
    workers = MPI.COMM_WORLD.Get_size() - 1
    if workers < 1:
        raise SystemExit("uneven_pool: run under mpiexec -n W+1 ... -m mpi4py.futures")
    names = [s for s in args.scenarios.split(",") if s]
    if args.trivial > 0:
        names.append("trivial")
    out = open(args.out, "a") if args.out else None
    with MPIPoolExecutor() as executor:
        list(executor.map(slow_task, [(1.0, 0.0, -1, 1.0)] * (4 * workers), chunksize=1))
        for rep in range(args.first_rep, args.first_rep + args.reps):
            for name in names:
                ideal, tasks = tasks_of(name, args)
                for label in args.chunks.split(","):
                    seconds = run_one(executor, tasks,
                                      peer_tasks.chunk_of(label, len(tasks), workers))
                    emit({
                        "tool": "pool", "scenario": name, "method": "pool", "chunk": label,
                        "nproc": workers, "rep": rep, "tasks": len(tasks),
                        "makespan_s": seconds, "ideal_s": ideal,
                        "ratio": seconds / ideal if ideal > 0.0 else 0.0}, out)
    if out:
        out.close()


if __name__ == "__main__":
    main()
