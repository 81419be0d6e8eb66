"""The bridge from mpi4py communicators to the MPI_Comm of the library."""

import pytest
from mpi4py import MPI

from x2f import _core


def test_world_and_split_communicators_keep_rank_and_size(world):
    assert _core._comm_info(world) == (world.Get_rank(), world.Get_size())
    half = world.Split(world.Get_rank() % 2, world.Get_rank())
    try:
        assert _core._comm_info(half) == (half.Get_rank(), half.Get_size())
        assert _core._comm_info(half)[1] == (world.Get_size() + 1 - world.Get_rank() % 2) // 2
    finally:
        half.Free()


@pytest.mark.parametrize("not_a_comm", [0, None, "COMM_WORLD", MPI.INT])
def test_anything_but_a_communicator_is_a_type_error(not_a_comm):
    with pytest.raises(TypeError, match="mpi4py.MPI.Comm"):
        _core._comm_info(not_a_comm)


def test_the_null_communicator_is_a_value_error():
    with pytest.raises(ValueError, match="COMM_NULL"):
        _core._comm_info(MPI.COMM_NULL)
