"""Fixtures shared by the tests; every test runs on every process of the job."""

import pytest
from mpi4py import MPI


@pytest.fixture
def world():
    return MPI.COMM_WORLD
