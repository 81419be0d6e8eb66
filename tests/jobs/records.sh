#!/usr/bin/env bash
# Every error record that record_probe produces, as a job of n processes: each process's own
# standard output and standard error byte for byte, and its own exit status (0 after a stop as
# after a return). A stop ends a process without MPI_Finalize, upon which a launcher may kill
# the others or fail the job; so each process runs in a session of its own and leaves its
# results in files (tests/support/per_process.sh), and the launcher's status is not judged.
#   records.sh <n> <launcher words...> -- <record_probe> <record_probe_pmap>
set -u
source "$(dirname "$(readlink -f "$0")")/../support/per_process.sh"

parse_job_args "$@"
probe=${job_args[0]}
pmap_probe=${job_args[1]}
returned='probe: returned'
failures=0

# check NAME STDOUT STDERR PROGRAM ARGS...: STDOUT and STDERR are the exact lines, '' for none.
check() {
  local name=$1 out=$2 err=$3 dir
  shift 3
  dir=$(mktemp -d)
  run_job "$dir" "$@"
  judge_job "$dir" "$name" "$out" "$err" || failures=$((failures + 1))
  rm -rf "$dir"
}

int12() { printf '%12d' "$1"; }

# Returns: the call goes on (or returns to its caller) after the record.
check mode_p_5 "$returned" " x2f_mpi: not yet coded for mode_p = $(int12 5)" "$probe" mode_p 5
check mode_p_-1 "$returned" " x2f_mpi: not yet coded for mode_p = $(int12 -1)" \
  "$probe" mode_p -1
check bucket_sum "$returned" ' bucket_sort: bad bucket_totals array, sum exceeds nlist' \
  "$probe" bucket_sum
check bucket_full "$returned" " bucket_sort: can't move into bucket$(int12 1)" "$probe" bucket_full
check marble_sum "$returned" ' marble_sort: bad bucket_totals array, sum exceeds nlist' \
  "$probe" marble_sum
check marble_full "$returned" " marble_sort: can't move into bucket$(int12 1)" "$probe" marble_full
check loclev_short "$returned" ' x2f_loclev_p: could not make all processor assignments' \
  "$probe" loclev_short
check strata_short "$returned" ' x2f_strata_p: found less than ntogo vectors to evaluate' \
  "$probe" strata_short
check strata_norm "$returned" ' x2f_strata_init: norm of uset is not equal to 1.0' \
  "$probe" strata_norm
# Stops: the stop text alone (or none), nothing else on standard error; the stage plan comes
# through x2f_mpi where a plan can produce the record.
check strata_mode '' " x2f_strata_init: bad value of mode = $(int12 3)" "$probe" strata_mode 3
check pref_limit " npref & nproc:$(int12 $((n + 1)))$(int12 "$n")" \
  'Err: The number of PREF attempts is larger than processor involved!' \
  "$probe" pref_limit $((n + 1))
check pmap_out_of_range '' 'p(i) error' "$pmap_probe" pmap_out_of_range
check p_sl '' 'p_sl error' "$probe" p_sl

if [[ $failures -ne 0 ]]; then
  echo "$failures failed"
  exit 1
fi
echo "all error records as expected on $n processes"
