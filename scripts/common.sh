# Shared by run.sh and test.sh: the compiler wrappers and launcher of each MPI implementation,
# and a configure-and-build step.

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# configure_build IMPL BUILD_DIR [CMAKE ARGS...]: IMPL is mpich or openmpi.
configure_build() {
  local impl=$1 dir=$2
  shift 2
  cmake -S "$root_dir" -B "$dir" \
    -DMPI_CXX_COMPILER="mpicxx.$impl" -DMPI_C_COMPILER="mpicc.$impl" \
    -DMPIEXEC_EXECUTABLE="/usr/bin/mpiexec.$impl" "$@" &&
    cmake --build "$dir" -j"$jobs"
}

# Open MPI refuses to run as root and needs oversubscription allowed for more processes than
# cores; single-copy shared memory needs ptrace rights that containers often withhold.
openmpi_env() {
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  export OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_rmaps_base_oversubscribe=1
}

# A benchmark record's line with the MPI, the build, the round and the load average put in
# front: tag_record MPI BUILD ROUND.
tag_record() {
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  sed -e "s/^{/{\"mpi\": \"$1\", \"build\": \"$2\", \"round\": $3, \"load1\": $load, /"
}
