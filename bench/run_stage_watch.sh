#!/usr/bin/env bash
# The stage watch's cost at NPROC processes under one MPI, rounds interleaved: in every round,
# per strategy, the small call (1,000 vectors in all) of the evaluator benchmark built from the
# tree before the watch (BASE_DIR) and from this one (BUILD_DIR), A then B, then the stage
# watch's own benchmark (off, on, with a limit, run by run) on one and two stages. Appends one
# JSON line per job to OUT, each with the MPI, the build, the round and the load average.
#   MPI=mpich BASE_DIR=build/base-rel BUILD_DIR=build/mpich-rel bash bench/run_stage_watch.sh
set -euo pipefail
MPI=${MPI:-mpich}
BUILD_DIR=${BUILD_DIR:-build/$MPI}
BASE_DIR=${BASE_DIR:?the build of the tree before the watch}
NPROC=${NPROC:-8}
ROUNDS=${ROUNDS:-4}
OUT=${OUT:-bench/results/stage_watch.jsonl}
STRATEGIES=${STRATEGIES:-1 2}
per_process=$((1000 / NPROC))
launch=(mpiexec."$MPI" -n "$NPROC")
source scripts/common.sh
if [[ $MPI == openmpi ]]; then
  openmpi_env
fi
for round in $(seq 1 "$ROUNDS"); do
  for s in $STRATEGIES; do
    for build in before after; do
      dir=$BUILD_DIR
      [[ $build == before ]] && dir=$BASE_DIR
      "${launch[@]}" "$dir"/bench/x2f_evaluator_bench --strategy "$s" \
        --vectors-per-process "$per_process" --reps 400 | tag_record "$MPI" "$build" "$round" >> "$OUT"
    done
    "${launch[@]}" "$BUILD_DIR"/bench/x2f_stage_watch_bench --strategy "$s" \
      --vectors-per-process "$per_process" --reps 2000 | tag_record "$MPI" watch "$round" >> "$OUT"
  done
done
