# A batch system in the cluster in a box (sourced after cluster.sh): munged and slurmctld on
# node1, the login and controller host, and a slurmd on each of the other hosts, the compute
# nodes. Everything Slurm and munge keep (configuration, key, socket, state, spool, logs) lives in
# the cluster's folder, whose name carries the owner's pid; the machine's own /etc/slurm,
# /etc/munge and services are never read or touched. The configuration needs no cgroups
# (process tracking by the process tree, no task plugin), as inside a container.
#
#   slurm_require                  exit with CLUSTER_SKIP unless the daemons and clients exist
#   slurm_up NCOMPUTE CPUS         cluster_up of 1 + NCOMPUTE hosts, then the daemons; node1 runs
#                                  sbatch and srun with SLURM_CONF set (slurm_exec)
#   slurm_exec CMD...              CMD on node1, with the cluster's Slurm configuration
#   slurm_start_node HOST          (re)starts HOST's slurmd
#   slurm_wait_idle [SECONDS]      waits (bounded) until every compute node is idle
#   slurm_job_state JOBID          the job's state (PENDING, RUNNING, COMPLETED, ...)
#   slurm_wait_job JOBID SECONDS [STATE...]  waits until the job is in a listed state (by default
#                                  any state in which it has ended); prints the state
#   slurm_down                     ends every daemon; cluster_down (the EXIT trap) removes the rest
#
# The daemons run in the foreground in the hosts' namespaces, so that cluster_down ends them with
# everything else on the hosts, and a killed run's namespaces (and the daemons in them) are
# removed by the next run's sweep.

SLURM_DIR=
SLURM_COMPUTE=()
SLURM_CONF=

slurm_require() {
  local tool why=
  for tool in munged slurmctld slurmd slurmstepd sbatch srun scontrol squeue; do
    command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || why="$why no $tool;"
  done
  if [[ -n $why ]]; then
    echo "SKIP: the Slurm tests need Debian's slurm-wlm and munge:$why"
    exit "$CLUSTER_SKIP"
  fi
}

