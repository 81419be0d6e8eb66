# One test case through run_case as a job of N processes: the set-up lines once per process,
# then every one of twenty runs equal to the serial reference bit for bit. Mode 6 gives the
# not-implemented line and a stop without text, status 1, a failed job for the launcher.
#   case_job.sh N LAUNCHER... -- CASE_CHECK MODE NPREF_B NOLOCAL NPREF
source "$(dirname "${BASH_SOURCE[0]}")/../support/job_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/expected_lines.sh"
parse_job_args "$@"
start_checks
program=${ARGS[0]}
mode=${ARGS[1]}
npref_b=${ARGS[2]}
nolocal=${ARGS[3]}
npref=${ARGS[4]}

# The group table of the case on NP processes, negative attempt counts counted as 0.
p=$((NP - nolocal))
((p < 0)) && p=0
case $mode in
  1) table="0 0 0 0 0 1" ;;
  2) table="0 0 1 0 0 1" ;;
  3) table="0 4 1 0 $p 1" ;;
  4)
    cap=$npref
    ((cap <= 0)) && cap=8
    ((cap > p)) && cap=$p
    table="0 4 1 0 $cap 1"
    ;;
  5)
    cap=$npref_b
    ((cap > p)) && cap=$p
    ((cap < 0)) && cap=0
    table="4 4 1 $p $cap 1"
    ;;
  *) table="" ;;
esac

run_per_process "$WORKDIR/each" "$program" "$mode" "$npref_b" "$nolocal" "$npref"
if [[ -z $table ]]; then
  expect_each_process "$WORKDIR/each" 1 "$(printf ' mode =%12d has not implemented yet!' "$mode")"
  expect_failed_launch "$program" "$mode" "$npref_b" "$nolocal" "$npref"
else
  # shellcheck disable=SC2086 # the table is six numbers
  expected=$(
    setup_lines "$mode" "$nolocal" $table
    for ((run = 1; run <= 20; run++)); do echo "run $run: equal"; done
  )
  expect_each_process "$WORKDIR/each" 0 "$expected"
  expect_lines "$WORKDIR/each/launcher.status" 0
fi
finish_job
