#!/usr/bin/env bash
# One process of a job, started by the launcher: runs the program with its own standard output,
# standard error and exit status kept in DIR/<rank>.out, .err and .status.
#   per_process.sh DIR PROGRAM ARGS...
dir=$1
shift
rank=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-${PMIX_RANK:-}}}
if [[ -z $rank ]]; then
  echo "per_process.sh: the launcher set no rank" >&2
  exit 97
fi
"$@" >"$dir/$rank.out" 2>"$dir/$rank.err" </dev/null
status=$?
echo "$status" >"$dir/$rank.status"
exit "$status"
