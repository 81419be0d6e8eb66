#!/usr/bin/env bash
# The evaluator object against x2f_mpi and the floor, at NPROC processes under one MPI, rounds
# interleaved: in every round, for each strategy and size, the evaluator benchmark (which itself
# alternates the two interfaces call by call) for each run setting, then x2f_mpi_bench for the
# floor of the small call (for strategy 1 also the big stage cut into its phases). The evaluator
# jobs report both interfaces' stage phases (--phases). Appends one JSON line per job to OUT,
# each with the MPI, the round and the load average at its start. FIRST_ROUND numbers the
# rounds from there, so that runs of the two MPIs taking turns keep distinct rounds.
#   MPI=mpich|openmpi BUILD_DIR=build/mpich bash bench/run_evaluator_overhead.sh
set -euo pipefail
MPI=${MPI:-mpich}
BUILD_DIR=${BUILD_DIR:-build/$MPI}
NPROC=${NPROC:-8}
ROUNDS=${ROUNDS:-2}
FIRST_ROUND=${FIRST_ROUND:-1}
OUT=${OUT:-bench/results/evaluator_overhead.jsonl}
STRATEGIES=${STRATEGIES:-0 1 2}
PER_PROCESS=${PER_PROCESS:-125 1250 12500 125000}
launch=(mpiexec."$MPI" -n "$NPROC")
if [[ $MPI == openmpi ]]; then
  source scripts/common.sh
  openmpi_env
fi
# Settings: the default run (columns sent, the steady clock), no columns sent with processor time
# (x2f_mpi's clock), and no columns with no clock read.
settings=("--want-columns 1 --timing wall" "--want-columns 0 --timing processor"
          "--want-columns 0 --timing none")
tag() {  # the line with the MPI, the round and the load average put in front
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  sed -e "s/^{/{\"mpi\": \"$MPI\", \"round\": $1, \"load1\": $load, /"
}
for round in $(seq "$FIRST_ROUND" $((FIRST_ROUND + ROUNDS - 1))); do
  for s in $STRATEGIES; do
    for v in $PER_PROCESS; do
      reps=60
      ((v >= 100000)) && reps=20
      for set in "${settings[@]}"; do
        # shellcheck disable=SC2086
        "${launch[@]}" "$BUILD_DIR"/bench/x2f_evaluator_bench --strategy "$s" \
          --vectors-per-process "$v" --reps "$reps" --phases $set | tag "$round" >> "$OUT"
      done
    done
    # The floor of the small call, and the big stage of strategy 1 cut into its phases beside
    # their bounds.
    sizes=$((125 * NPROC))
    ((s == 1)) && sizes="$sizes,$((12500 * NPROC))"
    "${launch[@]}" "$BUILD_DIR"/bench/x2f_mpi_bench --workloads trivial --strategies "$s" \
      --sizes "$sizes" --reps 60 --phase-reps 20 | tag "$round" >> "$OUT"
  done
done
