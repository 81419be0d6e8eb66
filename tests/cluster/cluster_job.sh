#!/usr/bin/env bash
# Jobs across the hosts of a cluster in a box, started through the launcher's remote-start hook
# and checked process by process:
#   cluster_job.sh CHECK IMPL MPIEXEC [--hosts N] [--ppn P] [--delay MS] [--calls C] -- PROGRAMS...
# CHECK is one of
#   selftest   PROGRAMS = x2f_selftest: the exact output of every process, launched plainly and
#              each process on its own, and every rank on the host it was given
#   random     PROGRAMS = random_jobs: a randomized job of C mixed plans, results exact
#   transport  PROGRAMS = random_jobs: with shared memory alone the hosts cannot reach each
#              other, and in a normal job every host's processes hold TCP connections of their
#              own to the other hosts
#   gtest      PROGRAMS = an MPI test program of the library and its arguments: its tests pass
#              on every process, across the hosts (the dynamic stage takes its path between hosts there)
#   farm       PROGRAMS = x2f-farm: a table of tasks across the hosts, those of rank 0 failing
#              there and succeeding on another host; every row in the result table and every
#              attempt in the job log, with the hosts it ran on
#   hostloss   PROGRAMS = random_jobs: every process of the last host killed in the middle of a
#              long call; the job ends on every host within a bound, with a non-zero status, and
#              the other processes' statistics files keep every record written before
# IMPL is openmpi or mpich. Exits 77 (skipped) where namespaces cannot be made.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/cluster.sh"
source "$here/launch.sh"
source "$here/../support/job_lib.sh"
source "$here/../driver/expected_lines.sh"

check=$1 impl=$2 mpiexec=$3
shift 3
hosts=3 ppn=2 delay='' calls=40
while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    --hosts) hosts=$2 ;;
    --ppn) ppn=$2 ;;
    --delay) delay=$2 ;;
    --calls) calls=$2 ;;
    *) echo "cluster_job.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ $# -gt 0 ]] && shift
programs=("$@")
NP=$((hosts * ppn))
FAILURES=0
# Seconds the whole check may take; past it the script stops itself and cleans up, before
# CTest's own limit would kill it without a chance to.
budget=${CLUSTER_BUDGET:-200}
job_limit=90
# Hosts and links end by themselves soon after, should this script be killed outright.
CLUSTER_LIFETIME=$((budget + 60))

cluster_require
cluster_up "$hosts" "$delay" || { echo "FAIL: the cluster did not come up"; exit 1; }
WORKDIR=$CLUSTER_DIR/work
mkdir -p "$WORKDIR"
export TMPDIR=$CLUSTER_DIR/tmp
cluster_watchdog "$budget"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }

# The network: every host reaches every other; with a delay, the round trip shows it.
check_network() {
  local host other rtt
  for host in "${CLUSTER_HOSTS[@]}"; do
    for other in "${CLUSTER_HOSTS[@]}"; do
      [[ $host == "$other" ]] && continue
      rtt=$(cluster_rtt "$host" "$(cluster_addr "$other")" 10)
      [[ -n $rtt ]] || fail "$host cannot reach $other"
      [[ $host == node1 && -n $rtt ]] && echo "round trip node1 -> $other (min avg max ms): $rtt"
      # Each way crosses two delayed links.
      if [[ -n $delay && -n $rtt ]] &&
        ! awk -v r="${rtt%% *}" -v d="${delay%%+*}" 'BEGIN {exit !(r >= 3 * d)}'; then
        fail "$host -> $other: round trip $rtt ms does not show the delay of $delay ms"
      fi
    done
  done
}

# Starts the launcher on node1 in the background: LAUNCHED is its pid, its output in DIR.
launch_bg() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cluster_enter node1
  timeout -k 5 "$job_limit" "${ENTER[@]}" "${LAUNCH[@]}" "$@" >"$dir/launcher.out" \
    2>"$dir/launcher.err" </dev/null &
  LAUNCHED=$!
}

# Runs the launcher to its end; its status goes to DIR/launcher.status.
launch_wait() {
  local dir=$1
  launch_bg "$@"
  { wait "$LAUNCHED"; } 2>/dev/null
  echo $? >"$dir/launcher.status"
}

# Every rank in its own files (job_lib.sh's per-process role), after noting where it ran; in
# the background.
launch_each_bg() {
  local dir=$1
  shift
  launch_bg "$dir" bash "$here/where.sh" "$dir" bash "$job_lib" --process "$dir" "$@"
}

launch_each() {
  launch_each_bg "$@"
  wait "$LAUNCHED"
  echo $? >"$1/launcher.status"
}

