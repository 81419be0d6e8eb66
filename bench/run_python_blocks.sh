#!/usr/bin/env bash
# The Python block form against its bound, two Open MPI builds interleaved (A B A B ...):
# x2f_py_bench.py on trivial vectors, block callbacks only, 10^5 and 10^6 vectors, strategies
# 0, 1 and 2, NPROC processes. One JSON record per configuration on standard output, each with
# the build's label and the load average at the start of its job; python_blocks_report.py makes
# the table. Take the benchmark lock around it.
#   bash bench/run_python_blocks.sh BUILD_A BUILD_B [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
openmpi_env
a=$1 b=$2 rounds=${3:-2} nproc=${NPROC:-8}
bench_dir=$root_dir/bench

# one BUILD ROUND
one() {
  local build=$1 round=$2 load
  load=$(cut -d' ' -f1 /proc/loadavg)
  PYTHONPATH=$build/python mpiexec.openmpi -n "$nproc" /usr/bin/python3 \
    "$bench_dir/x2f_py_bench.py" --workloads trivial --sizes 100000,1000000 \
    --strategies 0,1,2 --forms block --reps 20 --min-time 1 |
    while read -r record; do
      echo "{\"build\": \"$(basename "$build")\", \"round\": $round, \"load\": $load, ${record#\{}"
    done
}

for ((r = 1; r <= rounds; ++r)); do
  one "$a" "$r"
  one "$b" "$r"
done
