# SIGINT to rank 0 of a Python job while it waits for the others, which are inside evaluations
# of ten minutes: rank 0 says on standard error that it ends the job, and the job ends with a
# status other than 0, long before those evaluations could.
# Usage: bash interrupt_wait_job.sh <n> <launcher words...> -- <python> <package dir> <script> <form>
source "$(dirname "${BASH_SOURCE[0]}")/../../support/job_lib.sh"
parse_job_args "$@"
start_checks
python=${ARGS[0]} package=${ARGS[1]} script=${ARGS[2]} form=${ARGS[3]}
bound=60

start=$SECONDS
timeout "$bound" "${LAUNCHER[@]}" env PYTHONPATH="$package" PYTHONDONTWRITEBYTECODE=1 \
  "$python" "$script" "$form" >"$WORKDIR/out" 2>"$WORKDIR/err"
status=$?
echo "the job ended after $((SECONDS - start)) s with status $status"

said="x2f.Evaluator.run: rank 0: KeyboardInterrupt; the other processes have not ended the run within 3 s of it, so this process ends the job"
if ((status == 124)); then
  fail "the job was still running after $bound s"
elif ((status == 0)); then
  fail "the job ended with status 0"
fi
grep -qF "$said" "$WORKDIR/err" || fail "rank 0 did not say: $said"
if grep -q "the run returned" "$WORKDIR/out"; then fail "a run returned"; fi
((FAILURES == 0)) || cat "$WORKDIR/out" "$WORKDIR/err"
finish_job
