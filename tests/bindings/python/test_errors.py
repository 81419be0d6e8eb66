"""Python exceptions in callbacks, wrong answers, and library errors on every process."""

import numpy as np
import pytest

import x2f
from conftest import FORMS, NF, NX, columns, model, reference, same_on_all


def random_then_pref():
    return x2f.StagePlan(NX).add(x2f.Stage.random().setup()).add(x2f.Stage.pref(0).setup())


class NegativeInput(ArithmeticError):
    pass


def check_input(x, task):
    if x[0] < 0:
        raise NegativeInput(f"negative input in column {task.column} of {task.owner}")


def test_an_exception_fails_its_vector_and_keeps_its_type_traceback_and_rank(ev):
    xf = columns(ev.rank, negative=(1, 2))

    def fn(x, f, task):
        check_input(x, task)  # raised one call down: the traceback shows both frames
        model(x, f)
        return True
    failing = xf[0] < 0
    result = ev.run(random_then_pref(), xf, fn, nf=NF)
    assert np.array_equal(result.succeeded, ~failing)
    assert sorted(result.errors) == np.flatnonzero(failing).tolist()
    for j, e in result.errors.items():
        assert isinstance(e, x2f.VectorError)
        assert e.type == f"{__name__}.NegativeInput"
        assert e.message == f"negative input in column {j} of {ev.rank}"
        assert str(e) == f"{e.type}: {e.message}"
        assert e.rank == result.last_rank[j]
        assert e.traceback.startswith("Traceback (most recent call last):")
        assert "in fn" in e.traceback and "in check_input" in e.traceback
        assert e.traceback.rstrip().endswith(f"{e.type}: {e.message}")
    assert np.array_equal(result.attempts, np.where(failing, 2, 1))


def test_an_exception_in_a_block_fails_every_vector_of_the_block(ev):
    xf = columns(ev.rank, negative=(2,))
    blocks = []

    def fn_block(X, F, tasks):
        blocks.append(tasks.columns.tolist())
        if (X[0] < 0).any():
            raise ValueError("block with a negative input")
        model(X, F)
        return True
    plan = x2f.StagePlan(NX).add(x2f.Stage.none())
    result = ev.run(plan, xf, fn_block, nf=NF, block=True)
    if xf.shape[1] > 2:  # the own share is one block: all of it fails
        assert not result.succeeded.any()
        assert {str(e) for e in result.errors.values()} == {
            "ValueError: block with a negative input"}
        assert all("in fn_block" in e.traceback for e in result.errors.values())
        assert sorted(result.errors) == list(range(xf.shape[1]))
    assert all(len(b) > 0 for b in blocks)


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


@pytest.mark.parametrize("form", sorted(FORMS))
def test_an_exception_on_one_process_is_retried_elsewhere(ev, form):
    if ev.size < 2:
        pytest.skip("needs a second process")
    xf = columns(ev.rank)
    expect = reference(xf)
    good, block = FORMS[form]

    def fn(*args):
        if ev.rank == 0:
            raise RuntimeError("process 0 cannot evaluate")
        return good(*args)
    plan = x2f.StagePlan(NX).add(x2f.Stage.pref(0).setup()).add(x2f.Stage.pref(0))
    result = ev.run(plan, xf, fn, nf=NF, block=block)
    assert np.array_equal(xf, expect) and result.succeeded.all() and result.errors == {}
    assert (result.last_rank != 0).all()
    assert set(result.attempts.tolist()) <= {1, 2}
    # The vectors retried are those that process 0 evaluated in stage 1.
    first = result.stages[0]
    on_0 = ev.comm.bcast(first.kept + first.received if ev.rank == 0 else None, root=0)
    assert ev.comm.allreduce(int(np.count_nonzero(result.attempts == 2))) == on_0


def test_a_plan_too_big_for_the_communicator_raises_the_same_error_everywhere(ev, world):
    plan = x2f.StagePlan(NX).add(x2f.Stage.pref(1).setup())
    for _ in range(ev.size - 1):
        plan.add(x2f.Stage.pref(1))
    n = ev.size
    message = (f"stage {n}: attempt {n} of the preferred-processor phase that starts at stage 1 "
               f".* communicator of {n} processes")
    xf = columns(ev.rank)
    before = xf.copy()
    with pytest.raises(x2f.PlanError, match=message) as caught:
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
    with pytest.raises(x2f.CallbackError, match="no settings for group 2") as caught:
        ev.run(plan, xf, FORMS["vector"][0], nf=NF, group=group)
    assert same_on_all(world, str(caught.value))
