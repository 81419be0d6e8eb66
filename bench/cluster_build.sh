# Sourced by the benchmarks that run on a cluster in a box: builds one benchmark target for one
# MPI into $build_root-IMPL, a release build without tests, its logs beside the build folder.
# cluster_bench_build IMPL TARGET
cluster_bench_build() {
  local impl=$1 target=$2 dir=$build_root-$1
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DX2F_BUILD_TESTS=OFF \
    -DX2F_BUILD_BENCH=ON -DX2F_BUILD_EXAMPLES=OFF -DMPI_CXX_COMPILER="mpicxx.$impl" \
    -DMPI_C_COMPILER="mpicc.$impl" -DMPIEXEC_EXECUTABLE="/usr/bin/mpiexec.$impl" \
    >"$dir.configure.log" 2>&1 &&
    cmake --build "$dir" -j"${JOBS:-6}" --target "$target" >"$dir.build.log" 2>&1 ||
    { echo "building under $impl failed: see $dir.build.log" >&2; return 1; }
}
