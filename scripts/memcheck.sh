#!/usr/bin/env bash
# Runs MPI jobs under valgrind memcheck and fails on any error that the suppressions of the MPI
# libraries (tests/support/valgrind.supp) do not cover, on a definite leak, or on a job whose
# processes did not all finish.
#
#   bash scripts/memcheck.sh [BUILD_DIR]
#       the self-test program and a randomized job, each on 2 and 3 processes, with the
#       launcher BUILD_DIR was configured with (default: build/mpich).
#   bash scripts/memcheck.sh <n> <launcher words...> -- [--expect PATTERN COUNT] <program> [args]
#       one job of n processes (the form CTest uses); COUNT lines of standard output must match
#       PATTERN, where COUNT may be written as K*n.
set -uo pipefail
root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
supp=$root_dir/tests/support/valgrind.supp
source "$root_dir/tests/support/job_lib.sh"

valgrind_opts=(--error-exitcode=99 --leak-check=full --show-leak-kinds=definite
  --errors-for-leak-kinds=definite --num-callers=40 "--suppressions=$supp")

# job N LAUNCHER... -- [--expect PATTERN COUNT] PROGRAM [ARGS...]
job() {
  parse_job_args "$@"
  set -- "${ARGS[@]}"
  local n=$NP
  local pattern="" count=""
  if [[ ${1:-} == "--expect" ]]; then
    pattern=$2
    count=$(($(echo "$3" | sed "s/n/$n/g")))
    shift 3
  fi
  local work status failures=0
  work=$(mktemp -d)
  # hwloc's x86 backend only warns under valgrind; its PCI plugin is unloaded before the leak
  # report, so its allocations could not be named.
  HWLOC_COMPONENTS=-x86 HWLOC_PLUGINS_BLACKLIST=hwloc_pci \
    "${LAUNCHER[@]}" valgrind "${valgrind_opts[@]}" "--log-file=$work/vg.%p" "$@" \
    >"$work/out" 2>"$work/err"
  status=$?
  local logs=("$work"/vg.*)
  if [[ $status -ne 0 ]]; then
    echo "FAIL: job exited with status $status: $*"
    failures=$((failures + 1))
  fi
  if [[ ${#logs[@]} -ne $n || ! -e ${logs[0]} ]]; then
    echo "FAIL: ${#logs[@]} valgrind logs for $n processes"
    failures=$((failures + 1))
  fi
  for log in "${logs[@]}"; do
    [[ -e $log ]] || continue
    if ! grep -q "ERROR SUMMARY: 0 errors" "$log"; then
      echo "FAIL: memcheck errors in $(basename "$log"):"
      cat "$log"
      failures=$((failures + 1))
    fi
  done
  if [[ -n $pattern ]]; then
    local got
    got=$(grep -c -- "$pattern" "$work/out")
    if [[ $got -ne $count ]]; then
      echo "FAIL: $got lines match '$pattern', expected $count"
      failures=$((failures + 1))
    fi
  fi
  if [[ $failures -ne 0 ]]; then
    echo "--- stdout"; tail -20 "$work/out"
    echo "--- stderr"; tail -20 "$work/err"
  fi
  rm -rf "$work"
  [[ $failures -eq 0 ]] && echo "memcheck clean: $n processes: $*"
  return "$failures"
}

# The launcher a build folder was configured with, with the Open MPI settings the tests use.
launcher_of() {
  local cache=$1/CMakeCache.txt mpiexec
  mpiexec=$(sed -n 's/^MPIEXEC_EXECUTABLE:[A-Z]*=//p' "$cache")
  if [[ $mpiexec == *openmpi* ]]; then
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    export OMPI_MCA_btl_vader_single_copy_mechanism=none OMPI_MCA_rmaps_base_oversubscribe=1
    echo "$mpiexec --oversubscribe"
  else
    echo "$mpiexec"
  fi
}

if [[ $# -ge 2 ]]; then
  job "$@"
  exit $?
fi

build=${1:-$root_dir/build/mpich}
if [[ ! -f $build/CMakeCache.txt ]]; then
  echo "memcheck.sh: no configured build in $build" >&2
  exit 2
fi
read -r -a mpiexec <<<"$(launcher_of "$build")"
failed=0
for n in 2 3; do
  job "$n" "${mpiexec[0]}" -n "$n" "${mpiexec[@]:1}" -- --expect "succeed in mode=" "20*n" \
    "$build/driver/x2f_selftest" || failed=1
  job "$n" "${mpiexec[0]}" -n "$n" "${mpiexec[@]:1}" -- --expect "calls passed" 1 \
    "$build/tests/jobs/random_jobs" --seed 7 --iters 12 --max-vec 200 || failed=1
done
exit "$failed"
