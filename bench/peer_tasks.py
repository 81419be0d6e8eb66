"""Workloads of the Python benchmarks: the same vectors and results as the project's benchmark.

A vector is (id, cost in microseconds, x3, x4); its result keeps the id and transforms the other
rows the same way as the project's callback, after spinning for the cost. The tasks come in the
forms the tools take: a tuple per task (the pool), a NumPy column per call (x2f's per-vector
callback) and a NumPy block of columns per call (x2f's block callback, the pool's chunks).
"""

import math
import resource
import time

import numpy

ROWS = 4
OFFSETS = numpy.arange(1.0, ROWS).reshape(ROWS - 1, 1)  # row k of a result adds k


def budget_vectors(work_ms, cost_us):
    return max(1, int(work_ms * 1000.0 / cost_us))


def vectors_of(shape, rank, nproc):
    """Vectors owned by rank `rank` of `nproc`, as the project's benchmark lays them out."""
    kind = shape["workload"]
    if kind == "trivial":
        return shape["size"] // nproc + (1 if rank < shape["size"] % nproc else 0)
    if kind == "owners":
        return shape["owner_unit"] * (rank + 1)
    return budget_vectors(shape["work_ms"], shape["cost_us"])


def owned_vectors(shape, rank, nproc):
    """The vectors of rank `rank`, in order of their global ids."""
    total = sum(vectors_of(shape, r, nproc) for r in range(nproc))
    g = sum(vectors_of(shape, r, nproc) for r in range(rank))
    out = []
    for i in range(vectors_of(shape, rank, nproc)):
        if shape["workload"] == "trivial":
            cost = 0.0
        elif shape["workload"] == "costs":
            cost = shape["cost_us"] * 2.0 * (g + 0.5) / total
        else:
            cost = shape["cost_us"]
        out.append((float(g + 1), cost, 0.25 * (2 + i % 7), 0.25 * (3 + i % 7)))
        g += 1
    return out


def make_vectors(shape, nproc):
    """All vectors of the job in order of their global ids (the pool has one owner)."""
    return [v for r in range(nproc) for v in owned_vectors(shape, r, nproc)]


def spin(micros):
    end = time.perf_counter() + micros * 1e-6
    while time.perf_counter() < end:
        pass


def result_of(x):
    """The result of vector x without its cost."""
    n = len(x)
    return (x[0],) + tuple(0.5 * x[k % n] + k for k in range(1, n))


def evaluate(x):
    """Spin for the vector's cost, then return its result."""
    if x[1] > 0.0:
        spin(x[1])
    return result_of(x)


def evaluate_column(x, f, _task):
    """x2f's per-vector form: x and f are NumPy views of one column's inputs and outputs."""
    v = x.tolist()
    if v[1] > 0.0:
        spin(v[1])
    f[0], f[1], f[2], f[3] = result_of(v)
    return True


def evaluate_block(X, F, _tasks):
    """x2f's block form: one vectorised evaluation of a block of columns (rows 0..3)."""
    cost = float(X[1].sum())
    if cost > 0.0:
        spin(cost)
    F[0] = X[0]
    F[1:ROWS] = 0.5 * X[1:ROWS] + OFFSETS
    return True


def evaluate_chunk(X):
    """The pool's block form: a chunk of columns in, its results out."""
    F = X.copy()
    evaluate_block(X, F, None)
    return F


def bare_seconds(vectors, sample):
    """Serial time of evaluating every vector once; estimated from a strided sample when the
    vectors carry a cost, so that the estimate does not take the whole job's work."""
    if len(vectors) > sample and any(v[1] > 0.0 for v in vectors):
        step = len(vectors) / sample
        picked = [vectors[int(k * step)] for k in range(sample)]
        scale = len(vectors) / len(picked)
    else:
        picked, scale = vectors, 1.0
    t0 = time.perf_counter()
    for v in picked:
        evaluate(v)
    return (time.perf_counter() - t0) * scale


def bare_form_seconds(columns, fn, block, sample):
    """Serial time of an x2f callback itself on this process's columns, the views made
    beforehand: in the block form one call on all of them (the fewest calls there can be), in
    the vector form one call per column, estimated from a strided sample when there are many."""
    F = columns.copy(order="F")
    if block:
        best = float("inf")
        for _ in range(3):
            t0 = time.perf_counter()
            fn(columns, F, None)
            best = min(best, time.perf_counter() - t0)
        return best if columns.shape[1] > 0 else 0.0
    n = columns.shape[1]
    picked = range(n) if n <= sample else [int(k * n / sample) for k in range(sample)]
    views = [(columns[:, j], F[:, j]) for j in picked]
    t0 = time.perf_counter()
    for x, f in views:
        fn(x, f, None)
    return (time.perf_counter() - t0) * n / max(len(views), 1)


def peak_rss_kb(_):
    """Peak resident memory of the process that runs this task, in KiB."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


DYNAMIC = 5  # the strategy number a dynamic stage reports


def stage_numbers(names):
    """The stages that a comma-separated list names, as numbers: a strategy 0..4, or the
    dynamic stage ("dynamic") as DYNAMIC."""
    return [DYNAMIC if n == "dynamic" else int(n) for n in names.split(",")]


def stage_label(number):
    return "dynamic stage" if number == DYNAMIC else f"strategy {number}"


def add_workload_options(p):
    """The options of an argparse parser that shapes() and the repetitions read, and --out."""
    p.add_argument("--workloads", default="trivial,fixed,owners,costs")
    p.add_argument("--sizes", default="1000,10000,100000,1000000")
    p.add_argument("--costs", default="10,100,1000")
    p.add_argument("--reps", type=int, default=5, help="at least")
    p.add_argument("--min-time", type=float, default=0.5,
                   help="seconds per configuration, reached with more repetitions")
    p.add_argument("--work-ms", type=float, default=200.0)
    p.add_argument("--owner-unit", type=int, default=10)
    p.add_argument("--sample", type=int, default=2000)
    p.add_argument("--out", default="")


def shapes(args, tool):
    """The workloads that args names, one dict each: trivial per size, the others per cost."""
    for w in args.workloads.split(","):
        if w == "trivial":
            for n in (int(s) for s in args.sizes.split(",")):
                yield {"workload": w, "size": n, "cost_us": 0.0}
        elif w in ("fixed", "owners", "costs"):
            for c in (float(s) for s in args.costs.split(",")):
                yield {"workload": w, "size": 0, "cost_us": c, "work_ms": args.work_ms,
                       "owner_unit": args.owner_unit}
        else:
            raise SystemExit(f"{tool}: unknown workload {w}")


MAX_REPS = 200


def repetitions(at_least, min_time, first_s):
    """How often to time a configuration whose first run took first_s: at least at_least
    times, more for short runs, up to min_time seconds, at most MAX_REPS."""
    fits = int(min_time / first_s) if first_s > 0 else MAX_REPS
    return max(at_least, min(MAX_REPS, fits))


def chunk_of(label, n, workers):
    """A pool's chunk size given as a number, as n/k for n tasks (rounded up), or as auto
    (the usual heuristic of process pools: about four chunks per worker); at least 1."""
    if label == "auto":
        return max(1, math.ceil(n / (4 * workers)))
    if label.startswith("n/"):
        return max(1, math.ceil(n / int(label[2:])))
    return max(1, int(label))
