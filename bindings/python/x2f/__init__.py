"""x2f: evaluate a function on many vectors in parallel over MPI, in place, from NumPy.

Every process of an mpi4py communicator calls ``Evaluator.run`` at the same time with the same
plan and its own vectors, the columns of a Fortran-ordered float64 array of shape
(ldxf, nvec); the library shares the work among the processes and hands every result back in
place, in the caller's order, with an outcome per vector::

    from mpi4py import MPI
    import numpy as np
    import x2f

    ev = x2f.Evaluator(MPI.COMM_WORLD)
    plan = x2f.StagePlan(2).add(x2f.Stage.random().group(1).setup())
    xf = np.asfortranarray(np.random.rand(3, 100))      # rows 0..1 in, rows 0..2 out

    def fn(x, f, task):
        f[0], f[1], f[2] = x[0] + x[1], x[0] * x[1], x[0] - x[1]
        return True

    result = ev.run(plan, xf, fn)
    assert result.succeeded.all()
"""

from dataclasses import dataclass, field

import numpy

from . import _core
from ._core import (BlockTasks, Error, PlanError, Progress, ProgressBar, Stage, StagePlan,
                    Task, progress_bar)

for _cls in (BlockTasks, Error, PlanError, Progress, ProgressBar, Stage, StagePlan, Task):
    _cls.__module__ = __name__  # shown as x2f.Stage, x2f.PlanError, ...

__all__ = ["Evaluator", "Result", "StageStats", "PhaseTime", "Stage", "StagePlan", "Task",
           "BlockTasks", "Progress", "ProgressBar", "progress_bar", "Error", "PlanError"]


@dataclass(frozen=True)
class PhaseTime:
    """CPU and wall time of one phase of a stage, in seconds, on this process."""
    cpu: float
    wall: float


@dataclass(frozen=True)
class StageStats:
    """Named statistics of one stage on this process."""
    stage: int
    group: int
    strategy: int
    todo: int  # own vectors still to do at the start of the stage
    kept: int  # own vectors evaluated here
    received: int  # vectors of other processes evaluated here
    left: int  # own vectors still to do after the stage
    whole: PhaseTime
    distribution: PhaseTime
    first_sort: PhaseTime
    serving: PhaseTime
    failure_check: PhaseTime
    own_share_cpu: float
    wait_cpu: float
    collect_cpu: float
    complete_cpu: float
    evaluated_for_others: int
    taken_by_others: int
    chunks: int
    wait_seconds: float


_core._set_stats_types(StageStats, PhaseTime)  # the run makes their instances


@dataclass
class Result:
    """What a run hands back on every process, one entry per column of its own array."""
    succeeded: numpy.ndarray  # bool: an evaluation succeeded; the column holds its result
    attempts: numpy.ndarray  # int32: evaluations over all stages
    last_rank: numpy.ndarray  # int32: rank that evaluated the vector last, -1 if none did
    errors: dict = field(default_factory=dict)  # column -> message of the latest exception
    stages: list = field(default_factory=list)  # StageStats, one per stage that ran
    stats: numpy.ndarray = None  # the 100-slot statistics array of x2f_mpi
    eval_mode: int = 0  # the evaluation settings as the group callback left them
    eval_param: float = 0.0

    @property
    def failed(self):
        """The number of this process's vectors that did not succeed."""
        return int(self.succeeded.size - numpy.count_nonzero(self.succeeded))

    @property
    def all_succeeded(self):
        return self.failed == 0


class Evaluator:
    """Evaluates a function on the columns of every process of an mpi4py communicator.

    Construction is collective: the evaluator works on a duplicate of ``comm``. It owns its
    state (set-ups, strategy records), so several evaluators work side by side; state carries
    over from one run to the next as a plan asks.
    """

    def __init__(self, comm):
        self._core = _core.Evaluator(comm)

    @property
    def comm(self):
        """The communicator the evaluator was made on."""
        return self._core.comm

    @property
    def rank(self):
        return self._core.rank

    @property
    def size(self):
        return self._core.size

    def run(self, plan, xf, fn, *, nf=None, block=False, eval_mode=0, eval_param=0.0,
            group=None, progress=None):
        """Runs ``plan`` on the columns of ``xf`` with ``fn``; collective, returns a Result.

        xf: numpy.ndarray, float64, order='F', shape (ldxf, nvec): column j holds vector j in
        rows 0..nx-1 (nx = plan.nx) and gets its result in rows 0..nf-1 (nf defaults to ldxf).
        Evaluated in place: no copy is made, and the array must be writeable.

        fn, per vector (block=False): fn(x, f, task) -> bool, with x the vector's nx inputs
        (read-only) and f its nf outputs, NumPy views valid during the call only; task says
        where the vector comes from (Task). True is a success, False a failure.

        fn, per block (block=True): fn(X, F, tasks) -> ok, called once per contiguous block of
        columns this process evaluates (its own share of a stage, each block it receives);
        X is (nx, ncol) and read-only, F is (nf, ncol), tasks a BlockTasks; ok is one truth
        value per column, or one for the whole block.

        A Python exception raised by fn fails that vector (or every vector of the block); its
        text is kept in Result.errors when no later attempt succeeds.

        group(igroup, eval_mode, eval_param) -> None or (eval_mode, eval_param) is called when
        the stage group changes; progress(Progress) after each stage (x2f.progress_bar() draws
        a bar on one process's standard error).

        Raises TypeError or ValueError for a bad array or callback on any process, PlanError
        or Error for a bad plan or a failed group or progress callback: on every process, with
        the same message.
        """
        if nf is None:
            shape = getattr(xf, "shape", ())
            nf = shape[0] if len(shape) == 2 else 1
        raw = self._core.run(plan, xf, fn, nf, bool(block), eval_mode, eval_param, group,
                             progress)
        succeeded, attempts, last_rank, errors, stages, stats, mode, param = raw
        return Result(succeeded, attempts, last_rank, errors, stages, stats, mode, param)
