# Shared by the job scripts, which CTest runs as
#   bash SCRIPT N LAUNCHER... -- ARGS...
# parse_job_args sets NP, LAUNCHER (array) and ARGS (array); the checks count failures and
# finish_job turns the count into the exit status.

parse_job_args() {
  NP=$1
  shift
  LAUNCHER=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    LAUNCHER+=("$1")
    shift
  done
  [[ $# -gt 0 ]] && shift
  ARGS=("$@")
  WORKDIR=$(mktemp -d)
  trap 'rm -rf "$WORKDIR"' EXIT
  FAILURES=0
}

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# Runs PROGRAM ARGS... as NP processes, each process's output kept apart in DIR.
run_per_process() {
  local dir=$1
  shift
  mkdir -p "$dir"
  "${LAUNCHER[@]}" bash "$(dirname "${BASH_SOURCE[0]}")/per_process.sh" "$dir" "$@" \
    >"$dir/launcher.out" 2>"$dir/launcher.err"
  echo $? >"$dir/launcher.status"
}

# The file holds exactly the given lines, in order (no lines at all when none are given).
expect_lines() {
  local file=$1
  shift
  if [[ ! -f $file ]]; then
    fail "$file is missing"
    return
  fi
  local want
  if [[ $# -eq 0 ]]; then want=/dev/null; else want=$WORKDIR/want.$$; printf '%s\n' "$@" >"$want"; fi
  if ! diff -u "$want" "$file"; then fail "$file differs from the expected lines"; fi
}

# Every process 0..NP-1 of a per-process run: stdout exactly the given lines, stderr empty,
# its own exit status 0.
expect_each_process() {
  local dir=$1
  shift
  local rank
  for ((rank = 0; rank < NP; rank++)); do
    expect_lines "$dir/$rank.out" "$@"
    expect_lines "$dir/$rank.err"
    expect_lines "$dir/$rank.status" 0
  done
}

# The four set-up lines: mode, nolocal, three strategies, three attempt counts.
setup_lines() {
  printf 'mode=%6d\n' "$1"
  printf 'nolocal%6d\n' "$2"
  printf 'distribution strategies:%6d%6d%6d\n' "$3" "$4" "$5"
  printf 'number of attempts     :%6d%6d%6d\n' "$6" "$7" "$8"
}

finish_job() {
  if [[ $FAILURES -ne 0 ]]; then
    echo "$FAILURES check(s) failed with $NP processes"
    for f in "$WORKDIR"/*/launcher.*; do
      [[ -s $f ]] && { echo "--- $f"; cat "$f"; }
    done
    exit 1
  fi
  echo "all checks passed with $NP processes"
  exit 0
}
