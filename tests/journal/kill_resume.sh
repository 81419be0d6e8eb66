#!/usr/bin/env bash
# Kills a journaled job with SIGKILL at random instants (one process, or all of them), resumes
# it (the first time on another number of processes, sometimes killed again), and checks that
# the results are bit for bit those of an uninterrupted job and that no vector with a
# committed success was evaluated again.
#   bash kill_resume.sh N LAUNCHER... -- JOB static|dynamic TRIALS
here=$(dirname "$(readlink -f "$0")")
source "$here/../support/job_lib.sh"
parse_job_args "$@"
job=${ARGS[0]} mode=${ARGS[1]} trials=${ARGS[2]:-4}
start_checks
total=240 sleep_us=1500

# launch NP DIR FOLDER: the job on NP processes in the background; sets LAUNCH_PID.
launch() {
  local np=$1 dir=$2 folder=$3 l=("${LAUNCHER[@]}")
  l[2]=$np
  mkdir -p "$dir"
  "${l[@]}" setsid -w bash "$job_lib" --process "$dir" "$job" "$folder" "$mode" $total \
    $sleep_us "$dir" >"$dir/launcher.out" 2>"$dir/launcher.err" &
  LAUNCH_PID=$!
}

# finish NP DIR: waits (bounded) for every process's status, then ends what is left of the job.
finish() {
  local np=$1 dir=$2 _
  for _ in $(seq 300); do
    [[ $(find "$dir" -name '[0-9]*.status' | wc -l) -ge $np ]] && break
    sleep 0.1
  done
  for p in "$dir"/pid.*; do [[ -f $p ]] && kill -9 "$(cat "$p")" 2>/dev/null; done
  wait "$LAUNCH_PID" 2>/dev/null
}

# kill_some NP DIR ALL: after every process has started, a random pause, then SIGKILL of one
# random process, or of all of them.
kill_some() {
  local np=$1 dir=$2 all=$3 _
  for _ in $(seq 200); do
    [[ $(find "$dir" -name 'pid.*' | wc -l) -ge $np ]] && break
    sleep 0.05
  done
  sleep "0.$((RANDOM % 5))$((RANDOM % 10))"
  if [[ $all == 1 ]]; then
    for p in "$dir"/pid.*; do kill -9 "$(cat "$p")" 2>/dev/null; done
  else
    kill -9 "$(cat "$dir/pid.$((RANDOM % np))")" 2>/dev/null
  fi
}

completed() {
  local np=$1 dir=$2 rank
  for ((rank = 0; rank < np; rank++)); do
    [[ $(cat "$dir/$rank.status" 2>/dev/null) == 0 ]] || return 1
    grep -q '^done ' "$dir/$rank.out" || return 1
  done
}

results() { cat "$1"/result.* | sort -n; }

launch "$NP" "$WORKDIR/ref" "$WORKDIR/ref/journal"
finish "$NP" "$WORKDIR/ref"
completed "$NP" "$WORKDIR/ref" || fail "the uninterrupted job did not complete"
results "$WORKDIR/ref" >"$WORKDIR/ref.txt"
[[ $(wc -l <"$WORKDIR/ref.txt") == "$total" ]] || fail "the uninterrupted job lost vectors"

case $NP in 4) resume_np=3 ;; 2) resume_np=4 ;; *) resume_np=$NP ;; esac
for ((t = 1; t <= trials; t++)); do
  base=$WORKDIR/t$t folder=$WORKDIR/t$t/journal
  launch "$NP" "$base/run0" "$folder"
  kill_some "$NP" "$base/run0" $((t % 2))
  finish "$NP" "$base/run0"
  np=$resume_np
  for ((k = 1; k <= 4; k++)); do
    /usr/bin/python3 "$here/committed.py" "$folder" | sort -u >"$base/committed.$k"
    launch "$np" "$base/run$k" "$folder"
    [[ $k == 1 && $((t % 3)) == 0 ]] && kill_some "$np" "$base/run$k" 0
    finish "$np" "$base/run$k"
    again=$(cat "$base/run$k"/calls.* 2>/dev/null | sort -u | comm -12 - "$base/committed.$k")
    [[ -z $again ]] || fail "trial $t run $k evaluated committed vectors again: $(echo $again | head -c 200)"
    if completed "$np" "$base/run$k"; then break; fi
    np=$NP
  done
  if completed "$np" "$base/run$k"; then
    results "$base/run$k" >"$base/final.txt"
    cmp -s "$WORKDIR/ref.txt" "$base/final.txt" ||
      fail "trial $t: resumed results differ from the uninterrupted job's"
    echo "trial $t: $(wc -l <"$base/committed.1") committed at the kill, completed after $k runs"
  else
    fail "trial $t: not completed after $k runs: $(cat "$base/run$k"/*.out "$base/run$k"/*.err | head -5)"
  fi
done
finish_job
