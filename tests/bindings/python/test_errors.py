"""Python exceptions in callbacks, wrong answers, and library errors on every process."""

import numpy as np
import pytest
from mpi4py import MPI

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
            assert str(result.errors.get(j)) == last[0][4]
            assert result.errors[j].rank == result.last_rank[j]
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


class NegativeInput(ArithmeticError):
    pass


def check_input(x, task):
    if x[0] < 0:
        raise NegativeInput(f"negative input in column {task.column} of {task.owner}")


@pytest.mark.parametrize("form", ["vector", "block"])
def test_an_error_keeps_its_qualified_type_and_the_traceback_of_nested_calls(ev, form):
    xf = columns(ev.rank, negative=(1, 2))

    def fn(x, f, task):
        check_input(x, task)  # raised one call down: the traceback shows both frames
        model(x, f)
        return True

    def fn_block(X, F, tasks):
        for k in range(X.shape[1]):
            fn(X[:, k], F[:, k], ColumnTask(tasks, k))
        return True
    failing = xf[0] < 0
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().setup()).add(x2f.Stage.pref(0).setup())
    result = ev.run(plan, xf, fn_block if form == "block" else fn, nf=NF, block=form == "block")
    assert set(result.errors) <= set(np.flatnonzero(~result.succeeded).tolist())
    assert result.errors or not failing.any()
    for j, e in result.errors.items():
        assert isinstance(e, x2f.VectorError)
        assert e.type == f"{__name__}.NegativeInput"
        assert e.message.startswith("negative input in column ")
        assert str(e) == f"{e.type}: {e.message}"
        assert e.rank == result.last_rank[j]
        assert e.traceback.startswith("Traceback (most recent call last):")
        assert "in fn" in e.traceback and "in check_input" in e.traceback
        assert e.traceback.rstrip().endswith(f"{e.type}: {e.message}")


class ColumnTask:
    """A per-vector task's view of one column of a block."""
    def __init__(self, tasks, k):
        self.owner = tasks.owner
        self.column = int(tasks.columns[k])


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
        assert all(str(e).startswith(message) for e in result.errors.values())


def test_a_plan_too_big_for_the_communicator_raises_the_same_error_everywhere(ev, world):
    plan = x2f.StagePlan(NX).add(x2f.Stage.pref(1).setup())
    for _ in range(ev.size - 1):
        plan.add(x2f.Stage.pref(1))
    n = ev.size
    message = (f"stage {n}: attempt {n} of the preferred-processor phase that starts at stage 1 "
               f".* communicator of {n} processes")
    xf = columns(ev.rank)
    before = xf.copy()
    with pytest.raises(x2f.PlanError, match="^Evaluator.run: " + message) as caught:
        ev.run(plan, xf, FORMS["vector"][0], nf=NF)
    assert same_on_all(world, str(caught.value))
    assert isinstance(caught.value, x2f.Error) and isinstance(caught.value, ValueError)
    assert str(caught.value).startswith("Evaluator.run: ")  # no C++ names
    assert np.array_equal(xf, before)  # no stage ran


def test_a_failing_group_callback_ends_the_run_on_every_process(ev, world):
    def group(igroup, mode, param):
        if igroup == 2 and ev.rank == ev.size - 1:
            raise KeyError("no settings for group 2")
    plan = x2f.StagePlan(NX).add(x2f.Stage.none().group(1)).add(x2f.Stage.none().group(2))
    xf = columns(ev.rank)
    with pytest.raises(x2f.CallbackError, match=r"^Evaluator\.run: stage 2: the group callback threw "
                       r"on rank \d+: .*no settings for group 2") as caught:
        ev.run(plan, xf, FORMS["vector"][0], nf=NF, group=group)
    assert same_on_all(world, str(caught.value))


def test_the_summary_counts_each_stage_and_the_failures_by_class():
    """On each process's own evaluator, so that every count is known: two classes of exception
    (one raised from a nested call), and a vector that fails without one."""
    def inverse(x):
        return 1.0 / x

    def fn(x, f, task):
        i = int(x[0])
        if i in (1, 4):
            raise ValueError(f"bad {i} at stage {task.stage}")
        f[0] = inverse(i - 2)
        return i != 3
    plan = x2f.StagePlan(1).add(x2f.Stage.random().group(1).setup()) \
        .add(x2f.Stage.dynamic(1).group(2))
    xf = np.asfortranarray(np.arange(6.0).reshape(1, 6))
    text = x2f.Evaluator(MPI.COMM_SELF).run(plan, xf, fn).summary()
    lines = text.splitlines()
    assert text.endswith("\n") and len(lines) == 7, text
    assert lines[0] == "6 vectors: 2 succeeded, 4 failed"
    for line, head in zip(lines[1:3], ("stage 1, random, group 1: 6 to do, 4 left; evaluated "
                                       "here 6 own, 0 of other processes; ",
                                       "stage 2, dynamic, group 2: 4 to do, 4 left; evaluated "
                                       "here 4 own, 0 of other processes; ")):
        assert line.startswith(head), line
        assert " s wall, " in line and " s processor" in line, line
    assert lines[2].endswith(" s for work"), lines[2]
    assert lines[3:] == [
        "failed vectors by error type:",
        "  2 ValueError, first column 1: bad 1 at stage 2",
        "  1 (no exception: the evaluation reported a failure), first column 3",
        "  1 ZeroDivisionError, first column 2: float division by zero",
    ]
