"""The plan builder from Python: the same stages, settings and checks as in C++."""

import pytest
from mpi4py import MPI

import x2f


def test_stages_and_settings_land_in_the_plan_tables():
    plan = x2f.StagePlan(2)
    plan.add(x2f.Stage.random().group(1).setup()) \
        .add(x2f.Stage.strata(2, [0.6, 0.8]).group(2).setup().stats_every(3)) \
        .add(x2f.Stage.pref(1).group(3).comm(7)) \
        .add(x2f.Stage.strata(4, 2).group(4))
    assert (plan.nstage, plan.nx, plan.ncol_i, plan.ncol_r) == (4, 2, 10, 50)
    # group, strategy, param, strata per process, communicator, setup, statistics interval
    assert plan.iplan[:, :7].tolist() == [[1, 1, 0, 0, 0, 1, 0], [2, 3, 0, 2, 0, 1, 3],
                                          [3, 4, 1, 0, 7, 0, 0], [4, 3, 2, 4, 0, 0, 0]]
    assert plan.rplan[1, 10:12].tolist() == [0.6, 0.8]
    assert plan.rplan[[0, 2, 3]].any() == False  # noqa: E712


def test_a_long_direction_widens_the_real_table():
    plan = x2f.StagePlan(45).add(x2f.Stage.strata(1, [1.0] * 45))
    assert plan.ncol_r == 55 and plan.rplan[0, 10:].tolist() == [1.0] * 45


def test_setters_chain_on_the_same_object_and_keep_the_communicator():
    stage = x2f.Stage.pref(0)
    assert stage.group(5).setup().communicator(MPI.COMM_SELF) is stage
    assert (stage.group(), stage.setup_requested, stage.param(), stage.strategy) == (5, True, 0, 4)
    assert stage.communicator() is MPI.COMM_SELF
    assert x2f.Stage.random().communicator() is None
    plan = x2f.StagePlan(1).add(stage)
    assert plan.iplan[0, 4] == MPI.COMM_SELF.py2f()


@pytest.mark.parametrize("stages, message", [
    ([x2f.Stage.with_strategy(7)], "stage 1: strategy 7 is outside 0..4"),
    ([x2f.Stage.random(), x2f.Stage.strata(0, 1)], "stage 2: strategy 3 needs at least 1 stratum"),
    ([x2f.Stage.strata(1, 3)], "stage 1: strategy 3 direction choice 3 is outside 0..nx"),
    ([x2f.Stage.strata(1, [1.0])], "stage 1: strata direction has 1 components, nx is 2"),
    ([x2f.Stage.strata(1, [0.0, 0.0])], "stage 1: strata direction is zero"),
    ([x2f.Stage.strata(1, [1.0, float("nan")])], "not finite"),
    ([x2f.Stage.strata(1, 1).direction([1.0, 0.0])], "stage 1: a strata direction is given"),
    ([x2f.Stage.loclev().direction([1.0, 0.0])], "given for strategy 2"),
    ([x2f.Stage.none(), x2f.Stage.none(), x2f.Stage.pref(2)], "stage 3: strategy 4 nolocal"),
    ([x2f.Stage.dynamic(0)], "stage 1: a dynamic stage needs an attempt limit of at least 1"),
])
def test_a_bad_stage_is_a_value_error_naming_the_stage(stages, message):
    plan = x2f.StagePlan(2)
    with pytest.raises(x2f.PlanError, match=message) as caught:
        for s in stages:
            plan.add(s)
    assert isinstance(caught.value, ValueError)
    assert plan.nstage == len(stages) - 1  # the bad stage was not added


def test_nx_below_one_is_refused():
    with pytest.raises(ValueError, match="nx must be at least 1, got 0"):
        x2f.StagePlan(0)


def test_preferred_processor_attempts_against_the_process_count():
    plan = x2f.StagePlan(2).add(x2f.Stage.pref(1).setup()).add(x2f.Stage.pref(1))
    plan.check_processes(3)
    with pytest.raises(ValueError, match="stage 1: the run of 2 preferred-processor attempts "
                                         "needs at least 3 processes, the communicator has 2"):
        plan.check_processes(2)


def test_a_dynamic_stage_has_no_integer_table():
    plan = x2f.StagePlan(2).add(x2f.Stage.dynamic(3))
    assert plan.has_dynamic and x2f.Stage.dynamic(3).attempt_limit == 3
    # The message names the Python class, not the C++ one.
    with pytest.raises(x2f.PlanError, match="runs only through Evaluator;") as caught:
        plan.iplan  # noqa: B018
    assert "::" not in str(caught.value)
