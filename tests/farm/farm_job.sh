# Whole jobs of x2f-farm on N processes, judged by each process's status and standard error and
# by the result table and job log:
#   farm_job.sh N LAUNCHER... -- X2F_FARM
# - tasks that succeed, fail, hang past the time limit (with a child that must die too), die by
#   a signal, print nothing, too few or non-numeric values: one row each, every reason kept;
# - a task that fails on rank 0 is retried on another process (with one process: fails);
# - {@} and X2F_ATTEMPT count the attempts, within a dynamic stage too;
# - hostile fields reach the program as one argument each, directly and through --shell, and
#   never run anything.
source "$(dirname "${BASH_SOURCE[0]}")/farm_lib.sh"

# expect_quiet_others DIR: every rank but 0 wrote nothing on standard error.
expect_quiet_others() {
  local rank
  for ((rank = 1; rank < NP; rank++)); do expect_lines "$1/$rank.err"; done
}

# --- every kind of outcome, one row each ---------------------------------------------------
cat >modes.csv <<'CSV'
mode,note
ok,first
fail,exits 3
hang,sleeps
signal,kills itself
silent,prints nothing
few,one value
text,not a number
ok,last
CSV
run_per_process "$WORKDIR/modes" "$farm" -a modes.csv -o modes.out.csv --values a,b \
  --timeout 1 --grace 1 --joblog modes.log -- "$task" {mode}
for ((rank = 0; rank < NP; rank++)); do expect_lines "$WORKDIR/modes/$rank.status" 1; done
expect_lines "$WORKDIR/modes/0.err" \
  "x2f-farm: 6 of 8 tasks failed (rows 2, 3, 4, 5, 6, 7); the reasons are in modes.out.csv"
expect_quiet_others "$WORKDIR/modes"
attempts=$((NP < 3 ? NP : 3))
results modes.out.csv mode a b status exit signal reason >modes.got
expect_lines modes.got \
  "ok|1|2.5|ok|0||" \
  "fail|||failed|3||exit code 3" \
  "hang|||failed||15|timed out after 1 s" \
  "signal|||failed||9|killed by signal 9 (Killed)" \
  "silent|||failed|0||output: printed nothing to read the results from" \
  "few|||failed|0||output: printed 1 values on its last line, expected 2" \
  "text|||failed|0||output: printed 'two' for b, not a number" \
  "ok|8|2.5|ok|0||"
results modes.out.csv attempts >modes.attempts
expect_lines modes.attempts 1 $attempts $attempts $attempts $attempts $attempts $attempts 1
for f in hang.*; do
  [[ -f $f ]] || { fail "the hanging task left no pid"; continue; }
  pid=$(cat "$f")
  for _ in $(seq 500); do
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
    [[ -z $state || $state == Z ]] && break
    sleep 0.02
  done
  [[ -z $state || $state == Z ]] || fail "the hanging task's child $pid outlived the time limit"
done
# One joblog line per attempt, in the columns of the command-line parallelizers.
head -1 modes.log >modes.log.head
expect_lines modes.log.head "Seq	Host	Starttime	JobRuntime	Send	Receive	Exitval	Signal	Command"
[[ $(($(wc -l <modes.log) - 1)) -eq $((2 + 6 * attempts)) ]] ||
  fail "modes.log holds $(($(wc -l <modes.log) - 1)) attempts, expected $((2 + 6 * attempts))"
awk -F'\t' 'NR > 1 && $1 == 2 && $7 != 3 {bad = 1} END {exit bad}' modes.log ||
  fail "modes.log: an attempt at row 2 without exit value 3"

# --- a task that fails on rank 0 runs again elsewhere ---------------------------------------
printf 'mode\n' >rankfail.csv
for i in $(seq 12); do echo rankfail >>rankfail.csv; done
FAIL_RANK=0 run_per_process "$WORKDIR/rankfail" "$farm" -a rankfail.csv -o rankfail.out.csv \
  --values ran_on,row --joblog rankfail.log -- "$task" {mode}
if [[ $NP -eq 1 ]]; then
  expect_lines "$WORKDIR/rankfail/0.status" 1
  [[ $(results rankfail.out.csv status reason | sort -u) == "failed|exit code 4" ]] ||
    fail "rankfail: with one process every row fails with exit code 4"
