"""python -m x2f: a short self-check of the installed package, run as a job of any size:

    mpiexec -n 4 python3 -m x2f

Every process evaluates a small function on its own vectors, in both callback forms, over a
plan that moves vectors between the processes and retries failures, and compares each result
with its own serial evaluation. Process 0 prints the version, the MPI the package was built
for and the one it runs on, and the verdict; the exit status is 1 when any process found a
fault.
"""

from __future__ import annotations

import sys

import numpy
from mpi4py import MPI

import x2f

Array = x2f.Array


def model(x: Array, f: Array) -> None:
    f[0] = x[0] + 2.0 * x[1]
    f[1] = x[0] * x[1]


def per_vector(x: Array, f: Array, task: x2f.Task) -> bool:
    model(x, f)
    return task.stage > 1 or task.column % 3 != 0  # every third column fails at first


def per_block(x: Array, f: Array, tasks: x2f.BlockTasks) -> numpy.typing.ArrayLike:
    model(x, f)
    return (tasks.stage > 1) | (tasks.columns % 3 != 0)


def check(ev: x2f.Evaluator, block: bool) -> str:
    """The fault found by one run, or ""."""
    nvec = 5 + 3 * ev.rank
    rng = numpy.random.default_rng(ev.rank)
    xf = numpy.asfortranarray(rng.uniform(-1.0, 1.0, size=(2, nvec)))
    expect = xf.copy(order="F")
    model(xf.copy(order="F"), expect)
    plan = x2f.StagePlan(2).add(x2f.Stage.random().group(1).setup()).add(
        x2f.Stage.loclev().group(2).setup())
    if block:
        result = ev.run(plan, xf, per_block, block=True)
    else:
        result = ev.run(plan, xf, per_vector)
    form = "block" if block else "per-vector"
    if not result.succeeded.all():
        return f"{form}: {result.failed} of {nvec} vectors failed: {result.errors}"
    if not numpy.array_equal(xf, expect):
        return f"{form}: results differ from a serial evaluation"
    return ""


def main() -> int:
    comm = MPI.COMM_WORLD
    ev = x2f.Evaluator(comm)
    faults = [fault for fault in (check(ev, False), check(ev, True)) if fault]
    everyone = comm.allgather(faults)
    if comm.rank == 0:
        running = MPI.Get_library_version().rstrip("\0").splitlines()[0].strip()
        print(f"x2f {x2f.__version__} from {x2f.__file__}")
        print(f"built for {x2f.mpi_family} ({x2f.mpi_library})")
        print(f"running on {running}, {comm.size} processes")
        for rank, found in enumerate(everyone):
            for fault in found:
                print(f"process {rank}: {fault}")
    ok = not any(everyone)
    if comm.rank == 0:
        print("self-check passed" if ok else "self-check FAILED", flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
