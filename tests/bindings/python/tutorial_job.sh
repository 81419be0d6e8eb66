# Runs the tutorial of docs/python.md as an n-process job: every process exits 0 and reports its
# vectors, process 0 prints its run's summary, says that the two callback forms agree, draws
# the progress bar and prints the last progress call's counts.
# Usage: bash tutorial_job.sh <n> <launcher words...> -- <python> <package dir> <tutorial>
source "$(dirname "${BASH_SOURCE[0]}")/../../support/job_lib.sh"
parse_job_args "$@"
start_checks
python=${ARGS[0]} package=${ARGS[1]} tutorial=${ARGS[2]}

run_per_process "$WORKDIR/run" env PYTHONPATH="$package" PYTHONDONTWRITEBYTECODE=1 \
  "$python" "$tutorial"
for ((rank = 0; rank < NP; rank++)); do
  out=$WORKDIR/run/$rank.out
  nvec=$((50 + 10 * rank))
  pattern="^process $rank: [0-9]+ of $nvec evaluated, [0-9]+ failed after [12] attempts$"
  expect_lines "$WORKDIR/run/$rank.status" 0
  if ((rank == 0)); then
    # The progress bar's plain lines, as standard error is no terminal here.
    grep -v '^x2f: ' "$WORKDIR/run/$rank.err" && fail "process 0: lines not from the bar"
    grep -q '(stage end)$' "$WORKDIR/run/$rank.err" || fail "process 0: no bar line"
    total=$((50 * NP + 5 * NP * (NP - 1)))
    grep -Eq "^progress: [0-9]+ done, [0-9]+ failed of $total\$" "$out" ||
      fail "process 0: no progress line of $total vectors"
    grep -Eq "^stage 2, preferred processor, group 2: [0-9]+ to do, [0-9]+ left; " "$out" ||
      fail "process 0: no summary line of stage 2"
  else
    expect_lines "$WORKDIR/run/$rank.err"
  fi
  grep -Eq "$pattern" "$out" || fail "process $rank: no line like '$pattern'"
  agree=$(grep -c '^per-vector and block callbacks agree$' "$out")
  [[ $agree == $((rank == 0 ? 1 : 0)) ]] || fail "process $rank: $agree agreement lines"
  ((FAILURES == 0)) || cat "$out"
done
((FAILURES == 0)) && echo "tutorial on $NP processes checked"
finish_job
