# Shared by the scripts that CTest runs as
#   bash SCRIPT N LAUNCHER... -- ARGS...
# which start MPI jobs themselves and judge every process by its own standard output, standard
# error and exit status. A process that stops ends without MPI_Finalize, upon which a launcher
# may kill the others or fail the job; so each process runs in a session of its own and leaves
# its results in files named by its rank, and the launcher's own status is judged only where a
# script asks for it.
#
# parse_job_args sets NP, LAUNCHER (array) and ARGS (array); start_checks makes WORKDIR (removed
# at exit); the checks count failures and finish_job turns the count into the exit status.

# The per-process role, when the launcher starts this file: run the command, keep its output and
# its status in DIR/<rank>.out, .err and .status, and exit 0, so that no status of a process makes
# the launcher end the others.
#   bash job_lib.sh --process DIR COMMAND...
if [[ ${1:-} == --process ]]; then
  dir=$2
  shift 2
  rank=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-${PMIX_RANK:-}}}
  if [[ -z $rank ]]; then
    echo "job_lib.sh: the launcher set no rank" >&2
    exit 97
  fi
  "$@" >"$dir/$rank.out" 2>"$dir/$rank.err" </dev/null
  echo $? >"$dir/$rank.status.tmp" && mv "$dir/$rank.status.tmp" "$dir/$rank.status"
  exit 0
fi

job_lib=$(readlink -f "${BASH_SOURCE[0]}")

# parse_job_args N LAUNCHER... -- ARGS...
parse_job_args() {
  NP=$1
  shift
  LAUNCHER=()
  while [[ $# -gt 0 && $1 != -- ]]; do
    LAUNCHER+=("$1")
    shift
  done
  if [[ $# -gt 0 ]]; then shift; fi
  ARGS=("$@")
}

start_checks() {
  WORKDIR=$(mktemp -d)
  trap 'rm -rf "$WORKDIR"' EXIT
  FAILURES=0
}

fail() {
  echo "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# run_per_process DIR COMMAND...: COMMAND as a job of NP processes, each process's output and
# status kept apart in DIR, the launcher's in DIR/launcher.out, .err and .status. Waits (bounded)
# until every process has left its status.
run_per_process() {
  local dir=$1
  shift
  mkdir -p "$dir"
  "${LAUNCHER[@]}" setsid -w bash "$job_lib" --process "$dir" "$@" \
    >"$dir/launcher.out" 2>"$dir/launcher.err"
  echo $? >"$dir/launcher.status"
  local _
  for _ in $(seq 600); do
    [[ $(find "$dir" -name '[0-9]*.status' | wc -l) -ge $NP ]] && break
    sleep 0.1
  done
}

# expect_lines FILE LINE...: the file holds exactly the given lines, in order (no lines at all
# when none are given).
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

# expect_each_process DIR STATUS OUT [ERR]: every process 0..NP-1 of a per-process run exited
# with STATUS (0 at the normal end, 1 after a stop) and wrote exactly the lines of OUT on
# standard output and those of ERR (none if not given) on standard error. OUT and ERR separate
# their lines by newlines; '' is no line at all.
expect_each_process() {
  local dir=$1 status=$2 out=$3 err=${4:-} rank
  local out_lines=() err_lines=()
  [[ -n $out ]] && mapfile -t out_lines <<<"$out"
  [[ -n $err ]] && mapfile -t err_lines <<<"$err"
  for ((rank = 0; rank < NP; rank++)); do
    expect_lines "$dir/$rank.out" "${out_lines[@]}"
    expect_lines "$dir/$rank.err" "${err_lines[@]}"
    expect_lines "$dir/$rank.status" "$status"
  done
}

# expect_failed_launch COMMAND...: COMMAND launched plainly as a job of NP processes that all
# stop; the launcher must report a failed job to the shell (a status other than 0).
expect_failed_launch() {
  "${LAUNCHER[@]}" "$@" >"$WORKDIR/plain_launch.log" 2>&1
  local status=$?
  [[ $status -ne 0 ]] || fail "plain launch of $*: status 0 although every process stopped"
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
