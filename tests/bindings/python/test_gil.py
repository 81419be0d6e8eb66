"""The GIL is free while the evaluator waits: another thread of a waiting process runs."""

import threading
import time

import numpy as np
import pytest
from mpi4py import MPI

import x2f
from conftest import NF, NX, columns, model


@pytest.mark.skipif(MPI.Query_thread() < MPI.THREAD_MULTIPLE, reason="MPI without threads")
def test_a_thread_of_a_waiting_process_answers_a_callback_of_another(ev, world):
    """Process 1's callback waits for an answer from a thread of process 0, which has no
    vectors and waits in the job-wide count of the progress bar: the thread can only answer
    while process 0 waits without holding the GIL."""
    if ev.size < 2:
        pytest.skip("needs a second process")
    rank = world.Get_rank()
    answered = []

    def answer():
        world.recv(source=1, tag=77)
        world.send("go", dest=1, tag=78)

    def fn(x, f, task):
        if rank == 1 and not answered:
            world.send("waiting", dest=0, tag=77)
            request = world.irecv(source=0, tag=78)
            deadline = time.monotonic() + 60.0
            done = False
            while not done and time.monotonic() < deadline:
                done, _ = request.test()
                time.sleep(0.001)
            answered.append(done)
        model(x, f)
        return True
    thread = threading.Thread(target=answer, daemon=True) if rank == 0 else None
    if thread:
        thread.start()
    xf = columns(rank, nvec=0 if rank == 0 else 3 if rank == 1 else 1)
    plan = x2f.StagePlan(NX).add(x2f.Stage.none())
    try:
        result = ev.run(plan, xf, fn, nf=NF, progress=x2f.progress_bar(ev.size))
    finally:
        if rank == 1 and not answered:  # the run ended before the question: release the thread
            world.send("waiting", dest=0, tag=77)
            world.recv(source=0, tag=78)
        if thread:
            thread.join(timeout=60.0)
    assert not (thread and thread.is_alive())
    assert result.succeeded.all()
    if rank == 1:
        assert answered == [True]
    assert np.all(result.attempts == 1)
