#!/usr/bin/env bash
# Jobs submitted to Slurm in the cluster in a box, as users submit them: the batch scripts of
# docs/slurm/, given to sbatch on the login host (node1) and run by Slurm on the compute hosts.
#   slurm_job.sh CHECK IMPL MPIEXEC [--calls C] -- PROGRAMS...
# CHECK is one of
#   selftest   PROGRAMS = x2f_selftest: through mpiexec.sbatch, the exact output of every
#              process, plainly and each process on its own, every rank on the node Slurm gave
#              it; the same through srun.sbatch with the interface that IMPL speaks
#   random     PROGRAMS = random_jobs: a randomized job of C mixed plans through mpiexec.sbatch
#              and through srun.sbatch, results exact, all processes in one job; with the
#              interface IMPL does not speak, the failure a user sees
#   requeue    PROGRAMS = slurm_resume: a run that outlasts its time limit is ended by Slurm,
#              requeued and resumed from its journal until done (requeue.sbatch)
#   nodefail   PROGRAMS = slurm_resume: the batch host of a running job fails (every process on
#              it killed, slurmd included); Slurm requeues the job on the other nodes and it
#              resumes from its journal
# IMPL is openmpi or mpich. Exits 77 (skipped) where namespaces cannot be made, Slurm is not
# installed, or (requeue, nodefail) the library keeps no journal.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scripts=$(cd "$here/../../docs/slurm" && pwd)
source "$here/cluster.sh"
source "$here/slurm.sh"
source "$here/launch.sh"
source "$here/../support/job_lib.sh"
source "$here/../driver/expected_lines.sh"

check=$1 impl=$2 mpiexec=$3
shift 3
calls=6
while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    --calls) calls=$2 ;;
    *) echo "slurm_job.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ $# -gt 0 ]] && shift
programs=("$@")
compute=3 ppn=2
NP=$((compute * ppn))
FAILURES=0
budget=${CLUSTER_BUDGET:-240}
job_limit=90
CLUSTER_LIFETIME=$((budget + 60))

cluster_require
slurm_require
if [[ $check == requeue || $check == nodefail ]] && [[ ${programs[0]} == none ]]; then
  echo "SKIP: waiting for the journal: this build's RunOptions has no journal to resume from"
  exit "$CLUSTER_SKIP"
fi
slurm_up "$compute" "$ppn" || { echo "FAIL: Slurm did not come up"; exit 1; }
WORKDIR=$CLUSTER_DIR/work
mkdir -p "$WORKDIR"
export TMPDIR=$CLUSTER_DIR/tmp
cluster_watchdog "$budget"

# What the job's processes need from the submitting shell, which sbatch passes on: the
# launcher, and for Open MPI the transports and session folders of the cluster tests.
export MPIEXEC=$mpiexec
case $impl in
  openmpi)
    export OMPI_MCA_pml=ob1 OMPI_MCA_btl=self,vader,tcp OMPI_MCA_orte_tmpdir_base=$TMPDIR
    # Inside an allocation mpirun binds each node's processes to that node's first cores: on
    # these hosts, which share one machine's cores, every node's would share cores 0 and 1.
    export OMPI_MCA_hwloc_base_binding_policy=none
    speaks=pmix lacks=pmi2
    ;;
  mpich) speaks=pmi2 lacks=pmix ;;
esac

