# x2f-farm --journal on N processes, killed: a job whose every process is killed part way is run
# again with the same journal; the rerun runs fewer rows than the table holds (those committed
# before the kill come from the journal), and every row ends with its own values.
#   kill_job.sh N LAUNCHER... -- X2F_FARM
source "$(dirname "${BASH_SOURCE[0]}")/farm_lib.sh"
slow=$here/slow_task.sh
rows=$((40 * NP))
{
  echo v
  for ((i = 1; i <= rows; i++)); do echo "$i.5"; done
} >t.csv
ran() { ls ran.* 2>/dev/null | wc -l; }

timeout 120 "${LAUNCHER[@]}" "$farm" -a t.csv -o killed.csv --values a,b --journal jr -- \
  "$slow" {v} >killed.out 2>killed.err &
launcher=$!
# Half the rows done and three of the journal's commit intervals (1 s by default) gone by since
# the first row ended, so that a batch was committed however slow the machine is.
first=-1
for ((i = 0; i < 600; i++)); do
  n=$(ran)
  ((first < 0 && n > 0)) && first=$i
  ((n >= rows / 2 && first >= 0 && i - first >= 30)) && break
  sleep 0.1
done
for f in farm.*; do kill -KILL "$(cat "$f")" 2>/dev/null; done
wait "$launcher"
sleep 0.5  # the killed processes' last tasks end on their own
before=$(ran)
((before < rows)) || fail "the job ended before it was killed ($before rows ran)"
[[ -e killed.csv ]] && fail "the killed job wrote its result table"

rm -f ran.*
run_per_process "$WORKDIR/rerun" "$farm" -a t.csv -o rerun.csv --values a,b --journal jr -- \
  "$slow" {v}
for ((rank = 0; rank < NP; rank++)); do expect_lines "$WORKDIR/rerun/$rank.status" 0; done
again=$(ran)
((again < rows)) || fail "the rerun ran all $rows rows: nothing came from the journal"
((again >= rows - before)) || fail "the rerun ran $again rows, fewer than the $((rows - before)) never run"
results rerun.csv v a b status >rerun.got
for ((i = 1; i <= rows; i++)); do echo "$i.5|$i.5|$i|ok"; done >rerun.want
cmp -s rerun.want rerun.got || fail "the rerun's results: $(diff rerun.want rerun.got | head -5)"
echo "killed after $before of $rows rows; the rerun ran $again"
finish_job
