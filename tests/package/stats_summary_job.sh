# Runs the C++ example with statistics files on n processes in a fresh folder, then checks the
# summary of those files against the example's known work: 25 vectors per process, of which 15
# fail in stage 1 and are all done in stage 2.
# Usage: bash stats_summary_job.sh <n> <launcher words...> -- <example> <python> <tool>
set -euo pipefail
n=$1
shift
launcher=()
while [[ $1 != -- ]]; do
  launcher+=("$1")
  shift
done
shift
example=$1 python=$2 tool=$3

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"${launcher[@]}" "$example" --stats >/dev/null
for ((r = 0; r < n; r++)); do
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
check 1 "$((25 * n)) $((15 * n))"
check 2 "$((15 * n)) 0"
grep -q "^x2f statistics: $n process(es)" <<<"$summary"
echo "summary of $n processes checked"
