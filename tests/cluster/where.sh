#!/usr/bin/env bash
# One process of a cluster job, started by the launcher (or by srun): notes in DIR/<rank>.where
# the host it runs on, its network namespace and the local rank and count of processes on its
# node that the launcher gave it, then becomes PROGRAM.
#   where.sh DIR PROGRAM ARGS...
dir=$1
shift
# Processes that srun starts itself have only Slurm's numbers, and no count of the processes on
# their node but the step's counts per node ("2(x3)"): the first is the one of every node where
# each gets the same, as in the cluster tests.
slurm_local_size=${SLURM_STEP_TASKS_PER_NODE:-}
slurm_local_size=${slurm_local_size%%[(,]*}
rank=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-${SLURM_PROCID:-}}}
local_rank=${MPI_LOCALRANKID:-${OMPI_COMM_WORLD_LOCAL_RANK:-${SLURM_LOCALID:-}}}
local_size=${MPI_LOCALNRANKS:-${OMPI_COMM_WORLD_LOCAL_SIZE:-$slurm_local_size}}
if [[ -z $rank ]]; then
  echo "where.sh: the launcher set no rank" >&2
  exit 97
fi
echo "$(uname -n) $(readlink /proc/self/ns/net) $local_rank $local_size" >"$dir/$rank.where"
exec "$@"
