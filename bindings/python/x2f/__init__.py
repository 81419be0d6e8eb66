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

Columns, rows and ranks count from 0, as NumPy indexes the array: ``task.column``,
``tasks.columns`` and the keys of ``Result.errors`` are indices into the owner's array. Stages
and groups count from 1, as in the plan. (The C++ interface counts columns from 1, as the
library's Fortran-style arrays do.)

``x2f.__version__`` is the library's version; ``python -m x2f`` under ``mpiexec`` checks the
installed package and says which MPI it was built for (``x2f.mpi_family``).
"""

from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Literal, Optional, Tuple, Union, overload

import numpy
import numpy.typing

from . import _core
from ._core import (ArgumentError, BlockTasks, CallbackError, Error, PlanError, Progress,
                    ProgressBar, Stage, StagePlan, Task, progress_bar)
from ._version import __version__, mpi_family, mpi_library

for _cls in (ArgumentError, BlockTasks, CallbackError, Error, PlanError, Progress, ProgressBar,
             Stage, StagePlan, Task):
    _cls.__module__ = __name__  # shown as x2f.Stage, x2f.PlanError, ...
Error.__doc__ = """A run refused or ended on every process, with the same message everywhere: a
plan that cannot run on the communicator, a failed group or progress callback."""
PlanError.__doc__ = """A stage or plan that breaks the plan's rules (a ValueError); the message
names the stage."""

__all__ = ["Evaluator", "Result", "StageStats", "PhaseTime", "Stage", "StagePlan", "Task",
           "BlockTasks", "Progress", "ProgressBar", "progress_bar", "VectorError", "Error",
           "ArgumentError", "PlanError", "CallbackError",
           "VectorFunction", "BlockFunction", "GroupFunction", "ProgressFunction",
           "__version__", "mpi_family", "mpi_library"]

Array = numpy.typing.NDArray[numpy.float64]
#: A journal folder: a str or an os.PathLike of one.
PathLike = Union[str, "os.PathLike[str]"]
#: fn(x, f, task) -> bool: one vector's inputs (read-only) and outputs, and where it comes from.
VectorFunction = Callable[[Array, Array, Task], bool]
#: fn(X, F, tasks) -> ok: a block's inputs (nx, ncol), outputs (nf, ncol), one truth per column
#: or one for the block.
BlockFunction = Callable[[Array, Array, BlockTasks], Union[bool, numpy.typing.ArrayLike]]
#: group(igroup, eval_mode, eval_param) -> None or new (eval_mode, eval_param).
GroupFunction = Callable[[int, int, float], Optional[Tuple[int, float]]]
#: progress(state) during and after each stage; x2f.progress_bar() makes one.
ProgressFunction = Callable[[Progress], Any]


@dataclass(frozen=True)
class VectorError:
    """The latest exception that failed a vector's evaluation."""
    type: str  # the exception's class, qualified ("ValueError", "mymodule.Fault")
    message: str  # str() of the exception
    traceback: str  # the formatted traceback, as traceback.format_exception gives it
    rank: int  # rank of the process whose evaluation raised it

    def __str__(self) -> str:
        return f"{self.type}: {self.message}" if self.message else self.type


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


_DYNAMIC = 5  # the strategy number of a dynamic stage
_STRATEGY_NAMES = {0: "no sharing", 1: "random", 2: "local levelling", 3: "stratified",
                   4: "preferred processor", _DYNAMIC: "dynamic"}


def _stage_line(st: StageStats) -> str:
    name = _STRATEGY_NAMES.get(st.strategy, f"strategy {st.strategy}")
    line = (f"stage {st.stage}, {name}, group {st.group}: {st.todo} to do, {st.left} left; "
            f"evaluated here {st.kept} own, {st.received} of other processes; "
            f"{st.whole.wall:.3g} s wall, {st.whole.cpu:.3g} s processor")
    if st.strategy == _DYNAMIC:
        line += f"; waited {st.wait_seconds:.3g} s for work"
    return line


def _failure_lines(result: "Result") -> List[str]:
    kinds: Dict[str, List[Any]] = {}  # kind -> [count, first column, message]
    for j in numpy.flatnonzero(~result.succeeded.astype(bool)):
        error = result.errors.get(int(j))
        if error is None:
            kind, message = "(no exception: the evaluation reported a failure)", ""
        else:
            kind, message = error.type or "(exception of no named type)", error.message
        kinds.setdefault(kind, [0, int(j), message])[0] += 1
    if not kinds:
        return []
    lines = ["failed vectors by error type:"]
    for kind, (count, first, message) in sorted(kinds.items(), key=lambda k: (-k[1][0], k[0])):
        tail = f": {message}" if message else ""
        lines.append(f"  {count} {kind}, first column {first}{tail}")
    return lines


@dataclass
class Result:
    """What a run hands back on every process, one entry per column of its own array.

    Index j of ``succeeded``, ``attempts``, ``last_rank`` and ``journaled``, and key j of
    ``errors``, is column j (from 0) of the array given to ``Evaluator.run``.
    """
    succeeded: numpy.typing.NDArray[numpy.bool_]  # the column holds its result
    attempts: numpy.typing.NDArray[numpy.int32]  # evaluations over all stages
    last_rank: numpy.typing.NDArray[numpy.int32]  # rank that evaluated it last, -1 if none did
    errors: Dict[int, VectorError] = field(default_factory=dict)  # column -> latest exception
    stages: List[StageStats] = field(default_factory=list)  # one per stage that ran
    stats: Optional[Array] = None  # the 100-slot statistics array of x2f_mpi
    eval_mode: int = 0  # the evaluation settings as the group callback left them
    eval_param: float = 0.0
    #: filled from the journal (run's journal=), not evaluated in this run
    journaled: numpy.typing.NDArray[numpy.bool_] = field(
        default_factory=lambda: numpy.zeros(0, dtype=numpy.bool_))
    journal_bad_records: int = 0  # records of the journal skipped as damaged

    @property
    def failed(self) -> int:
        """The number of this process's vectors that did not succeed."""
        return int(self.succeeded.size - numpy.count_nonzero(self.succeeded))

    @property
    def all_succeeded(self) -> bool:
        """Every vector of this process succeeded."""
        return self.failed == 0

    def summary(self) -> str:
        """A short text of this process's part of the run, one line each.

        The vectors, succeeded and failed (and how many the journal filled); per stage its
        strategy and group, its own vectors to do and left after it, the evaluations made here
        (own and other processes') and its wall and processor time; then the failed vectors
        counted by the class of the exception they raised last (those that raised none apart),
        most frequent first, each with the first such column (from 0) and its message.
        """
        n = int(self.succeeded.size)
        lines = [f"{n} vectors: {n - self.failed} succeeded, {self.failed} failed"]
        filled = int(numpy.count_nonzero(self.journaled))
        if filled:
            lines[0] += f"; {filled} filled from the journal"
        lines += [_stage_line(st) for st in self.stages]
        lines += _failure_lines(self)
        return "\n".join(lines) + "\n"


class Evaluator:
    """Evaluates a function on the columns of every process of an mpi4py communicator.

    Construction is collective: the evaluator works on a duplicate of ``comm``. It owns its
    state (set-ups, strategy records), so several evaluators work side by side; state carries
    over from one run to the next as a plan asks.
    """

    def __init__(self, comm: Any) -> None:
        self._core = _core.Evaluator(comm)

    @property
    def comm(self) -> Any:
        """The mpi4py communicator the evaluator was made on."""
        return self._core.comm

    @property
    def rank(self) -> int:
        """This process's rank in the communicator."""
        return self._core.rank

    @property
    def size(self) -> int:
        """The number of processes of the communicator."""
        return self._core.size

    # The form of fn goes with block: a type checker sees a block function passed without
    # block=True.
    @overload
    def run(self, plan: StagePlan, xf: Array, fn: VectorFunction, *, nf: Optional[int] = ...,
            block: Literal[False] = ..., eval_mode: int = ..., eval_param: float = ...,
            group: Optional[GroupFunction] = ...,
            progress: Optional[ProgressFunction] = ..., progress_rank: int = ...,
            progress_interval: float = ...,
            journal: Optional[PathLike] = ..., journal_name: str = ...,
            journal_commit_ms: int = ..., journal_keep_failed: bool = ...) -> Result: ...

    @overload
    def run(self, plan: StagePlan, xf: Array, fn: BlockFunction, *, nf: Optional[int] = ...,
            block: Literal[True], eval_mode: int = ..., eval_param: float = ...,
            group: Optional[GroupFunction] = ...,
            progress: Optional[ProgressFunction] = ..., progress_rank: int = ...,
            progress_interval: float = ...,
            journal: Optional[PathLike] = ..., journal_name: str = ...,
            journal_commit_ms: int = ..., journal_keep_failed: bool = ...) -> Result: ...

    def run(self, plan: StagePlan, xf: Array, fn: Any, *, nf: Optional[int] = None,
            block: bool = False, eval_mode: int = 0, eval_param: float = 0.0,
            group: Optional[GroupFunction] = None,
            progress: Optional[ProgressFunction] = None, progress_rank: int = 0,
            progress_interval: float = 0.5,
            journal: Optional[PathLike] = None, journal_name: str = "",
            journal_commit_ms: int = 1000, journal_keep_failed: bool = False) -> Result:
        """Runs ``plan`` on the columns of ``xf`` with ``fn``; collective, returns a Result.

        xf: numpy.ndarray, float64, order='F', shape (ldxf, nvec): column j holds vector j in
        rows 0..nx-1 (nx = plan.nx) and gets its result in rows 0..nf-1 (nf defaults to ldxf).
        Evaluated in place: no copy is made, and the array must be writeable.

        fn, per vector (block=False): fn(x, f, task) -> bool, with x the vector's nx inputs
        (read-only) and f its nf outputs, NumPy views valid during the call only; task says
        where the vector comes from (Task; task.column counts from 0). True is a success,
        False a failure.

        fn, per block (block=True): fn(X, F, tasks) -> ok, called once per contiguous block of
        columns this process evaluates (its own share of a stage, each block it receives);
        X is (nx, ncol) and read-only, F is (nf, ncol), tasks a BlockTasks; ok is one truth
        value per column, or one for the whole block.

        A Python exception raised by fn fails that vector (or every vector of the block); its
        class, text, traceback and rank are kept in Result.errors (a VectorError) when no
        later attempt succeeds.

        group(igroup, eval_mode, eval_param) -> None or (eval_mode, eval_param) is called when
        the stage group changes; progress(Progress) after each stage on every process, and
        during each stage on process progress_rank about every progress_interval seconds (0:
        after stages only), with job-wide counts (x2f.progress_bar() draws a bar on one
        process's standard error).

        journal: a folder (made if missing) where every process records each evaluation it
        makes, in a file of its own. A run given a folder that holds journals first fills every
        column whose vector has a successful record (Result.journaled) and evaluates only the
        rest: a killed job run again with the same folder goes on where it stopped.
        journal_name is part of every vector's key; journal_commit_ms the longest time between
        two commits of a journal (each stage's end commits too); journal_keep_failed keeps the
        vectors whose recorded attempts all failed as failed instead of evaluating them again.
        A folder that cannot be written, journals of another nx, nf or name, or a folder that
        another running job writes raise x2f.Error on every process before any stage.

        Raises TypeError or ArgumentError (a ValueError) for a bad array or callback on any
        process, PlanError (a ValueError) for a bad plan, CallbackError for a group or
        progress callback that raised: on every process, with the same message. All but
        TypeError are x2f.Error.
        """
        if nf is None:
            shape: Tuple[int, ...] = getattr(xf, "shape", ())
            nf = shape[0] if len(shape) == 2 else 1
        folder = "" if journal is None else os.fspath(journal)
        raw = self._core.run(plan, xf, fn, nf, bool(block), eval_mode, eval_param, group,
                             progress, progress_rank, progress_interval, folder, journal_name,
                             journal_commit_ms, bool(journal_keep_failed))
        succeeded, attempts, last_rank, errors, stages, stats, mode, param, journaled, bad = raw
        errors = {j: VectorError(*e) for j, e in errors.items()}
        return Result(succeeded, attempts, last_rank, errors, stages, stats, mode, param,
                      journaled, bad)
