#!/bin/bash
# Runs strata_probe as an n-process job and checks every process's own stdout, stderr and exit
# status, the launcher's status not judged (tests/support/job_lib.sh).
# Usage: strata_probe.sh <n> <launcher words...> -- <probe> <case>
set -u
source "$(dirname "$(readlink -f "$0")")/../support/job_lib.sh"

parse_job_args "$@"
start_checks
probe=${ARGS[0]}
name=${ARGS[1]}

case $name in
  mode_above) args=(3 2 4) outcome=stop
    err=$(printf ' x2f_strata_init: bad value of mode = %12d' 4) ;;
  mode_negative) args=(3 2 -1) outcome=stop
    err=$(printf ' x2f_strata_init: bad value of mode = %12d' -1) ;;
  nstrat_zero) args=(3 0 1) outcome=stop
    err=$(printf ' x2f_strata_init: bad value of nstrat_proc = %12d' 0) ;;
  nstrat_negative) args=(3 -2 1) outcome=stop
    err=$(printf ' x2f_strata_init: bad value of nstrat_proc = %12d' -2) ;;
  # 2^30 strata per process: more bands in all than an int counts on 3 processes.
  nstrat_overflow) args=(3 1073741824 1) outcome=stop
    err=$(printf ' x2f_strata_init: bad value of nstrat_proc = %12d' 1073741824) ;;
  norm_warning) args=(2 2 0 1 1) outcome=return
    err=' x2f_strata_init: norm of uset is not equal to 1.0' ;;
  unit_direction) args=(2 2 0 0.6 0.8) outcome=return err='' ;;
  *) echo "unknown case $name"; exit 2 ;;
esac

expected_out='probe: set-up called'
status=1
if [ "$outcome" = return ]; then
  expected_out=$(printf '%s\n%s' "$expected_out" 'probe: set-up returned')
  status=0
fi

run_per_process "$WORKDIR/$name" "$probe" "${args[@]}"
expect_each_process "$WORKDIR/$name" "$status" "$expected_out" "$err"
finish_job