# Waits for a randomized job started by launch_each_bg. MPICH's UCX can hang in MPI_Finalize
# when processes talk over TCP (MPICH 4.0.2 with UCX 1.13, also on one host with
# UCX_TLS=tcp,self): one process spins in it while the others wait for it. Rank 0 writes its
# summary only after every process has passed every call (x2f-farm its result table after
# every task), so once it is there the job has done and checked all its work; a job that then does not end within the grace is ended, and the
# processes caught in MPI_Finalize are noted rather than failed.
# DONE (rank 0's output by default) is the file whose presence says that all work was done.
FINALIZE_HUNG=0
random_job_wait() {
  local dir=$1 done_file=${2:-$1/0.out} i grace=${FINALIZE_GRACE:-20} host
  for ((i = 0; i < job_limit * 10; i++)); do
    kill -0 "$LAUNCHED" 2>/dev/null || break
    [[ $impl == mpich && -s $done_file ]] && break
    sleep 0.1
  done
  for ((i = 0; i < grace * 10; i++)); do
    kill -0 "$LAUNCHED" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$LAUNCHED" 2>/dev/null; then
    FINALIZE_HUNG=$(ls "$dir"/*.status 2>/dev/null | wc -l)
    FINALIZE_HUNG=$((NP - FINALIZE_HUNG))
    echo "NOTE: the job had not ended $grace s after rank 0's summary, $FINALIZE_HUNG of $NP" \
      "MPICH processes still in MPI_Finalize; ended them"
    # Stopped together first, so that none sees another's end and writes about it.
    for host in "${CLUSTER_HOSTS[@]}"; do cluster_host_pids "$host"; done | xargs -r kill -STOP
    for host in "${CLUSTER_HOSTS[@]}"; do cluster_kill_host "$host"; done
  fi
  { wait "$LAUNCHED"; } 2>/dev/null
  echo $? >"$dir/launcher.status"
}

# No process is left on any host once a job has ended.
expect_hosts_empty() {
  local host left
  for host in "${CLUSTER_HOSTS[@]}"; do
    left=$(cluster_host_pids "$host")
    [[ -z $left ]] || fail "$1: processes left on $host: $(ps -o comm= -p "${left//$'\n'/,}" | tr '\n' ' ')"
  done
}

check_selftest() {
  local expected plain=$WORKDIR/plain
  expected=$(
    setup_lines 1 0 0 0 0 0 0 1
    success_lines
  )
  # Launched plainly, the lines of all hosts come back through the launcher, interleaved.
  launch_wait "$plain" "${programs[0]}"
  expect_lines "$plain/launcher.status" 0
  expect_lines "$plain/launcher.err"
  for ((p = 0; p < NP; p++)); do printf '%s\n' "$expected"; done | sort >"$plain/want"
  sort "$plain/launcher.out" >"$plain/got"
  cmp -s "$plain/want" "$plain/got" || fail "plain launch: the output is not $NP copies of the expected lines"
  launch_each "$WORKDIR/each" "${programs[0]}"
  expect_each_process "$WORKDIR/each" 0 "$expected"
  expect_lines "$WORKDIR/each/launcher.status" 0
  launch_where_check "$WORKDIR/each" "$ppn"
}

# Rank 0 reports the calls that passed; nothing else is written, and every process ends with 0
# (or, after an MPICH hang in MPI_Finalize, was ended there), as does the launcher.
expect_random_passed() {
  launch_random_passed "$1" "$2"
  ((FINALIZE_HUNG > 0)) || expect_lines "$1/launcher.status" 0
}

check_random() {
  launch_each_bg "$WORKDIR/each" "${programs[0]}" --mixed --seed 2027016 --iters "$calls" \
    --max-vec 600
  random_job_wait "$WORKDIR/each"
  expect_random_passed "$WORKDIR/each" "$calls"
  launch_where_check "$WORKDIR/each" "$ppn"
}

check_transport() {
  local dir=$WORKDIR/shm status tcp_calls=4 host seen
  # Shared memory alone: the first message between hosts finds no way to the other host.
  LAUNCH_SHM_ONLY=1 launch_line "$impl" "$mpiexec" "$ppn"
  launch_wait "$dir" "${programs[0]}" --mixed --seed 3 --iters 2 --max-vec 50
  status=$(<"$dir/launcher.status")
  [[ $status -ne 0 ]] || fail "a job with shared memory alone passed between hosts"
  case $impl in
    openmpi) grep -q "unable to reach each other" "$dir/launcher.out" "$dir/launcher.err" ;;
    mpich) grep -q "Destination is unreachable" "$dir/launcher.out" "$dir/launcher.err" ;;
  esac || fail "the job with shared memory alone did not fail for want of a way between hosts"
  expect_hosts_empty "the job with shared memory alone"
  # A normal job: the processes of every host talk to the other hosts over TCP.
  launch_line "$impl" "$mpiexec" "$ppn"
  dir=$WORKDIR/tcp
  launch_each_bg "$dir" "${programs[0]}" --mixed --seed 4 --iters "$tcp_calls" --max-vec 300 \
    --eval-us 1000
  launch_tcp_sampler "$(basename "${programs[0]}")" "$dir/tcp" "$LAUNCHED" "$dir/0.out"
  random_job_wait "$dir"
  expect_random_passed "$dir" "$tcp_calls"
  for host in "${CLUSTER_HOSTS[@]}"; do
    seen=$(awk -v h="$host" '$1 == h {printf " %s", $2}' "$dir/tcp")
    [[ -n $seen ]] || fail "no TCP connection of the job seen from $host to another host"
    echo "TCP connections of the job from $host to:$seen"
  done
}

# The complete records of a statistics file that may be being written: newline-ended lines of
# 35 fields, read from a copy.
complete_records() {
  local copy=$WORKDIR/records.copy
  cp "$1" "$copy" 2>/dev/null || return 0
  if [[ -s $copy && $(tail -c1 "$copy" | od -An -c | tr -d ' ') != '\n' ]]; then
    head -n -1 "$copy"
  else
    cat "$copy"
  fi | awk 'NF == 35'
}

# Waits (bounded) until each of the first N ranks has written two records, then for rank 0's
# next one: a stage has just ended and the call goes on. Sets SCRATCH, the job's folder.
await_records() {
  local n=$1 i rank ready size
  for ((i = 0; i < 600; i++)); do
    kill -0 "$LAUNCHED" 2>/dev/null || break
    SCRATCH=$(find "$TMPDIR" -maxdepth 1 -name 'x2f_random_jobs.*' | head -1)
    ready=0
    for ((rank = 0; rank < n; rank++)); do
      [[ -n $SCRATCH && $(complete_records "$SCRATCH/x2fstats_$rank.out" | wc -l) -ge 2 ]] &&
        ready=$((ready + 1))
    done
    ((ready == n)) && break
    sleep 0.1
  done
  size=$(stat -c %s "$SCRATCH/x2fstats_0.out" 2>/dev/null || echo 0)
  for ((i = 0; i < 200; i++)); do
    [[ $(stat -c %s "$SCRATCH/x2fstats_0.out" 2>/dev/null || echo 0) -gt $size ]] && break
    sleep 0.02
  done
}

# Kills every process of HOST and waits (bounded) for the launcher to end and every host to be
# empty; prints both times and checks the launcher's status.
lose_host() {
  local lost=$1 bound=${HOSTLOSS_BOUND:-60} t0 t_launcher='' t_hosts='' i busy host status
  t0=$(now)
  cluster_kill_host "$lost" || fail "processes of $lost survived SIGKILL"
  for ((i = 0; i < bound * 20; i++)); do
    if [[ -z $t_launcher ]] && ! kill -0 "$LAUNCHED" 2>/dev/null; then t_launcher=$(now); fi
    if [[ -n $t_launcher ]]; then
      busy=0
      for host in "${CLUSTER_HOSTS[@]}"; do [[ -n $(cluster_host_pids "$host") ]] && busy=1; done
      ((busy == 0)) && { t_hosts=$(now); break; }
    fi
    sleep 0.05
  done
  { wait "$LAUNCHED"; } 2>/dev/null
  status=$?
  [[ -n $t_launcher ]] || fail "the launcher still ran $bound s after $lost was lost"
  [[ -n $t_hosts ]] || expect_hosts_empty "$bound s after $lost was lost"
  [[ $status -ne 0 ]] || fail "the job ended with status 0 after $lost was lost"
  echo "host $lost lost ($impl${delay:+, delay $delay ms}): launcher ended after" \
    "$(elapsed "$t0" "${t_launcher:-$t0}") s with status $status; every host empty after" \
    "$(elapsed "$t0" "${t_hosts:-$t0}") s"
}

check_hostloss() {
  local dir=$WORKDIR/loss lost=${CLUSTER_HOSTS[-1]} survivors=$((NP - ppn)) rank kept
  launch_bg "$dir" bash "$here/where.sh" "$dir" "${programs[0]}" --mixed --seed 5 --iters 400 \
    --max-vec 400 --eval-us 2000
  await_records "$survivors"
  [[ -n $SCRATCH ]] || { fail "the job made no scratch folder"; return; }
  kill -0 "$LAUNCHED" 2>/dev/null || { fail "the job ended before the host was lost"; return; }
  for ((rank = 0; rank < survivors; rank++)); do
    complete_records "$SCRATCH/x2fstats_$rank.out" >"$dir/before.$rank"
  done
  lose_host "$lost"
  for ((rank = 0; rank < survivors; rank++)); do
    kept=$(wc -l <"$dir/before.$rank")
    complete_records "$SCRATCH/x2fstats_$rank.out" >"$dir/after.$rank"
    head -n "$kept" "$dir/after.$rank" | cmp -s - "$dir/before.$rank" ||
      fail "rank $rank's statistics file lost records written before the loss"
    echo "rank $rank: $kept records before the loss, $(wc -l <"$dir/after.$rank") after"
  done
}

check_farm() {
  local dir=$WORKDIR/farm i hosts rank
  mkdir -p "$dir"
  echo i >"$dir/t.csv"
  for i in $(seq 36); do echo "$i" >>"$dir/t.csv"; done
  launch_each_bg "$dir" "${programs[0]}" -a "$dir/t.csv" -o "$dir/r.csv" --joblog "$dir/log" \
    --values ran_on,row -- sh -c '[ "$X2F_RANK" = 0 ] && exit 4; echo "$X2F_RANK $1"' sh '{i}'
  random_job_wait "$dir" "$dir/r.csv"
  for ((rank = 0; rank < NP; rank++)); do
    expect_lines "$dir/$rank.err"
    ((FINALIZE_HUNG > 0)) && [[ ! -f $dir/$rank.status ]] && continue
    expect_lines "$dir/$rank.status" 0
  done
  /usr/bin/python3 - "$dir/r.csv" "$dir/log" <<'PY' || fail "farm: a row ran last on rank 0, or the log disagrees"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
log = list(csv.DictReader(open(sys.argv[2], newline=""), delimiter="\t"))
placed = len(rows) == 36 and all(
    r["status"] == "ok" and r["rank"] != "0" and float(r["ran_on"]) == float(r["rank"]) and
    float(r["row"]) == i + 1 for i, r in enumerate(rows))
retried = sum(int(r["attempts"]) - 1 for r in rows)
sys.exit(0 if placed and len(log) == len(rows) + retried and
         sum(a["Exitval"] == "4" for a in log) == retried else 1)
PY
  hosts=$(awk -F'\t' 'NR > 1 {print $2}' "$dir/log" | sort -u | tr '\n' ' ')
  echo "farm: the job log names the hosts $hosts"
  [[ $(wc -w <<<"$hosts") -ge 2 ]] || fail "farm: the tasks ran on fewer than two hosts"
}

check_gtest() {
  local dir=$WORKDIR/gtest passed status
  launch_wait "$dir" "${programs[@]}"
  # Without the colours that some launchers let through.
  sed 's/\x1b\[[0-9;]*m//g' "$dir/launcher.out" >"$dir/plain.out"
  passed=$(grep -c '^\[  PASSED  \]' "$dir/plain.out")
  grep -q 'FAILED' "$dir/plain.out" && fail "gtest: a test failed"
  # Rank 0 prints the summary of all processes; a failure on any other is reported there too.
  ((passed == 1)) || fail "gtest: no summary of passed tests"
  status=$(<"$dir/launcher.status")
  if [[ $status != 0 && $impl == mpich && $passed -eq 1 ]]; then
    echo "NOTE: every process passed, the launcher ended with $status (MPICH in MPI_Finalize over TCP)"
  elif [[ $status != 0 ]]; then
    fail "gtest: the launcher ended with $status"
  fi
}

check_network
launch_line "$impl" "$mpiexec" "$ppn"
case $check in
  selftest) check_selftest ;;
  random) check_random ;;
  transport) check_transport ;;
  hostloss) check_hostloss ;;
  farm) check_farm ;;
  gtest) check_gtest ;;
  *) fail "unknown check $check" ;;
esac
[[ $check == hostloss ]] || expect_hosts_empty "after the job"
kill "$CLUSTER_WATCHDOG" 2>/dev/null
if [[ $FAILURES -ne 0 ]]; then
  for f in "$WORKDIR"/*/launcher.out "$WORKDIR"/*/launcher.err; do
    [[ -s $f ]] && { echo "--- $f"; head -c 4000 "$f"; }
  done
  echo "$FAILURES check(s) failed: $check, $impl, $hosts hosts x $ppn${delay:+, delay $delay ms}"
  exit 1
fi
echo "all checks passed: $check, $impl, $hosts hosts x $ppn${delay:+, delay $delay ms}"
exit 0
