"""Misuses of the package that the stubs let mypy --strict find; each marked line has its
fault."""

import numpy as np
import numpy.typing as npt
from mpi4py import MPI

import x2f


def block_fn(x: npt.NDArray[np.float64], f: npt.NDArray[np.float64],
             tasks: x2f.BlockTasks) -> bool:
    return len(tasks) > 0


ev = x2f.Evaluator(MPI.COMM_WORLD)
plan = x2f.StagePlan(2).add(x2f.Stage.pref("all"))  # error: Argument 1 to "pref" of "Stage" has incompatible type "str"
xf = np.zeros((2, 4), order="F")
ev.run(plan, xf, block_fn)  # error: Argument 3 to "run" of "Evaluator" has incompatible type
strategy: str = x2f.Stage.random().strategy  # error: Incompatible types in assignment
x2f.Stage.random().setup().group("one")  # error: No overload variant of "group" of "Stage" matches argument type "str"
ev.run(plan, xf, block_fn, block=True, eval_mode=1.5)  # error: No overload variant of "run" of "Evaluator" matches argument types
