"""One process of a job whose last rank gets SIGINT during a run, a short while after its first
evaluation. Prints what the run raised, then lets it end the process."""

import os
import signal
import sys
import threading
import time

import numpy as np
from mpi4py import MPI

import x2f

NX, NCOL, STAGES, PAUSE = 2, 40, 3, 0.02


def plan(form):
    p = x2f.StagePlan(NX)
    for _ in range(STAGES):
        p.add(x2f.Stage.dynamic() if form == "dynamic" else x2f.Stage.random().setup())
    return p


def main(form):
    ev = x2f.Evaluator(MPI.COMM_WORLD)
    interrupted = ev.rank == ev.size - 1
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))

    def first_call():
        if interrupted and not timer.is_alive() and not timer.finished.is_set():
            timer.start()

    def fn(x, f, task):
        first_call()
        time.sleep(PAUSE)
        f[0] = x[0]
        return True

    def fn_block(X, F, tasks):
        first_call()
        time.sleep(PAUSE * len(tasks))
        F[0] = X[0]
        return True

    xf = np.ones((NX, NCOL), order="F")
    block = form == "block"
    try:
        ev.run(plan(form), xf, fn_block if block else fn, nf=1, block=block)
    except BaseException as e:
        print(f"raised {type(e).__module__}.{type(e).__name__}: {e}", flush=True)
        raise
    print("returned", flush=True)


main(sys.argv[1])
