"""A typed user script: every form of the package's interface, as mypy --strict reads it."""

from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt
from mpi4py import MPI

import x2f


def square(x: npt.NDArray[np.float64], f: npt.NDArray[np.float64], task: x2f.Task) -> bool:
    f[0] = x[0] * x[0] + task.column
    return task.owner >= 0


def squares(x: npt.NDArray[np.float64], f: npt.NDArray[np.float64],
            tasks: x2f.BlockTasks) -> npt.NDArray[np.bool_]:
    f[0] = x[0] * x[0]
    return tasks.columns >= 0


def group(igroup: int, eval_mode: int, eval_param: float) -> Optional[Tuple[int, float]]:
    return (igroup, eval_param) if igroup > 1 else None


def progress(state: x2f.Progress) -> None:
    print(state.stage, state.nstage, state.left, state.total, state.seconds)


def main() -> int:
    ev = x2f.Evaluator(MPI.COMM_WORLD)
    stage: x2f.Stage = x2f.Stage.strata(2, [1.0, 0.0]).group(1).setup()
    plan = x2f.StagePlan(2).add(stage).add(x2f.Stage.dynamic(3).group(2))
    plan.add(x2f.Stage.pref(0).stats_every(0))
    group_of_first: int = stage.group()
    xf = np.zeros((2, 10), order="F")
    result: x2f.Result = ev.run(plan, xf, square, group=group, progress=x2f.progress_bar())
    blocks = ev.run(plan, xf, squares, block=True, nf=1, progress=progress)
    errors: dict[int, x2f.VectorError] = result.errors
    stats: list[x2f.StageStats] = blocks.stages
    wall: float = stats[0].whole.wall if stats else 0.0
    print(x2f.__version__, x2f.mpi_family, group_of_first, errors, wall, plan.nstage)
    return result.failed + blocks.failed


if __name__ == "__main__":
    raise SystemExit(main())
