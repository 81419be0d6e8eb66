# SIGINT to the last rank of a Python job during a run of the given form (vector, block,
# dynamic): that process raises KeyboardInterrupt again, every other process raises x2f.Error
# naming it and its rank, and every process exits non-zero.
# Usage: bash interrupt_job.sh <n> <launcher words...> -- <python> <package dir> <script> <form>
source "$(dirname "${BASH_SOURCE[0]}")/../../support/job_lib.sh"
parse_job_args "$@"
start_checks
python=${ARGS[0]} package=${ARGS[1]} script=${ARGS[2]} form=${ARGS[3]}

run_per_process "$WORKDIR/run" env PYTHONPATH="$package" PYTHONDONTWRITEBYTECODE=1 \
  "$python" "$script" "$form"

last=$((NP - 1))
stop="raised x2f.Error: Evaluator.run: stage [0-9]+: the run was asked to stop on rank"
for ((rank = 0; rank < NP; rank++)); do
  out=$WORKDIR/run/$rank.out
  status=$(cat "$WORKDIR/run/$rank.status" 2>/dev/null || echo missing)
  if ((rank == last)); then
    expect="^raised builtins.KeyboardInterrupt: $"
  else
    expect="^$stop $last: KeyboardInterrupt$"
  fi
  if [[ $status == 0 || $status == missing ]] || ! grep -Eq "$expect" "$out"; then
    fail "process $rank: status $status, expected '$expect'"
    cat "$out" "$WORKDIR/run/$rank.err" 2>/dev/null
  fi
done
((FAILURES == 0)) && echo "every process ended non-zero: rank $last interrupted"
finish_job
