"""The array and callback checks of run: refused on every process, nothing copied."""

import numpy as np
import pytest

import x2f
from conftest import LD, NF, NX, columns, per_vector, reference


def plan():
    return x2f.StagePlan(NX).add(x2f.Stage.random().setup())


def good(rank):
    return columns(rank, 6)


BAD = {
    "list": (TypeError, "xf must be a numpy.ndarray, got list", lambda r: good(r).tolist()),
    "float32": (TypeError, "xf must have dtype float64, got float32",
                lambda r: good(r).astype(np.float32, order="F")),
    "int": (TypeError, "dtype float64, got int64", lambda r: np.zeros((LD, 6), np.int64, "F")),
    "1-D": (ValueError, r"xf must be 2-D, \(ldxf, nvec\), got shape \(30,\)",
            lambda r: np.zeros(LD * 6)),
    "3-D": (ValueError, r"got shape \(5, 6, 1\)", lambda r: np.zeros((LD, 6, 1), order="F")),
    "C order": (ValueError, r"Fortran-ordered \(order='F'\).*C-ordered array of shape \(5, 6\)",
                lambda r: np.ascontiguousarray(good(r))),
    "strided": (ValueError, "Fortran-ordered.*strided", lambda r: good(r)[:, ::2]),
    "read-only": (ValueError, "xf must be writeable", lambda r: readonly(good(r))),
    "short": (ValueError, "xf has 1 rows, fewer than nx = 2 or nf = 1",
              lambda r: np.zeros((1, 6), order="F")),
}


def readonly(a):
    a.flags.writeable = False
    return a


@pytest.mark.parametrize("case", sorted(BAD))
def test_a_bad_array_on_one_process_raises_the_same_error_on_every_process(ev, world, case):
    kind, message, make = BAD[case]
    culprit = world.Get_size() - 1
    xf = make(ev.rank) if ev.rank == culprit else good(ev.rank)
    with pytest.raises(kind, match=message) as caught:
        ev.run(plan(), xf, per_vector, nf=1 if case == "short" else None)
    text = str(caught.value)
    assert text.startswith(f"process {culprit}: ")
    assert world.allgather(text) == [text] * world.Get_size()
    # A bad value is the library's ArgumentError, still a ValueError; a bad type, TypeError.
    assert isinstance(caught.value, x2f.ArgumentError) == (kind is ValueError)


@pytest.mark.parametrize("fn, nf, kind, message", [
    (None, None, TypeError, "fn must be callable, got NoneType"),
    (42, None, TypeError, "fn must be callable, got int"),
    (per_vector, 0, ValueError, "nf must be at least 1, got 0"),
    (per_vector, LD + 1, ValueError, "xf has 5 rows, fewer than nx = 2 or nf = 6"),
])
def test_bad_callbacks_and_counts_are_refused_everywhere(ev, fn, nf, kind, message):
    with pytest.raises(kind, match=message):
        ev.run(plan(), good(ev.rank), fn, nf=nf)


def test_after_a_refusal_the_evaluator_runs_in_place_and_makes_no_copy(ev, world):
    with pytest.raises(ValueError):
        ev.run(plan(), np.ascontiguousarray(good(ev.rank)), per_vector)
    xf = good(ev.rank)
    expect = reference(xf)
    address = xf.ctypes.data
    result = ev.run(plan(), xf, per_vector, nf=NF)
    assert xf.ctypes.data == address and xf.flags.f_contiguous
    assert np.array_equal(xf, expect) and result.succeeded.all()


def test_an_array_of_one_row_or_no_columns_is_fine(ev):
    one_row = x2f.StagePlan(1).add(x2f.Stage.loclev().setup())
    xf = np.asfortranarray(np.arange(1.0, 4.0 + ev.rank).reshape(1, -1))

    def double(x, f, task):
        f[0] = 2.0 * x[0]
        return True
    result = ev.run(one_row, xf, double)
    assert xf[0].tolist() == [2.0 * v for v in range(1, 4 + ev.rank)]
    empty = np.zeros((LD, 0), order="F")
    result = ev.run(plan(), empty, per_vector, nf=NF)
    assert result.succeeded.shape == (0,) and result.succeeded.dtype == bool
