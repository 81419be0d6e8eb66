"""Fixtures and helpers shared by the tests. Every test runs on every process of the job, in
the same order, so the collective calls of a test line up across the processes."""

import numpy as np
import pytest
from mpi4py import MPI

import x2f

NX, NF, LD = 2, 3, 5  # rows 3 and 4 of every column are neither input nor result


@pytest.fixture(scope="module")
def world():
    return MPI.COMM_WORLD


@pytest.fixture(scope="module")
def ev(world):
    return x2f.Evaluator(world)


def nvec_of(rank):
    """Uneven counts, one process with none."""
    return (7, 0, 13, 4)[rank % 4]


def columns(rank, nvec=None, negative=()):
    """This process's vectors: random inputs, the spare rows marked so that a column that
    comes back holding another column's rows shows; `negative` columns get x[0] < 0."""
    nvec = nvec_of(rank) if nvec is None else nvec
    rng = np.random.default_rng(1000 + rank)
    xf = np.asfortranarray(rng.uniform(0.5, 2.0, size=(LD, nvec)))
    xf[3] = rank
    xf[4] = np.arange(nvec)
    for j in negative:
        if j < nvec:
            xf[0, j] = -xf[0, j]
    return xf


def model(x, f):
    """The function evaluated, on one column (x, f 1-D) or a block (2-D, one column each);
    only correctly rounded operations, so any evaluation order gives the same bits."""
    f[0] = x[0] + 2.0 * x[1]
    f[1] = x[0] * x[1] - 1.5
    f[2] = np.sqrt(x[0] * x[0] + x[1] * x[1])


def reference(xf):
    """The results of every column by one serial NumPy evaluation."""
    out = xf.copy(order="F")
    model(xf[:NX].copy(), out[:NF])
    return out


def per_vector(x, f, task):
    model(x, f)
    return True


def per_block(X, F, tasks):
    model(X, F)
    return np.ones(X.shape[1], dtype=bool)


FORMS = {"vector": (per_vector, False), "block": (per_block, True)}


def same_on_all(comm, value):
    """True when every process holds the same value."""
    return all(v == value for v in comm.allgather(value))
