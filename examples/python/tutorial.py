"""The x2f tutorial: run with  mpiexec -n 4 python3 tutorial.py  (see docs/python.md)."""

import numpy as np
import numpy.typing as npt
from mpi4py import MPI

import x2f

comm = MPI.COMM_WORLD
ev = x2f.Evaluator(comm)

# Every process holds its own vectors, one per column: 2 inputs, 3 results, so ldxf = 3.
nx, nf, nvec = 2, 3, 50 + 10 * comm.rank
rng = np.random.default_rng(comm.rank)
xf = np.zeros((3, nvec), order="F")
xf[:nx] = rng.uniform(-2.0, 2.0, size=(nx, nvec))
inputs = xf.copy(order="F")

Array = npt.NDArray[np.float64]  # what the callbacks get: views of the float64 columns


def rosenbrock(x: Array, f: Array, task: x2f.Task) -> bool:
    """One vector: x holds its inputs, f receives its results (NumPy views, no copies)."""
    if abs(x[0]) > 1.9:
        return False  # outside the model's domain: a failure, retried in the next stage
    f[0] = (1.0 - x[0]) ** 2 + 100.0 * (x[1] - x[0] ** 2) ** 2
    f[1] = -2.0 * (1.0 - x[0]) - 400.0 * x[0] * (x[1] - x[0] ** 2)
    f[2] = 200.0 * (x[1] - x[0] ** 2)
    return True


# Spread the vectors at random; then retry each failure on a process that has not tried it.
plan = (x2f.StagePlan(nx)
        .add(x2f.Stage.random().group(1).setup())
        .add(x2f.Stage.pref(0).group(2).setup()))
result = ev.run(plan, xf, rosenbrock)
print(f"process {comm.rank}: {nvec - result.failed} of {nvec} evaluated, "
      f"{result.failed} failed after {result.attempts.max()} attempts", flush=True)
# The run as process 0 saw it: each stage's counts and times, the failures by exception class.
if comm.rank == 0:
    print(result.summary(), end="", flush=True)

# The same with a block callback: one vectorised call per block of columns.


def rosenbrock_block(X: Array, F: Array, tasks: x2f.BlockTasks) -> npt.NDArray[np.bool_]:
    x0, x1 = X
    F[0] = (1.0 - x0) ** 2 + 100.0 * (x1 - x0 ** 2) ** 2
    F[1] = -2.0 * (1.0 - x0) - 400.0 * x0 * (x1 - x0 ** 2)
    F[2] = 200.0 * (x1 - x0 ** 2)
    ok: npt.NDArray[np.bool_] = np.abs(x0) <= 1.9  # one success flag per column
    return ok


xb = inputs.copy(order="F")
blocks = ev.run(plan, xb, rosenbrock_block, block=True)
same = np.array_equal(blocks.succeeded, result.succeeded) and np.allclose(
    xb[:, blocks.succeeded], xf[:, result.succeeded], rtol=1e-12, atol=0.0)
if comm.allreduce(int(same), op=MPI.MIN) and comm.rank == 0:
    print("per-vector and block callbacks agree", flush=True)

# Progress: the ready-made bar on process 0's standard error (one line redrawn on a terminal,
# plain lines in a log), and a callback of one's own beside it. It is called during each
# stage on process progress_rank about every progress_interval seconds, and after each stage
# on every process, with counts of the whole job.
bar = x2f.progress_bar(0)


def show(p: x2f.Progress) -> None:
    bar(p)
    if p.stage_end and p.stage == p.nstage and comm.rank == 0:
        print(f"progress: {p.done} done, {p.failed} failed of {p.total}", flush=True)


again = ev.run(plan, inputs.copy(order="F"), rosenbrock, progress=show, progress_interval=0.1)
