# The start of a job test of x2f-farm, sourced by each: the job's arguments parsed (ARGS[0] is
# the farm), the test's folder made the current one and the tasks' FARM_DIR, the task script,
# and results TABLE FIELD... to read a result table.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/job_lib.sh"
parse_job_args "$@"
start_checks
farm=${ARGS[0]}
task=$here/task.sh
py=/usr/bin/python3
export FARM_DIR=$WORKDIR
cd "$WORKDIR" || exit 1

results() { "$py" "$here/results.py" "$@"; }
