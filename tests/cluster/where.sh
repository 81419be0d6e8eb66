#!/usr/bin/env bash
# One process of a cluster job, started by the launcher: notes in DIR/<rank>.where the host it
# runs on, its network namespace and the local rank and count of processes on its node that the
# launcher gave it, then becomes PROGRAM.
#   where.sh DIR PROGRAM ARGS...
dir=$1
shift
rank=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-}}
local_rank=${MPI_LOCALRANKID:-${OMPI_COMM_WORLD_LOCAL_RANK:-}}
local_size=${MPI_LOCALNRANKS:-${OMPI_COMM_WORLD_LOCAL_SIZE:-}}
if [[ -z $rank ]]; then
  echo "where.sh: the launcher set no rank" >&2
  exit 97
fi
echo "$(uname -n) $(readlink /proc/self/ns/net) $local_rank $local_size" >"$dir/$rank.where"
exec "$@"
