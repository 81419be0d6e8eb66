#!/usr/bin/env bash
# What a thief pays for one-sided access to a busy process on another host: x2f_rma_probe with
# one process on each of two hosts of a cluster in a box (tests/cluster/cluster.sh), rank 1 (on
# node2) spinning in a 50 ms task while rank 0 (on node1) times each one-sided operation on its
# window; under each MPI of MPI, plainly and with the settings that give the target progress of
# its own (MPICH's asynchronous progress thread) or that give one-sided windows at all (Open
# MPI's pt2pt component). Prints the probe's records, one JSON object per line, each tagged with
# the MPI and the setting. Root only (network namespaces).
#   bash bench/cluster_rma_probe.sh
# MPI (default "openmpi mpich"), BUILD_ROOT, JOBS (build jobs).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$root/tests/cluster/cluster.sh"
source "$root/tests/cluster/launch.sh"
source "$here/cluster_build.sh"

read -r -a impls <<<"${MPI:-openmpi mpich}"
build_root=${BUILD_ROOT:-$root/build/bench-cluster}
cluster_require
bash "$root/scripts/install_deps.sh" >/dev/null || exit 1

# probe IMPL SETTING: one process per host on node1 and node2, the records tagged. Settings:
# plain; async-progress (MPICH's progress thread, with full threading); osc-pt2pt (Open MPI's
# one-sided component over point-to-point messages, the only one it has over TCP).
probe() {
  local impl=$1 setting=$2 env=() opts=() args=()
  case $setting in
    async-progress) env=(MPIR_CVAR_ASYNC_PROGRESS=1) args=(--thread-multiple) ;;
    osc-pt2pt) opts=(--mca osc pt2pt) ;;
  esac
  launch_line "$impl" "/usr/bin/mpiexec.$impl" 1 node1 node2
  LAUNCH=("${LAUNCH[0]}" "${opts[@]}" "${LAUNCH[@]:1}")
  cluster_enter node1
  timeout -k 5 300 "${ENTER[@]}" env "${env[@]}" "${LAUNCH[@]}" \
    "$build_root-$impl/bench/x2f_rma_probe" --rounds 4 "${args[@]}" 2>/dev/null |
    sed "s/^{/{\"mpi\": \"$impl\", \"setting\": \"$setting\", /"
}

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mkdir -p "$build_root"
for impl in "${impls[@]}"; do cluster_bench_build "$impl" x2f_rma_probe || exit 1; done
cluster_up 2 || exit 1
for impl in "${impls[@]}"; do
  probe "$impl" plain
  [[ $impl == mpich ]] && probe "$impl" async-progress
  [[ $impl == openmpi ]] && probe "$impl" osc-pt2pt
done
cluster_down
