"""x2f: evaluate a function on many vectors in parallel over MPI, in place, from NumPy.

Every process of an mpi4py communicator calls the same evaluation at the same time with its
own vectors (the columns of a Fortran-ordered float64 array); the library shares the work
among the processes and hands every result back in place, in the caller's order.
"""

from . import _core  # noqa: F401  (imports mpi4py.MPI, which starts MPI)
