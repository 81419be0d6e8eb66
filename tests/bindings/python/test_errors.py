"""Python exceptions in callbacks, wrong answers, and library errors on every process."""

import numpy as np
import pytest

import x2f
from conftest import FORMS, NF, NX, columns, model, reference, same_on_all


def raising(form, rank, rule):
    """The callable of the form, raising where rule(x, task) names an exception type, and the
    log of its evaluations: (owner, column, rank, stage, message or None), column -1 for a
    block without columns. A block raises after writing every column when any of its columns
    would, with that column's message."""
    log = []

    def text(owner, column):
        return f"column {column} of {owner} on rank {rank}"

    def fn(x, f, task):
        kind = rule(x, task)
        message = None if kind is None else f"{kind.__name__}: {text(task.owner, task.column)}"
        log.append((task.owner, task.column, rank, task.stage, message))
        model(x, f)
        if kind is not None:
            raise kind(text(task.owner, task.column))
        return True

    def fn_block(X, F, tasks):
        if X.shape[1] == 0:
            log.append((tasks.owner, -1, rank, tasks.stage, None))
        kinds = [rule(X[:, k], tasks) for k in range(X.shape[1])]
        first = next((k for k, kind in enumerate(kinds) if kind is not None), None)
        column = None if first is None else int(tasks.columns[first])
        message = None if first is None else \
            f"{kinds[first].__name__}: {text(tasks.owner, column)}"
        for j in tasks.columns:
            log.append((tasks.owner, int(j), rank, tasks.stage, message))
        model(X, F)
        if first is not None:
            raise kinds[first](text(tasks.owner, column))
        return np.ones(X.shape[1], dtype=bool)
    return (fn_block if form == "block" else fn), log


def negative_input(kind):
    return lambda x, task: kind if x[0] < 0 else None


def on_rank_0(rank):
    return lambda x, task: RuntimeError if rank == 0 else None


def check_against_log(ev, xf, before, result, log):
    """What the evaluator reports for this process's columns against every evaluation made."""
    everywhere = [e for part in ev.comm.allgather(log) for e in part]
    assert all(e[1] >= 0 for e in log), "a block without columns"
    expect = reference(before)
    for j in range(xf.shape[1]):
        evals = [e for e in everywhere if e[0] == ev.rank and e[1] == j]
        good = [e for e in evals if e[4] is None]
        assert len(good) <= 1, f"column {j} evaluated again after a success"
        for stage in {e[3] for e in evals}:
            ranks = [e[2] for e in evals if e[3] == stage]
            assert len(ranks) == len(set(ranks)), f"column {j} twice on a process in a stage"
        assert result.attempts[j] == len(evals)
        assert bool(result.succeeded[j]) == bool(good)
        last_stage = max(e[3] for e in evals)
        last = [e for e in evals if e[3] == last_stage and e[2] == result.last_rank[j]]
        assert len(last) == 1, f"column {j}: rank {result.last_rank[j]} was not the last"
        if good:
            assert last[0][4] is None and j not in result.errors
        else:
            assert result.errors.get(j) == last[0][4]
        assert np.array_equal(xf[:, j], expect[:, j] if good else before[:, j])
    # Each stage's own and received evaluations are the ones this process made.
    for s, stage in enumerate(result.stages, start=1):
        made = sum(1 for e in log if e[3] == s)
        assert stage.kept + stage.received == made


def plan_of(kind, size):
    plan = x2f.StagePlan(NX)
    if kind == "none":
        return plan.add(x2f.Stage.none())
    if kind == "random, pref":
        return plan.add(x2f.Stage.random().setup()).add(x2f.Stage.pref(0).setup())
    if kind == "pref, pref":
        return plan.add(x2f.Stage.pref(0).setup()).add(x2f.Stage.pref(0))
    return plan.add(x2f.Stage.dynamic(size))


