#!/bin/bash
# Runs pref_stop_probe as an n-process job and checks every process's own stdout, stderr and
# exit status. Usage: pref_stop_probe.sh <n> <launcher words...> -- <probe> <case>
# A stopped process ends without finalising MPI, and the launcher may then kill the others or
# fail the job, so each process runs in a session of its own and leaves its results in files;
# the launcher's own status is not judged.
set -u
source "$(dirname "$(readlink -f "$0")")/../support/per_process.sh"

parse_job_args "$@"
probe=${job_args[0]}
name=${job_args[1]}

limit_text='Err: The number of PREF attempts is larger than processor involved!'
limit_line() { printf ' npref & nproc:%12d%12d' "$1" "$2"; }
case $name in
  # n attempts with the owner excluded leave one attempt without a process to go to.
  nolocal1_one_attempt_too_many) args=(check 1 "$n") out=$(limit_line "$n" "$n") err=$limit_text ;;
  nolocal0_one_attempt_per_process) args=(check 0 "$n") out='probe: check returned' err='' ;;
  nolocal0_one_attempt_too_many)
    args=(check 0 $((n + 1))) out=$(limit_line $((n + 1)) "$n") err=$limit_text ;;
  # Values other than 0 and 1 get the limit of 0.
  nolocal2_limit_of_nolocal0)
    args=(check 2 $((n + 1))) out=$(limit_line $((n + 1)) "$n") err=$limit_text ;;
  nolocal2_within_limit) args=(check 2 "$n") out='probe: check returned' err='' ;;
  uncovered_column) args=(uncovered) out='' err='p(ip) error' ;;
  # Placing such buckets would write past the process map.
  oversized_record) args=(oversized) out='' err='p(ip) error' ;;
  *) echo "unknown case $name"; exit 2 ;;
esac

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
run_job "$dir" "$probe" "${args[@]}"
judge_job "$dir" "$name" "$out" "$err" || exit 1
echo "$name: $n processes as expected"
