"""The journal of evaluations from Python: a second run on the same folder evaluates nothing
and fills every column from it, in both callback forms; a journal of another name or a folder
that cannot be made is refused on every process; a failure kept from the journal comes back
with the type and traceback of the exception raised, which the history tool shows."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest

import x2f
from conftest import FORMS, columns, reference, same_on_all


@pytest.fixture
def folder(world):
    """A new folder every process names alike (rank 0 makes it), removed afterwards."""
    made = tempfile.mkdtemp(prefix="x2f_py_journal_") if world.rank == 0 else None
    made = world.bcast(made, root=0)
    yield pathlib.Path(made) / "journal"
    world.Barrier()
    if world.rank == 0:
        shutil.rmtree(made)


def counted(fn, calls):
    def wrapper(*args):
        calls.append(1)
        return fn(*args)
    return wrapper


def plan():
    return x2f.StagePlan(2).add(x2f.Stage.random().group(1).setup())


@pytest.mark.parametrize("form", sorted(FORMS))
def test_a_second_run_on_the_journal_evaluates_nothing(ev, world, folder, form):
    fn, block = FORMS[form]
    expected = reference(columns(ev.rank))
    first_calls = []
    xf = columns(ev.rank)
    r1 = ev.run(plan(), xf, counted(fn, first_calls), block=block, journal=folder,
                journal_name="py")
    assert r1.all_succeeded
    assert not r1.journaled.any()
    assert r1.journaled.shape == xf.shape[1:]
    assert world.allreduce(len(first_calls)) > 0

    calls = []
    xf2 = columns(ev.rank)
    r2 = ev.run(plan(), xf2, counted(fn, calls), block=block, journal=str(folder),
                journal_name="py", journal_commit_ms=50)
    assert world.allreduce(len(calls)) == 0
    assert r2.journaled.all() and r2.succeeded.all()
    assert (r2.attempts == 0).all()
    assert r2.journal_bad_records == 0
    np.testing.assert_array_equal(xf2, expected)


def test_failures_are_evaluated_again_unless_kept(ev, world, folder):
    xf = columns(ev.rank)

    def fill(x, f, task):  # odd columns fail
        f[:] = 7.0
        return task.column % 2 == 0
    ev.run(plan(), xf, fill, journal=folder)
    odd = np.arange(xf.shape[1]) % 2 == 1

    kept_calls = []
    r = ev.run(plan(), columns(ev.rank), counted(fill, kept_calls), journal=folder,
               journal_keep_failed=True)
    assert world.allreduce(len(kept_calls)) == 0
    assert r.journaled.all()
    np.testing.assert_array_equal(r.succeeded, ~odd)

    again = []

    def ok(x, f, task):
        again.append(task.column)
        f[:] = 1.0
        return True
    r = ev.run(plan(), columns(ev.rank), ok, journal=folder)
    assert r.succeeded.all()
    np.testing.assert_array_equal(r.journaled, ~odd)
    assert world.allreduce(len(again)) == world.allreduce(int(odd.sum()))


def test_a_journal_of_another_name_is_refused_everywhere(ev, world, folder):
    ev.run(plan(), columns(ev.rank), FORMS["vector"][0], journal=folder, journal_name="a")
    calls = []
    xf = columns(ev.rank)
    before = xf.copy()
    with pytest.raises(x2f.Error) as caught:
        ev.run(plan(), xf, counted(FORMS["vector"][0], calls), journal=folder,
               journal_name="b")
    assert "run name" in str(caught.value)
    assert same_on_all(world, str(caught.value))
    assert not calls
    np.testing.assert_array_equal(xf, before)


def test_a_folder_that_cannot_be_made_is_refused_everywhere(ev, world, folder):
    blocker = folder.parent / "a file"
    if world.rank == 0:
        blocker.write_text("not a folder")
    world.Barrier()
    with pytest.raises(x2f.Error) as caught:
        ev.run(plan(), columns(ev.rank), FORMS["vector"][0], journal=blocker / "journal")
    assert "cannot be created" in str(caught.value)
    assert same_on_all(world, str(caught.value))


class Fault(Exception):
    """An exception of the test's own, raised from a nested call."""


def deep(column):
    if column % 3 == 0:
        raise ValueError(f"column {column}")
    raise Fault(f"deep {column}")


def test_a_kept_failure_comes_back_with_its_type_and_traceback(ev, world, folder):
    def sometimes(x, f, task):  # succeed, raise, return False, raise another type
        if task.column % 4 == 1:
            f[:] = 1.0
            return True
        if task.column % 4 == 2:
            return False
        deep(3 * (task.column // 4) if task.column % 4 == 0 else 1)
    r1 = ev.run(plan(), columns(ev.rank), sometimes, journal=folder)
    faults = [e for e in r1.errors.values() if e.type.endswith("Fault")]
    untraced = [e for e in faults if "in deep" not in e.traceback or e.rank < 0]
    assert world.allreduce(len(faults)) > 0 and world.allreduce(len(untraced)) == 0

    calls = []
    r2 = ev.run(plan(), columns(ev.rank), counted(sometimes, calls), journal=folder,
                journal_keep_failed=True)
    assert world.allreduce(len(calls)) == 0
    assert r2.journaled.all()
    assert r2.errors == r1.errors
    assert world.allreduce(len(r2.errors)) > 0

    world.Barrier()
    if world.rank == 0:  # the history tool names the types of a real journal
        tool = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "x2f_journal.py"
        log = subprocess.run([sys.executable, str(tool), str(folder), "--log"],
                             capture_output=True, text=True, check=True).stdout
        assert "threw" in log and "ValueError: column 0" in log
        assert "Fault: deep 1" in log
