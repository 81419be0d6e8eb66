"""Results and outcomes of runs in both callback forms, against a serial NumPy evaluation."""

import gc

import numpy as np
import pytest

import x2f
from conftest import FORMS, LD, NF, NX, columns, model, nvec_of, reference


def stages(name, nproc):
    """The plans every form runs, by name; None where the process count does not allow it."""
    S = x2f.Stage
    table = {
        "none": [S.none()],
        "random": [S.random().setup()],
        "loclev": [S.loclev().setup()],
        "strata coordinate": [S.strata(2, 1).setup()],
        "strata direction": [S.strata(1, [0.6, 0.8]).setup()],
        "pref": [S.pref(0).setup()],
        "pref nolocal": [S.pref(1).setup()] if nproc > 1 else None,
        "three stages": [S.random().group(1).setup(), S.loclev().group(2).setup(),
                         S.pref(0).group(3).setup()],
        "dynamic": [S.dynamic(2)],
        "dynamic beside static": [S.dynamic().group(1), S.random().group(2).setup(),
                                  S.dynamic(3).group(3)],
    }
    return table[name]


def plan_of(name, nproc):
    chosen = stages(name, nproc)
    if chosen is None:
        pytest.skip(f"{name} needs more processes")
    plan = x2f.StagePlan(NX)
    for s in chosen:
        plan.add(s)
    return plan


PLANS = ["none", "random", "loclev", "strata coordinate", "strata direction", "pref",
         "pref nolocal", "three stages", "dynamic", "dynamic beside static"]


@pytest.mark.parametrize("form", sorted(FORMS))
@pytest.mark.parametrize("name", PLANS)
def test_results_equal_a_serial_numpy_evaluation_bit_for_bit(ev, form, name):
    plan = plan_of(name, ev.size)
    xf = columns(ev.rank)
    expect = reference(xf)
    fn, block = FORMS[form]
    result = ev.run(plan, xf, fn, nf=NF, block=block)
    assert np.array_equal(xf, expect)  # the spare rows 3 and 4 too: every column in place
    assert result.succeeded.all() and result.failed == 0 and result.errors == {}
    assert (result.attempts == 1).all()
    assert ((0 <= result.last_rank) & (result.last_rank < ev.size)).all()
    if name == "none":
        assert (result.last_rank == ev.rank).all()
    if name == "pref nolocal":
        assert (result.last_rank != ev.rank).all()


def identify(x, owner, column):
    """x[0] of every vector is 1000 * owner + column (0-based)."""
    return x[0] == 1000.0 * owner + column


@pytest.mark.parametrize("form", sorted(FORMS))
def test_callbacks_are_told_where_each_vector_comes_from(ev, form):
    xf = columns(ev.rank)
    xf[0] = 1000.0 * ev.rank + np.arange(xf.shape[1])
    seen = []

    def fn(x, f, task):
        seen.append((task.stage, task.group))
        f[0] = x[0]
        return bool(identify(x, task.owner, task.column))

    def fn_block(X, F, tasks):
        assert len(tasks) == X.shape[1] == F.shape[1] and F.shape[0] == NF
        seen.append((tasks.stage, tasks.group))
        F[0] = X[0]
        return identify(X, tasks.owner, tasks.columns)
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().group(4).setup())
    result = ev.run(plan, xf, fn_block if form == "block" else fn, nf=NF,
                    block=form == "block")
    assert result.succeeded.all()
    assert set(seen) <= {(1, 4)}


def test_a_task_kept_by_the_callback_keeps_its_values(ev, world):
    kept = []

    def fn(x, f, task):
        kept.append(task)
        f[0] = x[0]
        return True
    xf = columns(ev.rank)
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().setup())
    assert ev.run(plan, xf, fn).succeeded.all()
    got = sorted(p for ps in world.allgather([(t.owner, t.column) for t in kept]) for p in ps)
    assert got == [(r, j) for r in range(ev.size) for j in range(nvec_of(r))]


@pytest.mark.parametrize("asked_in_call", [False, True])
def test_block_tasks_kept_by_the_callback_keep_their_columns(ev, world, asked_in_call):
    kept = []

    def fn_block(X, F, tasks):
        if asked_in_call:
            assert tasks.columns.size == len(tasks) == X.shape[1]
        kept.append(tasks)
        F[0] = X[0]
        return True
    xf = columns(ev.rank)
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().setup())
    assert ev.run(plan, xf, fn_block, block=True).succeeded.all()
    assert all(len(t) == t.columns.size for t in kept)
    mine = [(t.owner, int(j)) for t in kept for j in t.columns]
    got = sorted(p for ps in world.allgather(mine) for p in ps)
    assert got == [(r, j) for r in range(ev.size) for j in range(nvec_of(r))]


def test_views_kept_or_changed_by_the_callback_never_reach_the_next_call(ev):
    kept = []  # (view, its x[0] when it was seen)

    def fn(x, f, task):
        fresh = x.shape == (NX,) and f.shape == (NF,) and x.dtype == np.float64 \
            and not x.flags.writeable and f.flags.writeable
        unchanged = all(view[0] == first for view, first in kept)
        model(x, f)
        change = task.column % 3
        if change == 0:
            kept.append((x, x[0]))
        elif change == 1:
            f.shape = (NF, 1)
        else:
            x.dtype = np.int64
        return bool(fresh and unchanged)
    xf = columns(ev.rank)
    expect = reference(xf)
    result = ev.run(x2f.StagePlan(NX).add(x2f.Stage.none()), xf, fn, nf=NF)
    assert result.succeeded.all(), result.errors
    assert np.array_equal(xf, expect)


