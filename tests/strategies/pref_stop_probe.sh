#!/bin/bash
# Runs pref_stop_probe as an n-process job and checks every process's own stdout, stderr and
# exit status. Usage: pref_stop_probe.sh <n> <launcher words...> -- <probe> <case>
# A stopped process ends without finalising MPI, and the launcher may then kill the others or
# fail the job, so each process runs in a session of its own and leaves its results in files;
# the launcher's own status is not judged.
set -u
if [ "${1:-}" = "--process" ]; then
  dir=$2
  shift 2
  "$@" >"$dir/out.$$" 2>"$dir/err.$$"
  echo $? >"$dir/status.$$.tmp" && mv "$dir/status.$$.tmp" "$dir/status.$$"
  exit 0
fi

n=$1
shift
launcher=()
while [ "$1" != "--" ]; do
  launcher+=("$1")
  shift
done
shift
probe=$1
name=$2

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
self=$(readlink -f "$0")
"${launcher[@]}" setsid -w bash "$self" --process "$dir" "$probe" "${args[@]}" >"$dir/launcher.log" 2>&1

# The processes finish on their own; wait until all of them have left their status.
for _ in $(seq 600); do
  [ "$(find "$dir" -name 'status.*' ! -name '*.tmp' | wc -l)" -ge "$n" ] && break
  sleep 0.1
done

fail=0
count=0
for status in "$dir"/status.*; do
  [ -e "$status" ] || continue
  pid=${status##*.}
  count=$((count + 1))
  if [ "$(cat "$status")" != 0 ]; then
    echo "process $pid: exit status $(cat "$status")"; fail=1
  fi
  # Exact bytes: the line and its line end, nothing else.
  if ! cmp -s "$dir/out.$pid" <(if [ -n "$out" ]; then printf '%s\n' "$out"; fi); then
    echo "process $pid: stdout was:"; cat -A "$dir/out.$pid"; fail=1
  fi
  if ! cmp -s "$dir/err.$pid" <(if [ -n "$err" ]; then printf '%s\n' "$err"; fi); then
    echo "process $pid: stderr was:"; cat -A "$dir/err.$pid"; fail=1
  fi
done
if [ "$count" != "$n" ]; then
  echo "$count of $n processes reported"; cat "$dir/launcher.log"; fail=1
fi
[ "$fail" = 0 ] && echo "$name: $n processes as expected"
exit $fail
