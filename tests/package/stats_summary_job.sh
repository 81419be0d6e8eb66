# Runs the C++ example with statistics files on n processes in a fresh folder, then checks the
# summary of those files against the example's known work: 25 vectors per process, of which 15
# fail in stage 1 and are all done in stage 2.
# Usage: bash stats_summary_job.sh <n> <launcher words...> -- <example> <python> <tool>
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/../support/job_lib.sh"
parse_job_args "$@"
start_checks
example=${ARGS[0]} python=${ARGS[1]} tool=${ARGS[2]}

cd "$WORKDIR"
"${LAUNCHER[@]}" "$example" --stats >/dev/null
for ((r = 0; r < NP; r++)); do
  [[ -s x2fstats_$r.out ]] || { echo "x2fstats_$r.out missing or empty"; exit 1; }
done

summary=$("$python" "$tool" .)
# The totals row of a stage: all <to do> <kept> <received> <left>.
totals() {
  awk -v head="call 1, stage $1" '$0 == head {found = 1} found && $1 == "all" {print $2, $5; exit}' \
    <<<"$summary"
}
check() {
  if [[ $(totals "$1") != "$2" ]]; then
    echo "stage $1: totals (to do, left) are '$(totals "$1")', expected '$2'"
    echo "$summary"
    exit 1
  fi
}
check 1 "$((25 * NP)) $((15 * NP))"
check 2 "$((15 * NP)) 0"
grep -q "^x2f statistics: $NP process(es)" <<<"$summary"
echo "summary of $NP processes checked"
