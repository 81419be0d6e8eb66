#!/bin/bash
# The MPI's own launcher inside the allocation: submit as
#   sbatch [--nodes=N --ntasks-per-node=P ...] mpiexec.sbatch PROGRAM [ARGS...]
# with MPIEXEC naming the launcher of the MPI that PROGRAM was built with (mpiexec.openmpi,
# mpiexec.mpich; plain mpiexec by default). Both launchers read the nodes and the processes per
# node from Slurm and start their daemons with srun, so neither a hostfile nor -n is given:
# Open MPI's mpirun through its slurm components (ras, plm), MPICH's hydra through its slurm
# resource kernel and launcher.
#SBATCH --job-name=x2f
#SBATCH --nodes=3
#SBATCH --ntasks-per-node=2
#SBATCH --time=00:05:00
set -eu
exec "${MPIEXEC:-mpiexec}" "$@"
