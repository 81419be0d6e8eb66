#!/usr/bin/env bash
# Checks each case of stop_probe by the process's own output and exit status.
# Usage: stop_test.sh <nprocs> <launcher words...> -- <probe>
set -u
source "$(dirname "$(readlink -f "$0")")/../support/job_lib.sh"
parse_job_args "$@"
start_checks
probe=${ARGS[0]}
work=$WORKDIR

# run <case> [arg] [stdout target]: sets status; output in $work/out and $work/err.
run() {
  local target=${3:-$work/out}
  "$probe" "$1" "${2:-}" >"$target" 2>"$work/err"
  status=$?
}

# same <file> <expected bytes as printf format> <what>
same() {
  printf "$2" >"$work/expected"
  cmp -s "$1" "$work/expected" || {
    fail "$3: got [$(od -c "$1" | head -5)]"
  }
}

run stop-empty
[ "$status" -eq 1 ] || fail "stop without text: status $status"
same "$work/err" '' "stop without text writes nothing on stderr"
same "$work/out" '' "stop without text writes nothing on stdout"

run stop-text
[ "$status" -eq 1 ] || fail "stop with text: status $status"
same "$work/err" 'Err: The number of PREF attempts is larger than processor involved!\n' \
  "stop text alone on stderr from column 1"
same "$work/out" '' "stop with text writes nothing on stdout"

run lines
[ "$status" -eq 1 ] || fail "lines: status $status"
same "$work/out" ' succeed in mode=           3          20\nmode=     3\n Test Failed!\n' \
  "standard output lines in order"
same "$work/err" " bucket_sort: can't move into bucket           4\n" "standard error line"

printf 'an older and much longer content that the new file replaces\n' >"$work/stats.out"
run file-stop "$work/stats.out"
[ "$status" -eq 1 ] || fail "stop with open record file: status $status"
same "$work/err" 'p_sl error\n' "stop text after record file"
same "$work/stats.out" '   -0.150000E+01\r\nlast\r\n' "record file content after stop"

run write-out "" /dev/full
# An output failure ends with status 2, which a stop (1) cannot be mistaken for.
[ "$status" -eq 2 ] || fail "write to a full standard output: status $status"
[ -s "$work/err" ] || fail "write to a full standard output: no diagnostic"

run write-file /dev/full
[ "$status" -eq 2 ] || fail "write to a full record file: status $status"
[ -s "$work/err" ] || fail "write to a full record file: no diagnostic"

run open-file "$work/missing/x2fstats_0.out"
[ "$status" -eq 2 ] || fail "record file in a missing folder: status $status"
grep -q "missing/x2fstats_0.out" "$work/err" || fail "open failure diagnostic names the file"

# Under a launcher the process stops with the library still initialised; launchers may report
# that, so only each process's own stderr is checked.
mkdir "$work/job"
"${LAUNCHER[@]}" "$probe" mpi-stop "$work/job" >"$work/launcher.out" 2>&1
for ((r = 0; r < NP; r++)); do
  same "$work/job/stderr.$r" 'p(ip) error\n' "stop text of rank $r under the launcher"
done

# Started directly, the same process is a job of one: its own status after the stop is 1.
mkdir "$work/single"
"$probe" mpi-stop "$work/single" >"$work/single.out" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "stop with the library initialised: status $status"
same "$work/single/stderr.0" 'p(ip) error\n' "stop text with the library initialised"

finish_job
