#!/usr/bin/env bash
# Uneven work across hosts: x2f_uneven_bench's dynamic stage and strategy 1 on HOSTS x PPN
# processes of a cluster in a box (tests/cluster/cluster.sh), plainly and with links delayed by
# DELAY ms, under each MPI of MPI. Prints one JSON object per run, tagged with the MPI and the
# delay; makespan / ideal is the "ratio" field. Root only (network namespaces).
#   bash bench/cluster_uneven.sh
# MPI (default "mpich openmpi"), HOSTS (2), PPN (4), DELAY (1), SCENARIOS, TASKS (2000),
# SCALE (0.25), REPS (1), STRATEGIES (1; empty: none), TRANSPORT (automatic; compare runs the
# stage on its own both ways across hosts, in turn), BUILD_ROOT, JOBS (build jobs). Each record
# carries the load averages at the start of its job. UNBOUND=1 launches Open MPI with
# --bind-to none. TIMEOUT (600): seconds a job may take; the records it printed are kept when
# it is killed (a job that hangs in MPI_Finalize after its work).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$root/tests/cluster/cluster.sh"
source "$root/tests/cluster/launch.sh"
source "$here/cluster_build.sh"

read -r -a impls <<<"${MPI:-mpich openmpi}"
nhosts=${HOSTS:-2} ppn=${PPN:-4} delay=${DELAY:-1}
scenarios=${SCENARIOS:-expensive,stalled,uniform,owners,lognormal1,lognormal2,giants,slow}
build_root=${BUILD_ROOT:-$root/build/bench-cluster}
cluster_require

# run IMPL DELAY: one job of every scenario, its records tagged.
run() {
  local impl=$1 d=$2
  launch_line "$impl" "/usr/bin/mpiexec.$impl" "$ppn"
  # The hosts of the box share one machine's cores: Open MPI would bind every host's processes
  # to the same first cores.
  [[ $impl != openmpi || -z ${UNBOUND:-} ]] || LAUNCH+=(--bind-to none)
  cluster_enter node1
  local load
  load=$(cut -d' ' -f1-3 /proc/loadavg | tr ' ' ,)
  timeout -k 5 "${TIMEOUT:-600}" "${ENTER[@]}" "${LAUNCH[@]}" "$build_root-$impl/bench/x2f_uneven_bench" \
    --scenarios "$scenarios" --tasks "${TASKS:-2000}" --scale "${SCALE:-0.25}" \
    --reps "${REPS:-1}" --strategies "${STRATEGIES-1}" --transport "${TRANSPORT:-automatic}" \
    --trivial 0 2>/dev/null |
    sed -u "s/^{/{\"mpi\": \"$impl\", \"delay_ms\": $d, \"hosts\": $nhosts, \"ppn\": $ppn, \"load\": [$load], /"
}

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mkdir -p "$build_root"
for impl in "${impls[@]}"; do cluster_bench_build "$impl" x2f_uneven_bench || exit 1; done
for d in 0 "$delay"; do
  if [[ $d == 0 ]]; then cluster_up "$nhosts" || exit 1; else cluster_up "$nhosts" "$d" || exit 1; fi
  for impl in "${impls[@]}"; do run "$impl" "$d"; done
  cluster_down
done
