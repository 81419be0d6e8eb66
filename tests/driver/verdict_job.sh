# The self-test program with a reference changed by a hook: a changed bit fails the first run
# ("Test Failed!", the mode, then a stop without text, status 1 and a failed job); a reference
# that is not a number in some rows passes unless another row differs.
#   verdict_job.sh N LAUNCHER... -- SELFTEST_HOOKED HOOK pass|fail
source "$(dirname "${BASH_SOURCE[0]}")/../support/job_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/expected_lines.sh"
parse_job_args "$@"
start_checks
program=${ARGS[0]}
hook=${ARGS[1]}
verdict=${ARGS[2]}

setup=$(setup_lines 1 0 0 0 0 0 0 1)
run_per_process "$WORKDIR/each" "$program" "$hook"
if [[ $verdict == pass ]]; then
  expect_each_process "$WORKDIR/each" 0 "$setup"$'\n'"$(success_lines)"
  expect_lines "$WORKDIR/each/launcher.status" 0
else
  expect_each_process "$WORKDIR/each" 1 "$setup"$'\n'" Test Failed!"$'\n'" mode =           1"
  expect_failed_launch "$program" "$hook"
fi
finish_job
