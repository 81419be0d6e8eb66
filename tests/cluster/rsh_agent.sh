#!/usr/bin/env bash
# The remote-start command of the cluster in a box, in place of ssh: both launchers call it as
#   rsh_agent.sh CLUSTER_DIR [SSH OPTIONS] HOST COMMAND...
# and it runs COMMAND on HOST the way ssh does: by the shell, from the home folder, with a
# login's environment (PATH and HOME) rather than the caller's, so that the launchers must carry
# everything the job needs themselves. It becomes the remote command, whose end and status the
# launcher sees as those of its ssh.
cluster_dir=$1
shift
# Options the launchers pass to ssh (hydra adds -x); none takes a value.
while [[ $# -gt 0 && $1 == -* ]]; do shift; done
host=$1
shift
keeper_file=$cluster_dir/keepers/$host
if [[ -z $host || ! -f $keeper_file ]]; then
  echo "rsh_agent: no host '$host' in this cluster" >&2
  exit 255
fi
exec nsenter -t "$(<"$keeper_file")" --net --uts --ipc --mount --wd="${HOME:-/}" -- \
  env -i PATH="$PATH" HOME="${HOME:-/}" sh -c "$*"