_slurm_conf() {
  local cpus=$1 host
  cat <<EOF
ClusterName=x2fbox
SlurmctldHost=node1($(cluster_addr node1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$SLURM_DIR/munge/socket,cred_expire=10
CredType=cred/munge
StateSaveLocation=$SLURM_DIR/state
SlurmdSpoolDir=$SLURM_DIR/spool/%n
SlurmctldPidFile=$SLURM_DIR/run/slurmctld.pid
SlurmdPidFile=$SLURM_DIR/run/slurmd.%n.pid
SlurmctldLogFile=$SLURM_DIR/logs/slurmctld.log
SlurmdLogFile=$SLURM_DIR/logs/slurmd.%n.log
PlugStackConfig=$SLURM_DIR/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
SlurmdParameters=config_overrides
ReturnToService=2
JobRequeue=1
SlurmdTimeout=6
SlurmctldTimeout=10
MessageTimeout=5
KillWait=3
OverTimeLimit=0
InactiveLimit=0
MinJobAge=300
MailProg=/bin/true
TmpFS=$SLURM_DIR/local
EOF
  for host in "${SLURM_COMPUTE[@]}"; do
    echo "NodeName=$host NodeAddr=$(cluster_addr "$host") CPUs=$cpus State=UNKNOWN"
  done
  echo "PartitionName=box Nodes=$(IFS=,; echo "${SLURM_COMPUTE[*]}") Default=YES" \
    "MaxTime=INFINITE State=UP"
}

# Runs CMD... on HOST in the background, in the foreground of its own session, output to LOG.
_slurm_daemon() {
  local host=$1 log=$2 ENTER
  shift 2
  cluster_enter "$host"
  "${ENTER[@]}" env SLURM_CONF="$SLURM_CONF" setsid "$@" </dev/null >"$log" 2>&1 &
  disown $!
}

# Waits (bounded) for a condition given as a command; false after SECONDS.
_slurm_until() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

_slurm_munge() {
  mkdir -p "$SLURM_DIR/munge"
  chmod 700 "$SLURM_DIR/munge"
  dd if=/dev/urandom of="$SLURM_DIR/munge/key" bs=1024 count=1 status=none || return 1
  chmod 400 "$SLURM_DIR/munge/key"
  _slurm_daemon node1 "$SLURM_DIR/logs/munged.out" /usr/sbin/munged --foreground --force \
    --socket="$SLURM_DIR/munge/socket" --key-file="$SLURM_DIR/munge/key" \
    --pid-file="$SLURM_DIR/munge/pid" --seed-file="$SLURM_DIR/munge/seed" \
    --log-file="$SLURM_DIR/logs/munged.log"
  _slurm_until 10 test -S "$SLURM_DIR/munge/socket" ||
    { echo "slurm: munged did not start:" >&2; cat "$SLURM_DIR"/logs/munged.* >&2; return 1; }
}

# Each host sees a tmpfs of its own at the same path, SLURM_DIR/local (its mount namespace keeps
# it from the others), as each node of a cluster has its own /tmp: Slurm's PMIx plugin makes a
# folder per job step there, named the same on every node.
_slurm_local_tmp() {
  local host
  mkdir -p "$SLURM_DIR/local"
  for host in "${CLUSTER_HOSTS[@]}"; do
    cluster_exec "$host" mount -t tmpfs -o size=64m,mode=1777 x2f-local "$SLURM_DIR/local" ||
      return 1
  done
}

slurm_exec() { cluster_exec node1 env SLURM_CONF="$SLURM_CONF" "$@"; }

slurm_start_node() {
  mkdir -p "$SLURM_DIR/spool/$1"
  _slurm_daemon "$1" "$SLURM_DIR/logs/slurmd.$1.out" /usr/sbin/slurmd -D -N "$1" -f "$SLURM_CONF"
}

_slurm_all_idle() {
  local states
  states=$(slurm_exec sinfo -h -N -o '%N %t' | awk '{print $2}' | sort -u | tr '\n' ' ')
  [[ $states == "idle " ]]
}

slurm_wait_idle() { _slurm_until "${1:-60}" _slurm_all_idle; }

slurm_up() {
  local ncompute=$1 cpus=$2 i
  cluster_up "$((ncompute + 1))" || return 1
  SLURM_DIR=$CLUSTER_DIR/slurm
  SLURM_CONF=$SLURM_DIR/slurm.conf
  for ((i = 2; i <= ncompute + 1; i++)); do SLURM_COMPUTE+=("node$i"); done
  mkdir -p "$SLURM_DIR"/{state,spool,run,logs}
  : >"$SLURM_DIR/plugstack.conf"
  # slurmd always loads a cgroup plugin, even when nothing uses it. The hosts' /sys has no
  # cgroup hierarchy, so the version is named rather than detected, and the mount point is an
  # empty folder of this cluster: nothing of the machine's own cgroups is seen or changed.
  mkdir -p "$SLURM_DIR/cgroup"
  printf 'CgroupPlugin=cgroup/v1\nCgroupAutomount=no\nCgroupMountpoint=%s\n' \
    "$SLURM_DIR/cgroup" >"$SLURM_DIR/cgroup.conf"
  _slurm_conf "$cpus" >"$SLURM_CONF"
  _slurm_local_tmp || { echo "slurm: no node-local folders" >&2; return 1; }
  _slurm_munge || return 1
  _slurm_daemon node1 "$SLURM_DIR/logs/slurmctld.out" /usr/sbin/slurmctld -D -i -f "$SLURM_CONF"
  _slurm_until 20 _slurm_ctld_up || { _slurm_failed "slurmctld did not answer"; return 1; }
  for host in "${SLURM_COMPUTE[@]}"; do slurm_start_node "$host"; done
  slurm_wait_idle 60 || { _slurm_failed "the compute nodes did not become idle"; return 1; }
}

_slurm_ctld_up() { slurm_exec scontrol ping | grep -q UP; }

_slurm_failed() {
  echo "slurm: $1" >&2
  slurm_exec sinfo -N >&2
  tail -n 20 "$SLURM_DIR"/logs/* >&2
}

slurm_job_state() { slurm_exec squeue -h -j "$1" -t all -o %T 2>/dev/null | head -1; }

# slurm_wait_job JOBID SECONDS [STATE...]
slurm_wait_job() {
  local job=$1 seconds=$2 i state
  shift 2
  local want=("$@")
  [[ ${#want[@]} -gt 0 ]] ||
    want=(COMPLETED FAILED TIMEOUT CANCELLED NODE_FAIL OUT_OF_MEMORY BOOT_FAIL DEADLINE PREEMPTED)
  for ((i = 0; i <= seconds * 5; i++)); do
    ((i > 0)) && sleep 0.2
    state=$(slurm_job_state "$job")
    [[ " ${want[*]} " == *" $state "* ]] && { echo "$state"; return 0; }
  done
  echo "${state:-UNKNOWN}"
  return 1
}

slurm_down() {
  [[ -n $SLURM_DIR && -d $SLURM_DIR ]] || return 0
  local host
  for host in "${SLURM_COMPUTE[@]}" node1; do cluster_kill_host "$host"; done
}
