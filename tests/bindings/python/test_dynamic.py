"""The dynamic stage from Python: retries within the stage, exceptions, statistics, progress."""

import numpy as np
import pytest

import x2f
from conftest import NF, NX, columns, model, reference

DYNAMIC = 5  # the strategy number a dynamic stage's statistics carry


def dynamic_plan(max_attempts):
    return x2f.StagePlan(NX).add(x2f.Stage.dynamic(max_attempts))


@pytest.mark.parametrize("block", [False, True])
def test_vectors_that_fail_on_their_owner_succeed_elsewhere_in_the_same_stage(ev, block):
    rank = ev.rank

    def fn(x, f, task):
        model(x, f)
        return task.owner != rank

    def fn_block(X, F, tasks):
        model(X, F)
        return tasks.owner != rank
    xf = columns(rank)
    expect = reference(xf)
    result = ev.run(dynamic_plan(ev.size), xf, fn_block if block else fn, nf=NF, block=block)
    if ev.size == 1:  # no other process to retry on: the one attempt fails
        assert not result.succeeded.any() and (result.attempts == 1).all()
        assert np.array_equal(xf, columns(rank))
        return
    assert result.succeeded.all()
    assert (result.last_rank != rank).all()
    # Taken by a thief first: one attempt; evaluated at home first: the retry is the second.
    assert np.isin(result.attempts, [1, 2]).all()
    assert np.array_equal(xf, expect)
    assert result.stages[0].left == 0


def test_an_exception_is_retried_on_every_process_and_keeps_its_message(ev):
    xf = columns(ev.rank, negative=(0, 2))
    failing = xf[0] < 0
    tried = []

    def fn(x, f, task):
        if x[0] < 0:
            tried.append((task.owner, task.column))
            raise ArithmeticError(f"negative input in column {task.column} of {task.owner}")
        model(x, f)
        return True
    expect = reference(xf)
    expect[:, failing] = xf[:, failing]
    result = ev.run(dynamic_plan(ev.size), xf, fn, nf=NF)
    assert np.array_equal(xf, expect)
    assert np.array_equal(result.succeeded, ~failing)
    assert np.array_equal(result.attempts, np.where(failing, ev.size, 1))
    assert sorted(result.errors) == np.flatnonzero(failing).tolist()
    for j, e in result.errors.items():
        assert str(e) == f"ArithmeticError: negative input in column {j} of {ev.rank}"
        assert 0 <= e.rank < ev.size and "in fn" in e.traceback
    # Each failing vector once on every process: the retries go where it was not tried.
    everywhere = sorted(t for ts in ev.comm.allgather(tried) for t in ts)
    owned = [(r, int(j)) for r in range(ev.size)
             for j in np.flatnonzero(columns(r, negative=(0, 2))[0] < 0)]
    assert everywhere == sorted(owned * ev.size)


def test_statistics_and_progress_of_a_dynamic_stage_beside_a_static_one(ev):
    comm = ev.comm
    xf = columns(ev.rank)
    reports = []
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().group(1).setup()) \
        .add(x2f.Stage.dynamic(2).group(2))

    def fn(x, f, task):
        model(x, f)
        return bool(task.stage == 2)
    result = ev.run(plan, xf, fn, nf=NF, progress=lambda p: reports.append((p.stage, p.left)))
    assert result.succeeded.all()
    first, second = result.stages
    assert (second.stage, second.group, second.strategy) == (2, 2, DYNAMIC)
    assert second.todo == first.left == xf.shape[1] and second.left == 0
    # Every vector evaluated once in the stage, here or elsewhere.
    assert comm.allreduce(second.kept + second.received) == comm.allreduce(second.todo)
    assert second.received == second.evaluated_for_others
    assert comm.allreduce(second.evaluated_for_others) == comm.allreduce(second.taken_by_others)
    assert second.kept + second.taken_by_others == second.todo
    assert second.chunks <= second.evaluated_for_others and second.wait_seconds >= 0.0
    total = comm.allreduce(xf.shape[1])
    assert reports == [(1, total), (2, 0)]
