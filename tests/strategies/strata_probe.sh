#!/bin/bash
# Runs strata_probe as an n-process job and checks every process's own stdout, stderr and exit
# status. Usage: strata_probe.sh <n> <launcher words...> -- <probe> <case>
# A stopped process ends without finalising MPI, and the launcher may then kill the others or
# fail the job, so each process runs in a session of its own and leaves its results in files.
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

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
self=$(readlink -f "$0")
"${launcher[@]}" setsid -w bash "$self" --process "$dir" "$probe" "${args[@]}" >"$dir/launcher.log" 2>&1

# The processes finish on their own once their set-up has run; wait for all of them.
for _ in $(seq 600); do
  [ "$(find "$dir" -name 'status.*' ! -name '*.tmp' | wc -l)" -ge "$n" ] && break
  sleep 0.1
done

expected_out='probe: set-up called'
[ "$outcome" = return ] && expected_out=$(printf '%s\n%s' "$expected_out" 'probe: set-up returned')
fail=0
count=0
for status in "$dir"/status.*; do
  [ -e "$status" ] || continue
  pid=${status##*.}
  count=$((count + 1))
  if [ "$(cat "$status")" != 0 ]; then
    echo "process $pid: exit status $(cat "$status")"; fail=1
  fi
  if [ "$(cat "$dir/out.$pid")" != "$expected_out" ]; then
    echo "process $pid: stdout was:"; cat "$dir/out.$pid"; fail=1
  fi
  if [ "$(cat "$dir/err.$pid")" != "$err" ]; then
    echo "process $pid: stderr was:"; cat -A "$dir/err.$pid"; fail=1
  fi
  if [ -n "$err" ] && [ "$(wc -l <"$dir/err.$pid")" != 1 ]; then
    echo "process $pid: expected exactly one stderr line"; fail=1
  fi
done
if [ "$count" != "$n" ]; then
  echo "$count of $n processes reported"; cat "$dir/launcher.log"; fail=1
fi
[ "$fail" = 0 ] && echo "$name: $n processes as expected"
exit $fail