# Each row: the callable's form, the plan, which columns are negative, who raises, and what the
# negative columns (or every column, when the rule is rank 0's) must end as: succeeded or not,
# and their attempts (None: where they went decides).
EXCEPTION_ROWS = [
    ("vector", "random, pref", (1, 2), negative_input(ArithmeticError), False, lambda n: 2),
    ("block", "none", (2,), negative_input(ValueError), False, lambda n: 1),
    ("vector", "pref, pref", (), on_rank_0, True, None),
    ("block", "pref, pref", (), on_rank_0, True, None),
    ("vector", "dynamic", (0, 2), negative_input(ArithmeticError), False, lambda n: n),
    ("block", "dynamic", (0, 2), negative_input(ArithmeticError), False, None),
]


@pytest.mark.parametrize("form, plan, negative, rule, succeed, attempts", EXCEPTION_ROWS)
def test_an_exception_fails_its_vectors_is_retried_and_keeps_its_message(
        ev, form, plan, negative, rule, succeed, attempts):
    from_rank_0 = rule is on_rank_0
    if from_rank_0:
        if ev.size < 2:
            pytest.skip("needs a second process")
        rule = on_rank_0(ev.rank)
    xf = columns(ev.rank, negative=negative)
    before = xf.copy()
    fn, log = raising(form, ev.rank, rule)
    result = ev.run(plan_of(plan, ev.size), xf, fn, nf=NF, block=form == "block")
    check_against_log(ev, xf, before, result, log)
    marked = np.ones(xf.shape[1], dtype=bool) if not negative else before[0] < 0
    assert (result.succeeded[marked] == succeed).all()
    if attempts is not None:
        assert (result.attempts[marked] == attempts(ev.size)).all()
    if form == "vector" and negative:
        assert result.succeeded[~marked].all() and (result.attempts[~marked] == 1).all()
    if form == "block" and plan == "none" and xf.shape[1] > 2:  # one block: all of it fails
        assert not result.succeeded.any()
    if from_rank_0:
        assert (result.last_rank != 0).all()
    assert ev.comm.allreduce(sum(1 for e in log if e[4] is not None)) > 0, "nothing raised"


@pytest.mark.parametrize("form, answer, message", [
    ("vector", None, "TypeError: the callback returned None, not True or False"),
    ("block", None, "TypeError: the block callback returned None, not its ok array"),
    ("block", [True], "ValueError: the block callback returned 1 ok values for a block of"),
    ("block", False, None),
    ("vector", np.False_, None),
])
def test_wrong_or_false_answers_are_failures(ev, form, answer, message):
    xf = columns(ev.rank, nvec=3)
    before = xf.copy()

    def fn(*args):
        return answer
    result = ev.run(x2f.StagePlan(NX).add(x2f.Stage.none()), xf, fn, nf=NF,
                    block=form == "block")
    assert not result.succeeded.any() and np.array_equal(xf, before)
    if message is None:
        assert result.errors == {}
    else:
        assert len(result.errors) == 3
        assert all(m.startswith(message) for m in result.errors.values())


def test_a_plan_too_big_for_the_communicator_raises_the_same_error_everywhere(ev, world):
    plan = x2f.StagePlan(NX).add(x2f.Stage.pref(1).setup())
    for _ in range(ev.size - 1):
        plan.add(x2f.Stage.pref(1))
    n = ev.size
    message = (f"stage {n}: attempt {n} of the preferred-processor phase that starts at stage 1 "
               f".* communicator of {n} processes")
    xf = columns(ev.rank)
    before = xf.copy()
    with pytest.raises(x2f.Error, match=message) as caught:
        ev.run(plan, xf, FORMS["vector"][0], nf=NF)
    assert same_on_all(world, str(caught.value))
    assert np.array_equal(xf, before)  # no stage ran


def test_a_failing_group_callback_ends_the_run_on_every_process(ev, world):
    def group(igroup, mode, param):
        if igroup == 2 and ev.rank == ev.size - 1:
            raise KeyError("no settings for group 2")
    plan = x2f.StagePlan(NX).add(x2f.Stage.none().group(1)).add(x2f.Stage.none().group(2))
    xf = columns(ev.rank)
    with pytest.raises(x2f.Error, match="no settings for group 2") as caught:
        ev.run(plan, xf, FORMS["vector"][0], nf=NF, group=group)
    assert same_on_all(world, str(caught.value))
