#!/bin/bash
# Runs pref_stop_probe as an n-process job and checks every process's own stdout, stderr and
# exit status, the launcher's status not judged (tests/support/job_lib.sh).
# Usage: pref_stop_probe.sh <n> <launcher words...> -- <probe> <case>
set -u
source "$(dirname "$(readlink -f "$0")")/../support/job_lib.sh"

parse_job_args "$@"
start_checks
probe=${ARGS[0]}
name=${ARGS[1]}

limit_text='Err: The number of PREF attempts is larger than processor involved!'
limit_line() { printf ' npref & nproc:%12d%12d' "$1" "$2"; }
# Every case stops the process (status 1) unless it sets status=0.
status=1
case $name in
  # n attempts with the owner excluded leave one attempt without a process to go to.
  nolocal1_one_attempt_too_many)
    args=(check 1 "$NP") out=$(limit_line "$NP" "$NP") err=$limit_text ;;
  nolocal0_one_attempt_per_process)
    args=(check 0 "$NP") out='probe: check returned' err='' status=0 ;;
  nolocal0_one_attempt_too_many)
    args=(check 0 $((NP + 1))) out=$(limit_line $((NP + 1)) "$NP") err=$limit_text ;;
  # Values other than 0 and 1 get the limit of 0.
  nolocal2_limit_of_nolocal0)
    args=(check 2 $((NP + 1))) out=$(limit_line $((NP + 1)) "$NP") err=$limit_text ;;
  nolocal2_within_limit) args=(check 2 "$NP") out='probe: check returned' err='' status=0 ;;
  uncovered_column) args=(uncovered) out='' err='p(ip) error' ;;
  # Placing such buckets would write past the process map.
  oversized_record) args=(oversized) out='' err='p(ip) error' ;;
  *) echo "unknown case $name"; exit 2 ;;
esac

run_per_process "$WORKDIR/$name" "$probe" "${args[@]}"
expect_each_process "$WORKDIR/$name" "$status" "$out" "$err"
finish_job
