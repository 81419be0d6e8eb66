"""Median time of a small Python run (one vector per process, one random stage), over the
repetitions given; rank 0 prints it. Run under two builds alternately to compare them:
    PYTHONPATH=<build>/python mpiexec -n N python3 bench/python_small_run.py 2000
"""
import sys
import time

import numpy as np
from mpi4py import MPI

import x2f

ev = x2f.Evaluator(MPI.COMM_WORLD)
plan = x2f.StagePlan(2)
plan.add(x2f.Stage.random().setup())
xf = np.ones((2, 1), order="F")


def fn(x, f, task):
    f[0] = x[0]
    return True


times = []
for _ in range(int(sys.argv[1])):
    MPI.COMM_WORLD.Barrier()
    t0 = time.perf_counter()
    ev.run(plan, xf, fn, nf=1)
    times.append(time.perf_counter() - t0)
if ev.rank == 0:
    print(f"median {1e6 * float(np.median(times)):.1f} us")
