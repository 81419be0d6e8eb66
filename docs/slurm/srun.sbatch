#!/bin/bash
# Every process started by Slurm itself, without the MPI's launcher: submit as
#   sbatch [--nodes=N --ntasks-per-node=P ...] srun.sbatch PROGRAM [ARGS...]
# with SRUN_MPI naming the process-management interface that the MPI library speaks: pmix for
# Open MPI (built against PMIx, as Debian's is), pmi2 for an MPICH built for it. `srun
# --mpi=list` shows those that the site's Slurm offers.
#SBATCH --job-name=x2f
#SBATCH --nodes=3
#SBATCH --ntasks-per-node=2
#SBATCH --time=00:05:00
set -eu
exec srun --mpi="${SRUN_MPI:-pmix}" --kill-on-bad-exit=1 "$@"
