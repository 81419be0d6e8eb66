#!/usr/bin/env bash
# Every error record that record_probe produces, as a job of n processes: each process's own
# standard output and standard error byte for byte, and its own exit status (1 after a stop, 0
# after a return), the launcher's status not judged (tests/support/job_lib.sh).
#   records.sh <n> <launcher words...> -- <record_probe> <record_probe_pmap>
set -u
source "$(dirname "$(readlink -f "$0")")/../support/job_lib.sh"

parse_job_args "$@"
start_checks
probe=${ARGS[0]}
pmap_probe=${ARGS[1]}
returned='probe: returned'

# check NAME STATUS STDOUT STDERR PROGRAM ARGS...: STDOUT and STDERR are the exact lines, ''
# for none.
check() {
  local name=$1 status=$2 out=$3 err=$4
  shift 4
  run_per_process "$WORKDIR/$name" "$@"
  expect_each_process "$WORKDIR/$name" "$status" "$out" "$err"
}

int12() { printf '%12d' "$1"; }

# Returns: the call goes on (or returns to its caller) after the record.
check mode_p_5 0 "$returned" " x2f_mpi: not yet coded for mode_p = $(int12 5)" "$probe" mode_p 5
check mode_p_-1 0 "$returned" " x2f_mpi: not yet coded for mode_p = $(int12 -1)" \
  "$probe" mode_p -1
check bucket_sum 0 "$returned" ' bucket_sort: bad bucket_totals array, sum exceeds nlist' \
  "$probe" bucket_sum
check bucket_full 0 "$returned" " bucket_sort: can't move into bucket$(int12 1)" \
  "$probe" bucket_full
check marble_sum 0 "$returned" ' marble_sort: bad bucket_totals array, sum exceeds nlist' \
  "$probe" marble_sum
check marble_full 0 "$returned" " marble_sort: can't move into bucket$(int12 1)" \
  "$probe" marble_full
check loclev_short 0 "$returned" ' x2f_loclev_p: could not make all processor assignments' \
  "$probe" loclev_short
check strata_short 0 "$returned" ' x2f_strata_p: found less than ntogo vectors to evaluate' \
  "$probe" strata_short
check strata_norm 0 "$returned" ' x2f_strata_init: norm of uset is not equal to 1.0' \
  "$probe" strata_norm
# Stops: the stop text alone (or none), nothing else on standard error; the stage plan comes
# through x2f_mpi where a plan can produce the record.
check strata_mode 1 '' " x2f_strata_init: bad value of mode = $(int12 3)" "$probe" strata_mode 3
check pref_limit 1 " npref & nproc:$(int12 $((NP + 1)))$(int12 "$NP")" \
  'Err: The number of PREF attempts is larger than processor involved!' \
  "$probe" pref_limit $((NP + 1))
check pmap_out_of_range 1 '' 'p(i) error' "$pmap_probe" pmap_out_of_range
check p_sl 1 '' 'p_sl error' "$probe" p_sl

finish_job
