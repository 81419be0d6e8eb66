#!/usr/bin/env bash
# Builds the system and runs the self-test program as an MPI job.
#   NP=4 MPI=mpich|openmpi bash scripts/run.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

impl=${MPI:-mpich}
np=${NP:-4}
case $impl in
  mpich) extra=() ;;
  openmpi)
    openmpi_env
    extra=(--oversubscribe)
    ;;
  *)
    echo "run.sh: MPI must be mpich or openmpi, not '$impl'" >&2
    exit 2
    ;;
esac

bash "$root_dir/scripts/install_deps.sh"
configure_build "$impl" "$root_dir/build/$impl"
exec "/usr/bin/mpiexec.$impl" -n "$np" "${extra[@]}" "$root_dir/build/$impl/driver/x2f_selftest"
