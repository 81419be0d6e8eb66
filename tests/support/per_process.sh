# Sourced by scripts that run a probe as an n-process job and judge every process by its own
# standard output, standard error and exit status. A stop ends a process without MPI_Finalize,
# upon which a launcher may kill the others or fail the job; so each process runs in a session
# of its own and leaves its results in files, and the launcher's status is not judged.

# The per-process role, when the launcher starts the sourcing script again: run the command,
# keep its output and status, and exit.
if [[ ${1:-} == "--process" ]]; then
  dir=$2
  shift 2
  "$@" >"$dir/out.$$" 2>"$dir/err.$$"
  echo $? >"$dir/status.$$.tmp" && mv "$dir/status.$$.tmp" "$dir/status.$$"
  exit 0
fi

per_process_self=$(readlink -f "$0")

# parse_job_args <n> <launcher words...> -- <rest...>: sets n, launcher and job_args.
parse_job_args() {
  n=$1
  shift
  launcher=()
  while [[ $1 != "--" ]]; do
    launcher+=("$1")
    shift
  done
  shift
  job_args=("$@")
}

# run_job DIR COMMAND...: every process of the job runs COMMAND; waits (bounded) until all n
# have left their status in DIR.
run_job() {
  local dir=$1
  shift
  "${launcher[@]}" setsid -w bash "$per_process_self" --process "$dir" "$@" \
    >"$dir/launcher.log" 2>&1
  for _ in $(seq 600); do
    [[ $(find "$dir" -name 'status.*' ! -name '*.tmp' | wc -l) -ge $n ]] && break
    sleep 0.1
  done
}

# judge_job DIR NAME OUT ERR: every one of the n processes must have exited with status 0 and
# written exactly the line OUT and the line ERR ('' for nothing). Prints each fault; returns 1
# if there was any.
judge_job() {
  local dir=$1 name=$2 out=$3 err=$4 count=0 fault=0 status pid
  for status in "$dir"/status.*; do
    [[ -e $status ]] || continue
    pid=${status##*.}
    count=$((count + 1))
    if [[ $(cat "$status") != 0 ]]; then
      echo "FAIL $name: process $pid exit status $(cat "$status")"
      fault=1
    fi
    if ! cmp -s "$dir/out.$pid" <([[ -n $out ]] && printf '%s\n' "$out"); then
      echo "FAIL $name: process $pid stdout:"
      cat -A "$dir/out.$pid"
      fault=1
    fi
    if ! cmp -s "$dir/err.$pid" <([[ -n $err ]] && printf '%s\n' "$err"); then
      echo "FAIL $name: process $pid stderr:"
      cat -A "$dir/err.$pid"
      fault=1
    fi
  done
  if [[ $count -ne $n ]]; then
    echo "FAIL $name: $count of $n processes reported"
    cat "$dir/launcher.log"
    fault=1
  fi
  return $fault
}
