"""Named statistics per stage, the statistics array, the group and progress callbacks."""

import dataclasses
import time

import numpy as np
import pytest

import x2f
from conftest import FORMS, LD, NF, NX, columns, model


def test_stage_statistics_count_every_vector_once(ev):
    xf = columns(ev.rank, negative=(1,))
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().group(1).setup()) \
        .add(x2f.Stage.loclev().group(2).setup())

    def fn(x, f, task):
        model(x, f)
        return bool(x[0] >= 0 or task.stage == 2)
    result = ev.run(plan, xf, fn, nf=NF)
    assert result.succeeded.all()
    first, second = result.stages
    assert [(s.stage, s.group, s.strategy) for s in result.stages] == [(1, 1, 1), (2, 2, 2)]
    assert first.todo == xf.shape[1]
    assert first.left == second.todo == (1 if xf.shape[1] > 1 else 0)
    assert second.left == 0
    comm = ev.comm
    for s in result.stages:
        assert comm.allreduce(s.kept + s.received) == comm.allreduce(s.todo)
        assert s.whole.wall >= 0.0 and s.whole.cpu >= 0.0
        assert isinstance(s.distribution, x2f.PhaseTime)
        # As the dataclasses' own constructors make them: every field set, frozen, hashable.
        assert s == dataclasses.replace(s) and hash(s) == hash(dataclasses.replace(s))
        assert s.whole == dataclasses.replace(s.whole)
        with pytest.raises(dataclasses.FrozenInstanceError):
            s.kept = 0
    # The 100-slot array holds the last stage's counts in slots 31..34.
    assert result.stats.shape == (100,)
    assert result.stats[30:34].tolist() == [second.kept, second.received, second.left,
                                            second.todo]


def test_group_settings_reach_the_callbacks_and_the_result(ev):
    seen = set()

    def group(igroup, mode, param):
        return 10 * igroup, igroup + 0.5

    def fn_block(X, F, tasks):
        seen.add((tasks.group, tasks.eval_mode, tasks.eval_param))
        model(X, F)
        return True
    plan = x2f.StagePlan(NX).add(x2f.Stage.none().group(1)).add(x2f.Stage.none().group(2))
    xf = columns(ev.rank, negative=(0,))

    def failing_first(X, F, tasks):
        fn_block(X, F, tasks)
        return (X[0] >= 0) | (tasks.group == 2)
    result = ev.run(plan, xf, failing_first, nf=NF, block=True, group=group, eval_mode=3)
    assert seen <= {(1, 10, 1.5), (2, 20, 2.5)}
    assert (result.eval_mode, result.eval_param) == (20, 2.5)
    untouched = ev.run(plan, columns(ev.rank), FORMS["vector"][0], nf=NF, eval_mode=7,
                       eval_param=0.25)
    assert (untouched.eval_mode, untouched.eval_param) == (7, 0.25)


def test_progress_is_reported_after_every_stage(ev):
    reports = []
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().setup()).add(x2f.Stage.pref(0).setup())
    xf = columns(ev.rank, negative=(0, 2))
    total = ev.comm.allreduce(xf.shape[1])
    failed_first = ev.comm.allreduce(int(np.count_nonzero(xf[0] < 0)))

    def fn(x, f, task):
        model(x, f)
        return bool(x[0] >= 0 or task.stage == 2)
    ev.run(plan, xf, fn, nf=NF,
           progress=lambda p: p.stage_end and reports.append(
               (p.stage, p.nstage, p.left, p.total, p.rank)))
    assert reports == [(1, 2, failed_first, total, ev.rank), (2, 2, 0, total, ev.rank)]
    result = ev.run(plan, columns(ev.rank), fn, nf=NF, progress=x2f.progress_bar(0))
    assert result.succeeded.all()


def test_progress_during_a_stage_grows_and_ends_at_the_outcomes(ev):
    """Sleeping tasks, every third failing in both stages: the last rank's callback is called
    during each stage, its counts never go backwards, and the last call holds the outcomes."""
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().setup()).add(x2f.Stage.dynamic(1))
    per_process = 30
    xf = np.asfortranarray(np.zeros((LD, per_process)))
    xf[0] = ev.rank * per_process + np.arange(per_process)

    def fn(x, f, task):
        time.sleep(0.01 if task.stage == 1 else 0.04)
        model(x, f)
        return int(x[0]) % 3 != 1
    seen = []
    result = ev.run(plan, xf, fn, nf=NF, progress=seen.append, progress_rank=ev.size - 1,
                    progress_interval=0.01)
    during = [p.stage for p in seen if not p.stage_end]
    if ev.rank == ev.size - 1:
        assert during.count(1) > 1 and during.count(2) > 1
    else:
        assert during == []
    for a, b in zip(seen, seen[1:]):
        assert a.done <= b.done and a.failed <= b.failed and a.left >= b.left
    assert all(0 <= p.in_flight <= ev.size for p in seen if not p.stage_end)
    assert all(p.in_flight == 0 for p in seen if p.stage_end)
    if ev.rank == ev.size - 1:
        assert any(p.in_flight > 0 for p in seen)
    failed = ev.comm.allreduce(int(np.count_nonzero(~result.succeeded)))
    last = seen[-1]
    assert failed > 0
    assert (last.stage_end, last.done, last.failed, last.left) == \
        (True, last.total - failed, failed, 0)
