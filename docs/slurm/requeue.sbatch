#!/bin/bash
# A long run in pieces: the job is ended at its time limit and put back in the queue, and each
# new start resumes from the run's journal, until every vector is done. Submit as
#   sbatch [--time=...] requeue.sbatch PROGRAM [ARGS...]
# where PROGRAM runs its Evaluator with RunOptions::journal set to a folder that every start
# of the job sees (a shared file system), for instance one named after SLURM_JOB_ID, which a
# requeued job keeps. MPIEXEC names the launcher, as in mpiexec.sbatch.
#
# Slurm sends USR1 to this script (B:, the batch shell only) shortly before the limit; the
# script asks Slurm to requeue the job, which ends the job's processes and starts the script
# again, with SLURM_RESTART_COUNT one higher. Vectors whose evaluation succeeded before the end
# are in the journal and are not evaluated again. --requeue also puts the job back in the
# queue when one of its nodes fails; --open-mode=append keeps the output of every start.
#SBATCH --job-name=x2f-long
#SBATCH --nodes=2
#SBATCH --ntasks-per-node=2
#SBATCH --time=00:30:00
#SBATCH --signal=B:USR1@60
#SBATCH --requeue
#SBATCH --open-mode=append
set -u
echo "start ${SLURM_RESTART_COUNT:-0} of job $SLURM_JOB_ID on $SLURM_JOB_NODELIST"
trap 'echo "time limit near: requeued"; scontrol requeue "$SLURM_JOB_ID"' USR1
# In the background, so that the shell takes the signal while the job runs.
"${MPIEXEC:-mpiexec}" "$@" &
wait $!
status=$?
# A signal ends the wait early: wait again for the launcher's own status.
while kill -0 $! 2>/dev/null; do
  wait $!
  status=$?
done
exit "$status"
