"""Tasks of the mpi4py.futures peer: the same vectors and results as the project's benchmark.

A vector is (id, cost in microseconds, x3, x4); its result keeps the id and transforms the other
rows the same way as the project's callback, after spinning for the cost.
"""

import resource
import time


def result_of(x):
    """The result of vector x without its cost."""
    n = len(x)
    return (x[0],) + tuple(0.5 * x[k % n] + k for k in range(1, n))


def evaluate(x):
    """Spin for the vector's cost, then return its result."""
    if x[1] > 0.0:
        end = time.perf_counter() + x[1] * 1e-6
        while time.perf_counter() < end:
            pass
    return result_of(x)


def peak_rss_kb(_):
    """Peak resident memory of the process that runs this task, in KiB."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
