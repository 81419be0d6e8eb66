# Runs the pytest suite as an n-process job: every process runs the same tests in the same
# order (the collective calls of each test line up), with its own output and exit status kept
# apart. Passes when every process exited 0 and reported the same "N passed" summary.
# Usage: bash pytest_job.sh <n> <launcher words...> -- <python> <package dir> <test dir> [args]
source "$(dirname "${BASH_SOURCE[0]}")/../../support/job_lib.sh"
parse_job_args "$@"
start_checks
python=${ARGS[0]} package=${ARGS[1]} tests=${ARGS[2]}
extra=("${ARGS[@]:3}")

# No bytecode or cache files: the processes would write them into the source tree at once.
run_per_process "$WORKDIR/run" env PYTHONPATH="$package" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m pytest -q -p no:cacheprovider --color=no "$tests" "${extra[@]}"

# The closing line of a process's run, without its time.
summary() {
  grep -E '^=* ?[0-9]+ (passed|failed|error)' "$1" | tail -n 1 | tr -d '=' |
    sed -E 's/ in [0-9.]+s.*//'
}
first=$(summary "$WORKDIR/run/0.out")
for ((rank = 0; rank < NP; rank++)); do
  out=$WORKDIR/run/$rank.out
  status=$(cat "$WORKDIR/run/$rank.status" 2>/dev/null || echo missing)
  line=$(summary "$out")
  if [[ $status != 0 || $line != "$first" || ! $line =~ ^\ ?[0-9]+\ passed ]] ||
    [[ $line =~ failed|error ]]; then
    fail "process $rank: status $status, summary '$line'"
    cat "$out" "$WORKDIR/run/$rank.err" 2>/dev/null
  fi
done
((FAILURES == 0)) && echo "every process:$first"
finish_job
