#!/usr/bin/env bash
# The block form's overhead of two Open MPI builds, interleaved (A B A B ...) so that a change of
# the machine's load falls on both: the C++ block callable and the Python block callback, at 1
# and 8 processes, strategies 0 and 2, 125,000 and 12,500 columns over the job. One JSON record
# per run on standard output, each with the build's label; block_overhead_report.py makes the
# table from them. Take the benchmark lock around it.
#   bash bench/run_block_overhead.sh BUILD_A BUILD_B [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
openmpi_env
a=$1 b=$2 rounds=${3:-2}
bench_dir=$root_dir/bench

# one BUILD FORM NPROC STRATEGY COLUMNS
one() {
  local build=$1 form=$2 n=$3 s=$4 c=$5 record
  if [[ $form == c++ ]]; then
    record=$(mpiexec.openmpi -n "$n" "$build/bench/x2f_block_overhead" --columns "$c" \
      --strategy "$s" --reps 300)
  else
    record=$(PYTHONPATH=$build/python mpiexec.openmpi -n "$n" /usr/bin/python3 \
      "$bench_dir/block_overhead.py" --columns "$c" --strategy "$s" --reps 300)
  fi
  echo "{\"build\": \"$(basename "$build")\", ${record#\{}"
}

for ((r = 1; r <= rounds; ++r)); do
  for form in c++ python; do
    for n in 1 8; do
      for s in 0 2; do
        for c in 125000 12500; do
          one "$a" "$form" "$n" "$s" "$c"
          one "$b" "$form" "$n" "$s" "$c"
        done
      done
    done
  done
done