# submit DIR SCRIPT [SBATCH OPTIONS...] -- ARGS...: sbatch on node1 with the job's output in
# DIR/job.out and .err; JOB is its id.
submit() {
  local dir=$1 script=$2 opts=()
  shift 2
  while [[ $# -gt 0 && $1 != -- ]]; do opts+=("$1"); shift; done
  shift
  mkdir -p "$dir"
  JOB=$(slurm_exec sbatch --parsable --chdir="$dir" --output="$dir/job.out" \
    --error="$dir/job.err" "${opts[@]}" "$scripts/$script" "$@" 2>"$dir/sbatch.err")
  [[ $JOB =~ ^[0-9]+$ ]] || { fail "sbatch $script: $(cat "$dir/sbatch.err")"; JOB=; }
}

# run_job DIR SCRIPT ... : submits and waits (bounded) for the job's end; JOB_STATE is its state.
run_job() {
  local dir=$1
  submit "$@"
  JOB_STATE=
  [[ -n $JOB ]] || return
  JOB_STATE=$(slurm_wait_job "$JOB" "$job_limit") || fail "job $JOB still $JOB_STATE after $job_limit s"
  echo "$JOB_STATE" >"$dir/job.state"
}

expect_state() {
  [[ $JOB_STATE == "$1" ]] || fail "$2: job $JOB ended $JOB_STATE, not $1: $(head -c 3000 "$3/job.err")"
}

# Every rank ran on the compute node Slurm's block distribution gave it.
expect_where() { launch_where_check "$1" "$ppn" "${SLURM_COMPUTE[@]}"; }

# The self-test through SCRIPT: plainly, every process's lines in the job's output; then each
# process in its own files, where it should be.
selftest_through() {
  local script=$1 name=$2 expected dir=$WORKDIR/$2
  expected=$(
    setup_lines 1 0 0 0 0 0 0 1
    success_lines
  )
  run_job "$dir/plain" "$script" -- "${programs[0]}"
  expect_state COMPLETED "$name, plain" "$dir/plain"
  for ((p = 0; p < NP; p++)); do printf '%s\n' "$expected"; done | sort >"$dir/want"
  sort "$dir/plain/job.out" >"$dir/got"
  cmp -s "$dir/want" "$dir/got" || fail "$name: the output is not $NP copies of the expected lines"
  run_job "$dir/each" "$script" -- bash "$here/where.sh" "$dir/each" bash "$job_lib" --process \
    "$dir/each" "${programs[0]}"
  expect_state COMPLETED "$name, each process" "$dir/each"
  expect_each_process "$dir/each" 0 "$expected"
  expect_where "$dir/each"
}

check_selftest() {
  selftest_through mpiexec.sbatch mpiexec
  SRUN_MPI=$speaks selftest_through srun.sbatch "srun-$speaks"
}

# Waits for a randomized job: under MPICH, one whose rank 0 has written its summary (so every
# process passed every call) but that is still running after the grace is caught in the
# MPI_Finalize hang of MPICH over TCP (docs/cluster.md): cancelled and noted, not failed.
FINALIZE_HUNG=0
random_wait() {
  local dir=$1 i grace=${FINALIZE_GRACE:-20}
  JOB_STATE=$(slurm_wait_job "$JOB" 1) && return
  for ((i = 0; i < job_limit * 5; i++)); do
    JOB_STATE=$(slurm_wait_job "$JOB" 0) && return
    [[ $impl == mpich && -s $dir/0.out ]] && break
    sleep 0.2
  done
  JOB_STATE=$(slurm_wait_job "$JOB" "$grace") && return
  FINALIZE_HUNG=$((NP - $(ls "$dir"/*.status 2>/dev/null | wc -l)))
  echo "NOTE: job $JOB had not ended $grace s after rank 0's summary, $FINALIZE_HUNG of $NP" \
    "MPICH processes still in MPI_Finalize; cancelled it"
  slurm_exec scancel "$JOB"
  JOB_STATE=$(slurm_wait_job "$JOB" 30)
}

random_through() {
  local script=$1 name=$2 dir=$WORKDIR/$2
  FINALIZE_HUNG=0
  submit "$dir" "$script" -- bash "$here/where.sh" "$dir" bash "$job_lib" --process "$dir" \
    "${programs[0]}" --mixed --seed 2027016 --iters "$calls" --max-vec 600
  [[ -n $JOB ]] || return
  random_wait "$dir"
  ((FINALIZE_HUNG > 0)) || expect_state COMPLETED "$name" "$dir"
  launch_random_passed "$dir" "$calls"
  expect_where "$dir"
}

# srun with the interface the MPI library does not speak: Open MPI stops in MPI_Init with its
# message about Slurm's PMI; MPICH's processes each start a job of their own, of one process.
srun_mismatch() {
  local dir=$WORKDIR/srun-$lacks rank
  case $impl in
    openmpi)
      SRUN_MPI=$lacks run_job "$dir" srun.sbatch -- "${programs[0]}" --mixed --seed 1 --iters 1
      expect_state FAILED "srun --mpi=$lacks" "$dir"
      grep -q "OMPI was not built with SLURM's PMI support" "$dir/job.err" ||
        fail "srun --mpi=$lacks: not Open MPI's message: $(head -c 2000 "$dir/job.err")"
      ;;
    mpich)
      SRUN_MPI=$lacks run_job "$dir" srun.sbatch -- bash "$job_lib" --process "$dir" \
        "${programs[0]}" --mixed --seed 1 --iters 1 --max-vec 50
      for ((rank = 0; rank < NP; rank++)); do
        grep -q "^random_jobs: 1 calls passed on 1 processes" "$dir/$rank.out" ||
          fail "srun --mpi=$lacks: process $rank was not a job of its own: $(head -c 500 "$dir/$rank.out")"
      done
      ;;
  esac
}

check_random() {
  random_through mpiexec.sbatch mpiexec
  SRUN_MPI=$speaks random_through srun.sbatch "srun-$speaks"
  srun_mismatch
}

# A long run in pieces: 2 nodes x 2 processes, NVEC vectors each of EVAL_US microseconds, about
# twice what one start of the job gets before Slurm ends it.
resume_np=4 resume_nvec=${RESUME_NVEC:-600} resume_us=${RESUME_EVAL_US:-100000}
resume_job=(--nodes=2 --ntasks-per-node=2)

# The results of an uninterrupted run of the same vectors, in DIR.
resume_reference() {
  local dir=$WORKDIR/reference
  run_job "$dir" mpiexec.sbatch "${resume_job[@]}" -- "${programs[0]}" "$dir/journal" "$dir" \
    "$resume_nvec" 0
  expect_state COMPLETED "the uninterrupted run" "$dir"
}

# The run of DIR ended, after at least one start that did not: done, and its results bit for bit
# those of the uninterrupted run.
expect_resumed() {
  local dir=$1 what=$2 rank
  expect_state COMPLETED "$what" "$dir"
  grep -q "^start 1 of job" "$dir/job.out" || fail "$what: the job was not started again"
  for ((rank = 0; rank < resume_np; rank++)); do
    cmp -s "$dir/result.$rank" "$WORKDIR/reference/result.$rank" ||
      fail "$what: the results of rank $rank differ from those of the uninterrupted run"
  done
  expect_no_second_evaluation "$dir" "$what"
}

# No vector is evaluated twice in one start, nor again in a later start once its success was
# committed. Each process commits its journal when a record comes in at least
# journal_commit_ms (1 s) after its batch opened, and at each stage's end: so a success is
# surely committed once the same process logged an evaluation done at least commit_ms (and a
# margin for the gap between the log line and the record) after it, and then one more line,
# which it starts only when that record's commit has returned. Successes whose commit cannot
# be shown from the logs (a process idle until the kill, the last batch) are allowed again.
expect_no_second_evaluation() {
  local dir=$1 what=$2 twice commit_s=1.05
  twice=$(awk -v commit="$commit_s" '
    FNR == 1 { file++ }
    { n++; start[n] = $1; key[n] = $2 " " $3; done_at[n] = $5; in_file[n] = file
      last[file] = n }
    END {
      j = 1
      for (i = 1; i <= n; i++) {
        # The first line of the same file done commit seconds after line i, if any.
        if (j <= i || in_file[j] != in_file[i]) j = i + 1
        while (j <= last[in_file[i]] && done_at[j] < done_at[i] + commit) j++
        sure[i] = j < last[in_file[i]]
      }
      for (i = 1; i <= n; i++) {
        k = key[i]; s = start[i]
        if ((k, s) in seen) { print "vector " k " twice in start " s; continue }
        seen[k, s] = 1
        if (sure[i] && (!(k in committed) || s < committed[k])) committed[k] = s
      }
      for (i = 1; i <= n; i++)
        if (key[i] in committed && committed[key[i]] < start[i])
          print "vector " key[i] " again in start " start[i] " (committed in start " committed[key[i]] ")"
    }' "$dir"/evals.* | head -5)
  [[ -z $twice ]] || fail "$what: $twice"
}

check_requeue() {
  local dir=$WORKDIR/long
  resume_reference
  submit "$dir" requeue.sbatch "${resume_job[@]}" --time=1:00 --signal=B:USR1@30 -- \
    "${programs[0]}" "$dir/journal" "$dir" "$resume_nvec" "$resume_us"
  [[ -n $JOB ]] || return
  JOB_STATE=$(slurm_wait_job "$JOB" $((budget - 60)) COMPLETED FAILED CANCELLED)
  grep -q "time limit near: requeued" "$dir/job.out" ||
    fail "the job was not requeued at its time limit: $(head -c 2000 "$dir/job.out")"
  expect_resumed "$dir" "the job ended at its time limit"
}

check_nodefail() {
  local dir=$WORKDIR/nodefail batch i
  resume_reference
  submit "$dir" requeue.sbatch "${resume_job[@]}" -- \
    "${programs[0]}" "$dir/journal" "$dir" "$resume_nvec" "$resume_us"
  [[ -n $JOB ]] || return
  for ((i = 0; i < 300; i++)); do
    [[ $(cat "$dir"/evals.0.* 2>/dev/null | wc -l) -ge 40 ]] && break
    sleep 0.2
  done
  batch=$(slurm_exec scontrol show job -o "$JOB" | grep -o 'BatchHost=[^ ]*' | cut -d= -f2)
  [[ -n $batch ]] || { fail "no batch host for job $JOB"; return; }
  cluster_kill_host "$batch" || fail "processes of $batch survived SIGKILL"
  echo "node $batch failed in the middle of job $JOB"
  JOB_STATE=$(slurm_wait_job "$JOB" $((budget - 60)) COMPLETED FAILED CANCELLED)
  expect_resumed "$dir" "the job on the failed node"
  slurm_start_node "$batch"
  slurm_wait_idle 30
}

case $check in
  selftest) check_selftest ;;
  random) check_random ;;
  requeue) check_requeue ;;
  nodefail) check_nodefail ;;
  *) fail "unknown check $check" ;;
esac
slurm_wait_idle 30 || fail "the compute nodes are not idle after the jobs"
# Nothing of any job is left on a compute node once its step daemons have ended (bounded): its
# slurmd alone runs there.
job_leftovers() {
  local host
  for host in "${SLURM_COMPUTE[@]}"; do
    cluster_host_pids "$host" | xargs -r ps -o comm= -p | grep -vx slurmd | sed "s/^/$host:/"
  done | tr '\n' ' '
}
for ((i = 0; i < 100; i++)); do
  left=$(job_leftovers)
  [[ -z $left ]] && break
  sleep 0.1
done
[[ -z $left ]] || fail "processes left on the compute nodes: $left"
kill "$CLUSTER_WATCHDOG" 2>/dev/null
if [[ $FAILURES -ne 0 ]]; then
  for f in "$WORKDIR"/*/job.err "$WORKDIR"/*/*/job.err "$SLURM_DIR"/logs/slurmctld.log; do
    [[ -s $f ]] && { echo "--- $f"; tail -c 3000 "$f"; }
  done
  echo "$FAILURES check(s) failed: $check, $impl, Slurm, $compute nodes x $ppn"
  exit 1
fi
echo "all checks passed: $check, $impl, Slurm, $compute nodes x $ppn"
exit 0
