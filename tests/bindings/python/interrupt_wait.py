"""One process of a job in which rank 0 gets SIGINT while it waits for the others, whose
evaluations last far longer than the job is given: only an end of the job from rank 0's wait
lets it finish in time."""

import os
import signal
import sys
import threading
import time

import numpy as np
from mpi4py import MPI

import x2f

NX, NCOL, LONG = 2, 6, 600.0


def plan(form):
    p = x2f.StagePlan(NX)
    p.add(x2f.Stage.dynamic() if form == "dynamic" else x2f.Stage.random().setup())
    return p


def main(form):
    ev = x2f.Evaluator(MPI.COMM_WORLD)
    waits = ev.rank == 0

    # A dynamic stage may hand rank 0 every task before the others start: there the vectors
    # of the others are the long ones, wherever they are evaluated, so that rank 0 either waits
    # or sleeps in one of them when the signal comes; the others' evaluations outlast the job
    # either way.
    def slow(task):
        return task.owner != 0 if form == "dynamic" else not waits

    def fn(x, f, task):
        if slow(task):
            time.sleep(LONG)
        f[0] = x[0]
        return True

    def fn_block(X, F, tasks):
        if not waits:
            time.sleep(LONG)
        F[0] = X[0]
        return True

    xf = np.ones((NX, NCOL), order="F")
    block = form == "block"
    if waits:
        # Its own evaluations take no time: a second on, it waits for the others.
        threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT)).start()
    ev.run(plan(form), xf, fn_block if block else fn, nf=1, block=block)
    print(f"rank {ev.rank}: the run returned", flush=True)


main(sys.argv[1])