else
  for ((rank = 0; rank < NP; rank++)); do expect_lines "$WORKDIR/rankfail/$rank.status" 0; done
  expect_lines "$WORKDIR/rankfail/0.err"
  results rankfail.out.csv status >rf.status
  [[ $(sort -u rf.status) == ok ]] || fail "rankfail: not every row succeeded"
  # Every row ran last on a rank other than 0, as its own output says; each retry follows one
  # failed attempt on rank 0 in the job log.
  "$py" - rankfail.out.csv rankfail.log <<'PY' || fail "rankfail: a row ran on rank 0, or the log disagrees"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
log = list(csv.DictReader(open(sys.argv[2], newline=""), delimiter="\t"))
placed = all(r["rank"] != "0" and float(r["ran_on"]) == float(r["rank"]) and
             float(r["row"]) == i + 1 for i, r in enumerate(rows))
failed = [a for a in log if a["Exitval"] == "4"]
retried = sum(int(r["attempts"]) - 1 for r in rows)
sys.exit(0 if placed and len(failed) == retried and len(log) == len(rows) + retried else 1)
PY
fi

# --- the attempt number, also for the retries within a dynamic stage ------------------------
# Each row fails its first two attempts: with three processes or more all three are made in
# the dynamic stage, with fewer the static stages after it make the rest.
printf 'mode\n' >attempt.csv
for i in $(seq 8); do echo attempt >>attempt.csv; done
run_per_process "$WORKDIR/attempt" "$farm" -a attempt.csv -o attempt.out.csv --values at,env \
  --plan dynamic:3,random,random --joblog attempt.log -- "$task" {mode} {@}
for ((rank = 0; rank < NP; rank++)); do expect_lines "$WORKDIR/attempt/$rank.status" 0; done
[[ $(results attempt.out.csv at env attempts status | sort -u) == "3|3|3|ok" ]] ||
  fail "attempt: not every row succeeded at its third attempt, told so by {@} and X2F_ATTEMPT"
"$py" - attempt.log <<'PY' || fail "attempt: the job log does not show attempts 1, 2, 3 per row"
import csv, sys
log = list(csv.DictReader(open(sys.argv[1], newline=""), delimiter="\t"))
tried = {}
for a in log:
    tried.setdefault(a["Seq"], []).append((int(a["Command"].split()[-1]), a["Exitval"]))
want = [(1, "6"), (2, "6"), (3, "0")]
sys.exit(0 if len(tried) == 8 and all(sorted(t) == want for t in tried.values()) else 1)
PY

# --- hostile fields: one argument each, never run ------------------------------------------
"$py" - <<'PY'
import csv
values = ["a b", "it's", "x; touch PWNED", "$(touch PWNED)", "`touch PWNED`", "l1\nl2",
          '"q"', "{#}", "-n", "", "a\\b", "& touch PWNED &"]
with open("hostile.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["v"])
    for v in values:
        w.writerow([v])
for i, v in enumerate(values, 1):
    open("want.%d" % i, "w").write(v)
PY
for how in direct shell; do
  rm -f arg.* argc.*
  if [[ $how == direct ]]; then
    command=("$task" args {v} tail)
  else
    command=(--shell "'$task' args {v} tail")
  fi
  run_per_process "$WORKDIR/hostile_$how" "$farm" -a hostile.csv -o hostile.out.csv --values x,y \
    --wd "wd/{#}" "${command[@]}"
  for ((rank = 0; rank < NP; rank++)); do
    expect_lines "$WORKDIR/hostile_$how/$rank.status" 0
    expect_lines "$WORKDIR/hostile_$how/$rank.err"
  done
  for i in $(seq 12); do
    cmp -s "want.$i" "arg.$i" || fail "$how: row $i reached the program as '$(cat "arg.$i" 2>/dev/null)'"
    [[ $(cat "argc.$i" 2>/dev/null) == 2 ]] || fail "$how: row $i made $(cat "argc.$i" 2>/dev/null) arguments"
    [[ -d wd/$i ]] || fail "$how: no working folder wd/$i"
  done
  [[ -n $(find . -name PWNED) ]] && fail "$how: a field ran a command"
done
# The result table gives the input fields back as they were.
"$py" - <<'PY' || fail "hostile.out.csv does not hold the input fields as they were"
import csv, sys
rows = list(csv.DictReader(open("hostile.out.csv", newline="")))
sys.exit(0 if [r["v"] for r in rows] == [open("want.%d" % i).read() for i in range(1, 13)] else 1)
PY

finish_job
