"""Evaluators on mpi4py communicators."""

import pytest
from mpi4py import MPI

import x2f


def test_an_evaluator_works_on_its_communicator_and_keeps_it(world):
    ev = x2f.Evaluator(world)
    assert (ev.rank, ev.size) == (world.Get_rank(), world.Get_size())
    assert ev.comm is world
    half = world.Split(world.Get_rank() % 2, world.Get_rank())
    try:
        sub = x2f.Evaluator(half)
        assert (sub.rank, sub.size) == (half.Get_rank(), half.Get_size())
        assert sub.size == (world.Get_size() + 1 - world.Get_rank() % 2) // 2
    finally:
        del sub
        half.Free()


@pytest.mark.parametrize("not_a_comm", [0, None, "COMM_WORLD", MPI.INT])
def test_anything_but_a_communicator_is_a_type_error(not_a_comm):
    with pytest.raises(TypeError, match="expected an mpi4py.MPI.Comm"):
        x2f.Evaluator(not_a_comm)


def test_the_null_communicator_is_a_value_error():
    with pytest.raises(ValueError, match="COMM_NULL"):
        x2f.Evaluator(MPI.COMM_NULL)
