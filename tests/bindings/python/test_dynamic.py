"""The dynamic stage from Python: retries within the stage, the attempt each call is told,
statistics, progress."""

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


@pytest.mark.parametrize("block", [False, True])
def test_each_call_is_told_its_attempt_within_and_after_a_dynamic_stage(ev, block):
    # Every vector fails until its third attempt: made in the dynamic stage where there are
    # three processes or more, else partly in the static stages after it.
    seen = []

    def fn(x, f, task):
        seen.append((task.stage, task.attempt))
        model(x, f)
        return task.attempt >= 3

    def fn_block(X, F, tasks):
        seen.extend([(tasks.stage, tasks.attempt)] * len(tasks))
        model(X, F)
        return tasks.attempt >= 3
    plan = x2f.StagePlan(NX).add(x2f.Stage.dynamic(3)).add(x2f.Stage.random()).add(
        x2f.Stage.random())
    xf = columns(ev.rank)
    result = ev.run(plan, xf, fn_block if block else fn, nf=NF, block=block)
    assert result.succeeded.all() and (result.attempts == 3).all()
    limit = min(3, ev.size)
    every = sorted(t for part in ev.comm.allgather(seen) for t in part)
    n = ev.comm.allreduce(xf.shape[1])
    want = sorted((1 if a <= limit else 1 + a - limit, a) for a in (1, 2, 3) for _ in range(n))
    assert every == want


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
