# The self-test program as a job of N processes: every process prints the four set-up lines
# and twenty success lines, nothing else and nothing on standard error, and ends with status 0.
#   selftest_job.sh N LAUNCHER... -- SELFTEST
source "$(dirname "${BASH_SOURCE[0]}")/../support/job_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/expected_lines.sh"
parse_job_args "$@"
start_checks
selftest=${ARGS[0]}

expected=$(
  setup_lines 1 0 0 0 0 0 0 1
  success_lines
)

# Launched plainly: the processes' lines interleave, so the merged output must hold NP copies
# of every expected line and nothing else.
plain=$WORKDIR/plain
mkdir -p "$plain"
"${LAUNCHER[@]}" "$selftest" >"$plain/launcher.out" 2>"$plain/launcher.err"
status=$?
[[ $status -eq 0 ]] || fail "plain launch: launcher exit status $status"
expect_lines "$plain/launcher.err"
for ((p = 0; p < NP; p++)); do printf '%s\n' "$expected"; done | sort >"$plain/want"
sort "$plain/launcher.out" >"$plain/got"
diff -u "$plain/want" "$plain/got" >/dev/null || fail "plain launch: merged output is not $NP copies of the expected lines"

# Each process on its own: the exact sequence of lines.
run_per_process "$WORKDIR/each" "$selftest"
expect_each_process "$WORKDIR/each" 0 "$expected"
expect_lines "$WORKDIR/each/launcher.status" 0

finish_job