def test_views_are_views_read_only_inputs_and_writeable_outputs(ev):
    flags = []

    def fn(x, f, task):
        flags.append((x.shape, f.shape, x.flags.owndata, f.flags.owndata, x.flags.writeable,
                      f.flags.writeable))
        f[:] = 1.0
        x[0] = 0.0  # refused: the inputs are read-only
        return True
    xf = columns(ev.rank)
    result = ev.run(x2f.StagePlan(NX).add(x2f.Stage.none()), xf, fn, nf=NF)
    assert set(flags) <= {((NX,), (NF,), False, False, False, True)}
    assert not result.succeeded.any()
    assert all("read-only" in e.message for e in result.errors.values())
    assert len(result.errors) == xf.shape[1]
    assert np.array_equal(xf, columns(ev.rank))  # a failure leaves the column as it was


@pytest.mark.parametrize("form", sorted(FORMS))
def test_vectors_that_fail_everywhere_come_back_as_inputs_with_their_attempts(ev, form):
    negative = (0, 3, 5)
    xf = columns(ev.rank, negative=negative)
    expect = reference(xf)
    failing = xf[0] < 0
    expect[:, failing] = xf[:, failing]

    def fn(x, f, task):
        model(x, f)
        return bool(x[0] >= 0)

    def fn_block(X, F, tasks):
        model(X, F)
        return X[0] >= 0
    plan = x2f.StagePlan(NX).add(x2f.Stage.random().setup()).add(x2f.Stage.pref(0).setup())
    result = ev.run(plan, xf, fn_block if form == "block" else fn, nf=NF, block=form == "block")
    assert np.array_equal(xf, expect)
    assert np.array_equal(result.succeeded, ~failing)
    assert np.array_equal(result.attempts, np.where(failing, 2, 1))
    assert result.errors == {} and result.failed == np.count_nonzero(failing)
    assert result.stages[1].todo == np.count_nonzero(failing)


# The block's verdicts in every form an array can take: a contiguous bool array (copied whole),
# a strided one, integers, a list, and one value for the block as a 0-d array.
@pytest.mark.parametrize("verdicts", [
    lambda good: good,
    lambda good: np.repeat(good, 2)[::2],
    lambda good: good.astype(np.int64) * 7,
    lambda good: good.tolist(),
    lambda good: np.array(bool(good.all())),
], ids=["bool", "strided bool", "int", "list", "0-d"])
def test_block_verdicts_in_any_array_form_say_which_columns_succeeded(ev, verdicts):
    xf = columns(ev.rank, negative=(0, 3, 5))
    before = xf.copy()
    expect = reference(xf)
    good = xf[0] >= 0
    if np.ndim(verdicts(good)) == 0:  # one verdict for the process's one block
        good = np.full(good.shape, good.all())

    def fn_block(X, F, tasks):
        model(X, F)
        return verdicts(X[0] >= 0)
    result = ev.run(x2f.StagePlan(NX).add(x2f.Stage.none()), xf, fn_block, nf=NF, block=True)
    assert np.array_equal(result.succeeded, good)
    assert np.array_equal(xf[:, good], expect[:, good])
    assert np.array_equal(xf[:, ~good], before[:, ~good])


def test_two_evaluators_on_two_halves_at_the_same_time(world):
    half = world.Split(world.Get_rank() % 2, world.Get_rank())
    try:
        ev = x2f.Evaluator(half)
        xf = columns(world.Get_rank())
        expect = reference(xf)
        plan = x2f.StagePlan(NX).add(x2f.Stage.random().setup())
        result = ev.run(plan, xf, FORMS["vector"][0], nf=NF)
        assert np.array_equal(xf, expect) and result.succeeded.all()
        assert ((0 <= result.last_rank) & (result.last_rank < half.Get_size())).all()
    finally:
        del ev
        half.Free()


def test_state_carries_over_between_runs_and_the_columns_stay_the_callers(ev):
    plan = x2f.StagePlan(NX).add(x2f.Stage.strata(2, 2).setup())
    again = x2f.StagePlan(NX).add(x2f.Stage.strata(2, 2))  # continues the set-up above
    for p in (plan, again, again):
        xf = columns(ev.rank)
        expect = reference(xf)
        assert ev.run(p, xf, FORMS["block"][0], nf=NF, block=True).succeeded.all()
        assert np.array_equal(xf, expect)
    assert nvec_of(ev.rank) == xf.shape[1] and LD == xf.shape[0]


def test_outcome_arrays_outlive_their_result_and_later_runs(ev):
    """The arrays of a result show its run's outcomes where the run left them: each result's
    own, writeable, kept alive by the arrays alone."""
    plan = x2f.StagePlan(NX).add(x2f.Stage.none())
    failing = np.arange(nvec_of(ev.rank)) % 2 == 1

    def fn_block(X, F, tasks):
        model(X, F)
        return ~failing[tasks.columns]
    first = ev.run(plan, columns(ev.rank), fn_block, nf=NF, block=True)
    kept = (first.succeeded, first.attempts, first.last_rank)
    del first
    gc.collect()
    failing[:] = ~failing
    second = ev.run(plan, columns(ev.rank), fn_block, nf=NF, block=True)
    succeeded, attempts, last_rank = kept
    assert [a.dtype for a in kept] == [np.dtype(bool), np.dtype(np.int32), np.dtype(np.int32)]
    assert all(a.flags.writeable and a.shape == failing.shape for a in kept)
    assert np.array_equal(succeeded, failing) and np.array_equal(second.succeeded, ~failing)
    assert (attempts == 1).all() and (last_rank == ev.rank).all()
    succeeded[:] = True
    attempts[:] = 5
    assert np.array_equal(second.succeeded, ~failing) and (second.attempts == 1).all()
