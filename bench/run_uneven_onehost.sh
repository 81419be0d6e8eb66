#!/usr/bin/env bash
# Uneven work on one host under both MPIs, taking turns: x2f_uneven_bench's dynamic stage and
# the self-scheduling loop on NPROC processes, MPICH repetition 0, Open MPI repetition 0, MPICH
# repetition 1, ... Each record is tagged with its MPI and the load averages at the start of its
# job; bench/uneven_onehost_table.py turns them into the table of docs/dynamic.md.
#   bash bench/run_uneven_onehost.sh > records.jsonl
# NPROC (8), REPS (3), TASKS (16000), SCALE (1: about 2 s per process), SCENARIOS (all),
# STRATEGIES (none; e.g. 1 adds strategy 1), BUILD_ROOT (build folders BUILD_ROOT-mpich and
# BUILD_ROOT-openmpi, configured and built here).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build_root=${BUILD_ROOT:-$root/build/bench-onehost}
np=${NPROC:-8} reps=${REPS:-3}
scenarios=${SCENARIOS:-uniform,owners,lognormal1,lognormal2,lognormal3,giants,slow,expensive,stalled}

for impl in mpich openmpi; do
  shared=()
  [[ $impl == openmpi ]] && shared=(-DBUILD_SHARED_LIBS=ON)
  cmake -S "$root" -B "$build_root-$impl" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DX2F_BUILD_BENCH=ON \
    -DMPI_CXX_COMPILER="mpicxx.$impl" -DMPI_C_COMPILER="mpicc.$impl" \
    -DMPIEXEC_EXECUTABLE="/usr/bin/mpiexec.$impl" "${shared[@]}" >/dev/null
  cmake --build "$build_root-$impl" -j"${JOBS:-4}" --target x2f_uneven_bench >/dev/null
done

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1 OMPI_MCA_btl_vader_single_copy_mechanism=none
for ((rep = 0; rep < reps; rep++)); do
  for impl in mpich openmpi; do
    launch=("/usr/bin/mpiexec.$impl" -n "$np")
    # Open MPI binds each process to a core by default, which a loaded machine turns into long
    # waits for that core; MPICH does not bind.
    [[ $impl == openmpi ]] && launch+=(--oversubscribe --bind-to none)
    load=$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' ,)
    "${launch[@]}" "$build_root-$impl/bench/x2f_uneven_bench" --scenarios "$scenarios" \
      --tasks "${TASKS:-16000}" --scale "${SCALE:-1}" --reps 1 --first-rep "$rep" \
      --strategies "${STRATEGIES-}" --trivial 0 2>/dev/null |
      sed "s/^{/{\"mpi\": \"$impl\", \"load\": [$load], /"
  done
done
