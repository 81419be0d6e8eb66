# Runs `python -m x2f`, the package's self-check, as an n-process job: process 0 names the
# version and the MPI and says that the check passed; every process exits 0.
# Usage: bash selfcheck_job.sh <n> <launcher words...> -- <python> <version> <MPI family>
source "$(dirname "${BASH_SOURCE[0]}")/../../support/job_lib.sh"
parse_job_args "$@"
start_checks
python=${ARGS[0]} version=${ARGS[1]} family=${ARGS[2]}

run_per_process "$WORKDIR/run" env PYTHONDONTWRITEBYTECODE=1 "$python" -m x2f
for ((rank = 0; rank < NP; rank++)); do
  expect_lines "$WORKDIR/run/$rank.status" 0
done
out=$WORKDIR/run/0.out
grep -q "^x2f $version from " "$out" || fail "no version line"
grep -q "^built for $family (" "$out" || fail "not built for $family"
grep -q "^running on .*, $NP processes$" "$out" || fail "no line on the MPI running"
grep -qx "self-check passed" "$out" || fail "the self-check did not pass"
((FAILURES == 0)) || cat "$out" "$WORKDIR/run/"*.err
((FAILURES == 0)) && echo "self-check on $NP processes passed"
finish_job
