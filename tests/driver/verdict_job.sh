# The self-test program with a reference changed by a hook: a changed bit fails the first run
# ("Test Failed!", the mode, then a stop without text and status 0); a reference that is not a
# number in some rows passes unless another row differs.
#   verdict_job.sh N LAUNCHER... -- SELFTEST_HOOKED HOOK pass|fail
source "$(dirname "${BASH_SOURCE[0]}")/job_lib.sh"
parse_job_args "$@"
program=${ARGS[0]}
hook=${ARGS[1]}
verdict=${ARGS[2]}

mapfile -t setup < <(setup_lines 1 0 0 0 0 0 0 1)
run_per_process "$WORKDIR/each" "$program" "$hook"
if [[ $verdict == pass ]]; then
  mapfile -t runs < <(for ((run = 1; run <= 20; run++)); do printf ' succeed in mode=%12d%12d\n' 1 "$run"; done)
  expect_each_process "$WORKDIR/each" "${setup[@]}" "${runs[@]}"
  expect_lines "$WORKDIR/each/launcher.status" 0
else
  # The launcher's own status is not judged: a process that stops skips MPI_Finalize, which
  # some launchers report as an error.
  expect_each_process "$WORKDIR/each" "${setup[@]}" " Test Failed!" " mode =           1"
fi
finish_job
