"""The peer of x2f_mpi_bench: the same workloads through an mpi4py.futures pool.

Run as ``mpiexec -n W+1 python3 -m mpi4py.futures peer_futures.py ...``: rank 0 runs this
script and the W other processes are the pool's workers. For every workload shape, task form
and chunk size it prints one JSON object per line, with the median over repetitions of the time
of one ``executor.map`` over all vectors, and the makespan against the ideal (total work / W).
The vector form sends one tuple per task, with chunk sizes swept (by default 1, n/8, n/16, n/32,
n/64 for n vectors, and the fixed sizes 16, 64, ..., 16384 up to n) so that the pool is compared
at its best chunking, whether that scales with the job or not; the block form one
NumPy block of columns per task, of the automatic chunk size, evaluated with vectorised
operations as x2f's block callback does.
"""

import argparse
import os
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy  # noqa: E402
from mpi4py import MPI  # noqa: E402
from mpi4py.futures import MPIPoolExecutor  # noqa: E402

import peer_tasks  # noqa: E402
from reporting import emit  # noqa: E402


def pool_peak_rss(executor, workers):
    own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    seen = list(executor.map(peer_tasks.peak_rss_kb, range(4 * workers), chunksize=1))
    return max(seen + [own]), min(seen + [own])


def tuple_tasks(vectors, chunk):
    """The vector form: one task per vector tuple, `chunk` tasks per message."""
    expect = [peer_tasks.result_of(v) for v in vectors]

    def run(executor):
        return list(executor.map(peer_tasks.evaluate, vectors, chunksize=chunk))
    return run, lambda got: got == expect


def block_tasks(vectors, chunk):
    """The block form: one task per NumPy block of `chunk` columns, evaluated vectorised."""
    columns = numpy.asfortranarray(numpy.array(vectors, dtype=numpy.float64).T)
    blocks = [columns[:, k:k + chunk] for k in range(0, columns.shape[1], chunk)]
    expect = numpy.array([peer_tasks.result_of(v) for v in vectors]).T

    def run(executor):
        return numpy.concatenate(list(executor.map(peer_tasks.evaluate_chunk, blocks)), axis=1)
    return run, lambda got: numpy.array_equal(got, expect)


def measure(executor, shape, form, chunk_label, args, workers):
    vectors = peer_tasks.make_vectors(shape, args.nproc)
    n = len(vectors)
    chunk = peer_tasks.chunk_of(chunk_label, n, workers)
    run, right = (tuple_tasks if form == "vector" else block_tasks)(vectors, chunk)
    t0 = time.perf_counter()
    got = run(executor)  # warm-up
    warm = time.perf_counter() - t0
    if not right(got):
        raise SystemExit("peer_futures: results out of order or wrong")
    reps = peer_tasks.repetitions(args.reps, args.min_time, warm)
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        run(executor)
        times.append(time.perf_counter() - t0)
    call = statistics.median(times)
    ideal = peer_tasks.bare_seconds(vectors, args.sample) / workers
    rss_max, rss_min = pool_peak_rss(executor, workers)
    return {
        "tool": "mpi4py.futures", "form": form, "workload": shape["workload"],
        "chunksize": chunk_label,
        "chunk": chunk, "nproc": workers, "vectors": n, "cost_us": shape["cost_us"],
        "reps": reps, "call_s": call, "call_min_s": min(times),
        "throughput_per_s": n / call, "ideal_s": ideal, "makespan_over_ideal": call / ideal,
        "overhead_ns_per_vector": (call - ideal) / (n / workers) * 1e9,
        "rss_max_kb": rss_max, "rss_min_kb": rss_min,
    }


def configurations(args, workers):
    for shape in peer_tasks.shapes(args, "peer_futures"):
        n = sum(peer_tasks.vectors_of(shape, r, args.nproc) for r in range(args.nproc))
        for form in args.forms.split(","):
            for label in args.chunks.split(",") if form == "vector" else ["auto"]:
                if peer_tasks.chunk_of(label, n, workers) == 1 and n > args.max_chunk1:
                    continue
                if label.isdigit() and int(label) > n:
                    continue
                yield shape, form, label


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    peer_tasks.add_workload_options(p)
    p.add_argument("--chunks", default="1,n/8,n/16,n/32,n/64,16,64,256,1024,4096,16384",
                   help="chunk sizes of the vector form: numbers, n/k for n vectors, or auto; "
                        "a number beyond n is skipped")
    p.add_argument("--forms", default="vector",
                   help="vector (a tuple per task) and/or block (a NumPy block per task, "
                        "auto chunks only)")
    p.add_argument("--max-chunk1", type=int, default=100000,
                   help="largest job run with chunksize 1 (one message per vector)")
    p.add_argument("--nproc", type=int, default=0,
                   help="processes the vectors are laid out for (default: the workers)")
    args = p.parse_args()
    workers = MPI.COMM_WORLD.Get_size() - 1
    if workers < 1:
        raise SystemExit("peer_futures: run under mpiexec -n W+1 ... -m mpi4py.futures")
    args.nproc = args.nproc or workers
    out = open(args.out, "a") if args.out else None
    with MPIPoolExecutor() as executor:
        for shape, form, label in configurations(args, workers):
            emit(measure(executor, shape, form, label, args, workers), out)
    if out:
        out.close()


if __name__ == "__main__":
    main()
