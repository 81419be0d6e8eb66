#!/usr/bin/env bash
# The journal folder refused on every process with the same message before any stage: journals
# of another nx or run name, a folder that cannot be created, one that a running job holds.
# Also: a folder whose vectors are all journaled makes no evaluation at all.
#   bash refusals.sh N LAUNCHER... -- JOB
here=$(dirname "$(readlink -f "$0")")
source "$here/../support/job_lib.sh"
parse_job_args "$@"
job=${ARGS[0]}
start_checks
folder=$WORKDIR/journal

# refused DIR MESSAGE ARGS...: every process printed MESSAGE and exited with status 3.
refused() {
  local dir=$1 message=$2 rank
  shift 2
  run_per_process "$dir" "$job" "$@"
  for ((rank = 0; rank < NP; rank++)); do
    grep -qxF "error: x2f::Evaluator::run: $message" "$dir/$rank.out" ||
      fail "rank $rank of $dir: wanted '$message', got '$(cat "$dir/$rank.out")'"
    [[ $(cat "$dir/$rank.status") == 3 ]] || fail "rank $rank of $dir: status $(cat "$dir/$rank.status")"
    [[ -z $(cat "$dir"/calls.* 2>/dev/null) ]] || fail "$dir evaluated vectors"
  done
}

run_per_process "$WORKDIR/first" "$job" "$folder" static 30 0 "$WORKDIR/first" alpha
expect_each_process "$WORKDIR/first" 0 "$(cat "$WORKDIR/first/0.out")"
run_per_process "$WORKDIR/again" "$job" "$folder" static 30 0 "$WORKDIR/again" alpha
[[ -z $(cat "$WORKDIR/again"/calls.* 2>/dev/null) ]] || fail "a fully journaled job evaluated"
grep -q "journaled" "$WORKDIR/again/0.out" || fail "no report of the journaled run"

file=$(ls "$folder"/x2f-*-0.sqlite | head -1)
refused "$WORKDIR/nx" "journal $file was written for nx = 3, this run has nx = 2" \
  "$folder" static 30 0 "$WORKDIR/nx" alpha 2
refused "$WORKDIR/name" "journal $file was written for run name alpha, this run has run name beta" \
  "$folder" static 30 0 "$WORKDIR/name" beta
touch "$WORKDIR/plain"
refused "$WORKDIR/create" "journal folder $WORKDIR/plain/j cannot be created: Not a directory" \
  "$WORKDIR/plain/j" static 30 0 "$WORKDIR/create"
refused "$WORKDIR/file" "journal folder $WORKDIR/plain cannot be created: Not a directory" \
  "$WORKDIR/plain" static 30 0 "$WORKDIR/file"

# A job that holds the folder for a while: the lock is taken once its pids are written.
mkdir -p "$WORKDIR/busy"
"${LAUNCHER[@]}" "$job" "$WORKDIR/busy_journal" static 400 20000 "$WORKDIR/busy" \
  >"$WORKDIR/busy/launcher.out" 2>&1 &
busy=$!
for _ in $(seq 200); do [[ -f $WORKDIR/busy/pid.0 ]] && break; sleep 0.05; done
sleep 0.3
refused "$WORKDIR/locked" "journal folder $WORKDIR/busy_journal is being written by another running job" \
  "$WORKDIR/busy_journal" static 30 0 "$WORKDIR/locked"
for p in "$WORKDIR"/busy/pid.*; do kill -9 "$(cat "$p")" 2>/dev/null; done
wait $busy
finish_job
