#!/usr/bin/env bash
# What progress during a stage costs on the trivial-task workload: x2f_evaluator_bench at NPROC
# processes, one strategy-1 stage, which alternates within one job x2f_mpi, the evaluator
# without a progress callback and the evaluator with one called during the stage
# (progress_ratio: with over without). With BASE_<MPI> set to the build folder of an earlier
# commit (BASE_MPICH, BASE_OPENMPI), its benchmark runs beside, the two builds taking turns to
# go first from round to round, so that the evaluator without progress compares with the one
# before the progress work (its ratio to x2f_mpi in the same job). Appends one JSON line per job
# to OUT with the MPI, the build, the round and the load average at its start. With
# PROGRESS_BASE=1 the base build runs with progress too, so that the cost of progress compares
# build against build, round by round. REPS and REPS_BIG set the repetitions of a job below and
# above 100000 vectors per process (60 and 20).
#   MPIS="mpich openmpi" BASE_MPICH=build/main-mpich bash bench/run_progress.sh
set -euo pipefail
MPIS=${MPIS:-mpich openmpi}
NPROC=${NPROC:-8}
ROUNDS=${ROUNDS:-3}
PER_PROCESS=${PER_PROCESS:-12500 200000}
INTERVAL_MS=${INTERVAL_MS:-500}
OUT=${OUT:-bench/results/progress_results.jsonl}
source scripts/common.sh
for round in $(seq 1 "$ROUNDS"); do
  for mpi in $MPIS; do
    [[ $mpi == openmpi ]] && openmpi_env
    var=BASE_${mpi^^}
    base=${!var:-}
    builds=("this:${BUILD_PREFIX:-build}/$mpi")
    [[ -n $base ]] && builds+=("base:$base")
    ((round % 2 == 0)) && [[ -n $base ]] && builds=("base:$base" "this:${BUILD_PREFIX:-build}/$mpi")
    for v in $PER_PROCESS; do
      reps=${REPS:-60}
      ((v >= 100000)) && reps=${REPS_BIG:-20}
      for b in "${builds[@]}"; do
        name=${b%%:*} dir=${b#*:}
        progress=()
        [[ $name == this || -n ${PROGRESS_BASE:-} ]] &&
          progress=(--progress-interval-ms "$INTERVAL_MS")
        mpiexec."$mpi" -n "$NPROC" "$dir"/bench/x2f_evaluator_bench --strategy 1 \
          --vectors-per-process "$v" --reps "$reps" "${progress[@]}" |
          tag_record "$mpi" "$name" "$round" >>"$OUT"
      done
    done
  done
done
