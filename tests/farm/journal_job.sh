# x2f-farm --journal on N processes, kill-free: a rerun with the same journal runs only the rows
# whose success is not recorded (a failed row again, a row whose fields changed) and takes the
# others' results from the journal; once all succeeded, a rerun runs nothing. A journal of
# another command is refused before any task.
#   journal_job.sh N LAUNCHER... -- X2F_FARM
source "$(dirname "${BASH_SOURCE[0]}")/farm_lib.sh"

# farm_run NAME STATUS TABLE [FARM OPTIONS...]: every process ends with STATUS.
farm_run() {
  local name=$1 status=$2 table=$3 rank
  shift 3
  rm -f ran.*
  run_per_process "$WORKDIR/$name" "$farm" -a "$table" -o "$name.csv" --values a,b \
    --journal jr "$@" -- "$task" journal {v}
  for ((rank = 0; rank < NP; rank++)); do expect_lines "$WORKDIR/$name/$rank.status" "$status"; done
}

# The rows that ran, by number, in order.
ran() { ls ran.* 2>/dev/null | sed 's/^ran\.//' | sort -n | tr '\n' ' '; }

printf 'v\n1.5\n2.5\nbad\n4.5\n5.5\n6.5\n' >j.csv
touch failing
farm_run first 1 j.csv
[[ $(ran) == "1 2 3 4 5 6 " ]] || fail "first run: rows run: $(ran)"
results first.csv v a b status >first.got
expect_lines first.got "1.5|1.5|1|ok" "2.5|2.5|2|ok" "bad|||failed" "4.5|4.5|4|ok" \
  "5.5|5.5|5|ok" "6.5|6.5|6|ok"

# The failed row runs again; the others come from the journal, the same values, no attempt.
farm_run again 1 j.csv
[[ $(ran) == "3 " ]] || fail "rerun: rows run: $(ran), expected only the failed row 3"
results again.csv v a b status >again.got
cmp -s first.got again.got || fail "rerun: results differ: $(cat again.got)"
results again.csv attempts >again.attempts
[[ $(sed -n '1p;2p;4p;5p;6p' again.attempts | sort -u) == 0 ]] ||
  fail "rerun: journaled rows made attempts: $(cat again.attempts | tr '\n' ' ')"

rm failing
farm_run fixed 0 j.csv
[[ $(ran) == "3 " ]] || fail "once it succeeds: rows run: $(ran)"
farm_run nothing 0 j.csv
[[ -z $(ran) ]] || fail "everything journaled: rows run: $(ran)"
results nothing.csv v a b status >nothing.got
expect_lines nothing.got "1.5|1.5|1|ok" "2.5|2.5|2|ok" "bad|3.5|3|ok" "4.5|4.5|4|ok" \
  "5.5|5.5|5|ok" "6.5|6.5|6|ok"

# A row whose fields changed has another key: it alone runs.
printf 'v\n1.5\n7.5\nbad\n4.5\n5.5\n6.5\n' >k.csv
farm_run edited 0 k.csv
[[ $(ran) == "2 " ]] || fail "edited row 2: rows run: $(ran)"
results edited.csv v a >edited.got
expect_lines edited.got "1.5|1.5" "7.5|7.5" "bad|3.5" "4.5|4.5" "5.5|5.5" "6.5|6.5"

# Another command: the journal is refused on every process, before any task, by rank 0 alone.
rm -f ran.*
run_per_process "$WORKDIR/other" "$farm" -a j.csv -o other.csv --values a,b --journal jr -- \
  "$task" journal {v} more
for ((rank = 0; rank < NP; rank++)); do
  expect_lines "$WORKDIR/other/$rank.status" 2
  [[ $rank -eq 0 ]] || expect_lines "$WORKDIR/other/$rank.err"
done
grep -q "^x2f-farm: x2f::Evaluator::run: journal .* was written for run name" "$WORKDIR/other/0.err" ||
  fail "another command: $(cat "$WORKDIR/other/0.err")"
[[ -z $(ran) ]] || fail "another command: rows run: $(ran)"
finish_job
