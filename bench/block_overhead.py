"""What the Python module costs around a block callback that does nothing but return True.

Run as ``mpiexec -n N python3 block_overhead.py [--columns C] [--strategy S] [--reps R]`` with
the built package on PYTHONPATH: one single-stage run of a strategy on trivial 4-row columns,
the job's columns spread evenly over the processes. Per repetition the time of a run is the
slowest process's. Rank 0 prints one JSON object: the median and the minimum, the median per
column of one process, and beside it the per-column time of the benchmark's NumPy block work
(peer_tasks.evaluate_block) on the same columns, called directly.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy  # noqa: E402
from mpi4py import MPI  # noqa: E402

import peer_tasks  # noqa: E402
import x2f  # noqa: E402
from reporting import emit  # noqa: E402


def noop(_x, _f, _tasks):
    return True


def columns(ncol):
    xf = numpy.full((4, ncol), 0.5, order="F")
    xf[1] = 0.0  # the cost row of peer_tasks: no spinning
    return xf


def timed_run(ev, plan, ncol):
    xf = columns(ncol)
    ev.comm.Barrier()
    t0 = time.perf_counter()
    result = ev.run(plan, xf, noop, block=True)
    dt = ev.comm.allreduce(time.perf_counter() - t0, op=MPI.MAX)
    if not result.succeeded.all():
        raise SystemExit("block_overhead: a vector failed")
    return dt


def numpy_work(ncol, reps):
    xf = columns(ncol)
    out = numpy.empty_like(xf)
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        peer_tasks.evaluate_block(xf, out, None)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--columns", type=int, default=125000, help="over the whole job")
    p.add_argument("--strategy", type=int, default=0)
    p.add_argument("--reps", type=int, default=100)
    args = p.parse_args()
    ev = x2f.Evaluator(MPI.COMM_WORLD)
    ncol = args.columns // ev.size + (1 if ev.rank < args.columns % ev.size else 0)
    plan = x2f.StagePlan(4).add(x2f.Stage.with_strategy(args.strategy).setup())
    timed_run(ev, plan, ncol)  # warm-up
    times = [timed_run(ev, plan, ncol) for _ in range(args.reps)]
    work = numpy_work(ncol, args.reps)
    per_process = args.columns / ev.size
    if ev.rank == 0:
        run = statistics.median(times)
        emit({
            "bench": "block_overhead", "form": "python", "nproc": ev.size,
            "columns": args.columns, "strategy": args.strategy, "reps": args.reps,
            "run_s": run, "run_min_s": min(times), "ns_per_column": run / per_process * 1e9,
            "numpy_work_ns_per_column": work / ncol * 1e9})


if __name__ == "__main__":
    main()
