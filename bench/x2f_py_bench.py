"""The Python module on the peer's workloads: every process owns vectors and evaluates.

Run as ``mpiexec -n N python3 x2f_py_bench.py ...`` with the built package on PYTHONPATH.
The vectors, their costs and the tasks are those of peer_futures.py (peer_tasks), laid out
over the N processes as the project's benchmark lays them out; each configuration is one
single-stage plan (a strategy, or the dynamic stage), run with the per-vector callback and with the block
callback. Rank 0 prints one JSON object per configuration: the median over repetitions of the
slowest process's time of one run, and the makespan against the same ideal as the pool's
(the serial time of the peer's task over all vectors / N), and the same ideal for the callback
itself (its own serial time, the fewest calls, the views made beforehand). In the block form
each timed run is followed by the callback alone on a copy of the columns, timed as the run is
(form_run_s, the median; 0 in the per-vector form): what a run that cost nothing beyond its
callback would show here.
"""

import argparse
import os
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy  # noqa: E402
from mpi4py import MPI  # noqa: E402

import peer_tasks  # noqa: E402
import x2f  # noqa: E402
from reporting import emit  # noqa: E402

FORMS = {"vector": (peer_tasks.evaluate_column, False), "block": (peer_tasks.evaluate_block, True)}


def reduce(comm, value, op):
    return comm.allreduce(value, op=op)


def stage_of(strategy):
    if strategy == peer_tasks.DYNAMIC:
        return x2f.Stage.dynamic(1)
    return x2f.Stage.with_strategy(strategy).setup()


def timed_run(ev, plan, columns, fn, block):
    xf = columns.copy(order="F")
    ev.comm.Barrier()
    t0 = time.perf_counter()
    result = ev.run(plan, xf, fn, block=block)
    return time.perf_counter() - t0, xf, result


def timed_work(comm, columns, fn):
    """The block callback alone, once on a fresh copy of all the process's columns, timed as a
    run is: after a barrier, the slowest process's time."""
    xf = columns.copy(order="F")
    F = columns.copy(order="F")
    comm.Barrier()
    t0 = time.perf_counter()
    fn(xf, F, None)
    return reduce(comm, time.perf_counter() - t0, MPI.MAX)


def measure(ev, shape, strategy, form, args):
    comm = ev.comm
    vectors = peer_tasks.owned_vectors(shape, ev.rank, ev.size)
    columns = numpy.asfortranarray(numpy.array(vectors, dtype=numpy.float64).reshape(-1, 4).T)
    expect = numpy.array([peer_tasks.result_of(v) for v in vectors]).reshape(-1, 4).T
    plan = x2f.StagePlan(4).add(stage_of(strategy))
    fn, block = FORMS[form]
    warm, xf, result = timed_run(ev, plan, columns, fn, block)
    if not (numpy.array_equal(xf, expect) and result.succeeded.all()):
        raise SystemExit("x2f_py_bench: results out of place or wrong")
    reps = peer_tasks.repetitions(args.reps, args.min_time, reduce(comm, warm, MPI.MAX))
    times, work = [], []
    for _ in range(reps):
        dt, xf, result = timed_run(ev, plan, columns, fn, block)
        if not result.succeeded.all():
            raise SystemExit("x2f_py_bench: a vector failed")
        times.append(reduce(comm, dt, MPI.MAX))
        if block:
            work.append(timed_work(comm, columns, fn))
    ideal = reduce(comm, peer_tasks.bare_seconds(vectors, args.sample), MPI.SUM) / ev.size
    # The same with the callback itself: what the form's own Python work costs beyond the task.
    form_ideal = reduce(comm, peer_tasks.bare_form_seconds(columns, fn, block, args.sample),
                        MPI.SUM) / ev.size
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    total = reduce(comm, len(vectors), MPI.SUM)
    call = statistics.median(times)
    return {
        "tool": "x2f-python", "form": form, "workload": shape["workload"], "strategy": strategy,
        "nproc": ev.size, "vectors": total, "cost_us": shape["cost_us"], "reps": reps,
        "call_s": call, "call_min_s": min(times), "throughput_per_s": total / call,
        "ideal_s": ideal, "makespan_over_ideal": call / ideal, "form_ideal_s": form_ideal,
        "form_run_s": statistics.median(work) if work else 0.0,
        "overhead_ns_per_vector": (call - ideal) / (total / ev.size) * 1e9,
        "rss_max_kb": reduce(comm, rss, MPI.MAX), "rss_min_kb": reduce(comm, rss, MPI.MIN),
    }


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    peer_tasks.add_workload_options(p)
    p.add_argument("--strategies", default="0,1,2,dynamic",
                   help="strategy numbers, and dynamic for the dynamic stage")
    p.add_argument("--forms", default="vector,block")
    args = p.parse_args()
    ev = x2f.Evaluator(MPI.COMM_WORLD)
    out = open(args.out, "w") if args.out and ev.rank == 0 else None
    for shape in peer_tasks.shapes(args, "x2f_py_bench"):
        for strategy in peer_tasks.stage_numbers(args.strategies):
            for form in args.forms.split(","):
                record = measure(ev, shape, strategy, form, args)
                if ev.rank == 0:
                    emit(record, out)
    if out:
        out.close()


if __name__ == "__main__":
    main()
