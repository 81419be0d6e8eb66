# A cluster in a box: hosts made of namespaces on this machine, so that a job crosses a real TCP
# network between separate network stacks. Each host has its own network namespace with one
# link (eth0) to a bridge in a switch namespace, its own host name (UTS), System V IPC, /dev/shm
# and /etc/hosts (mount namespace); the file system is otherwise shared, as on a cluster with a
# shared home. Addresses exist only inside these namespaces. Sourced by the cluster tests and
# the cluster benchmark:
#
#   cluster_require                 exit with CLUSTER_SKIP unless root with ip netns, nsenter...
#   cluster_up NHOSTS [DELAY]       hosts node1..nodeN; DELAY (wirefilter's -d, in ms) on every
#                                   host's link, both ways
#   cluster_exec HOST CMD...        CMD on HOST, in the current directory
#   cluster_enter HOST              ENTER: the words of cluster_exec HOST, as a program
#   cluster_host_pids HOST          the live processes on HOST, its keeper excepted
#   cluster_kill_host HOST          SIGKILL every process on HOST
#   cluster_rtt HOST ADDR [COUNT]   min/avg/max round trip in ms from HOST to ADDR
#   cluster_watchdog SECONDS        after SECONDS, TERM to this script (which fails and cleans
#                                   up); CLUSTER_WATCHDOG is its pid
#   cluster_down                    remove everything; the EXIT trap runs it
#
# Every host is held by a keeper process (a bounded sleep) whose namespaces the others enter; it
# ends by itself after CLUSTER_LIFETIME seconds, and so does the delay plumbing, so that even a
# killed run leaves nothing running for long. cluster_up also removes what an earlier killed run
# left behind: namespaces named after a process that no longer exists.

CLUSTER_SKIP=77
CLUSTER_SUBNET=${CLUSTER_SUBNET:-10.87.20}
CLUSTER_LIFETIME=${CLUSTER_LIFETIME:-900}
CLUSTER_PREFIX=x2f-c
CLUSTER_HOSTS=()
CLUSTER_DIR=
CLUSTER_ID=
CLUSTER_GROUPS=()

cluster_require() {
  local why=
  if [[ $(id -u) -ne 0 ]]; then
    why="not root"
  else
    local tool
    for tool in ip nsenter unshare setsid timeout ss; do
      command -v "$tool" >/dev/null || why="$why no $tool;"
    done
    if [[ -z $why ]] && ! ip netns list >/dev/null 2>&1; then why="ip netns does not work"; fi
  fi
  if [[ -n $why ]]; then
    echo "SKIP: the cluster tests need root and network namespaces: $why"
    exit "$CLUSTER_SKIP"
  fi
}

cluster_addr() { echo "$CLUSTER_SUBNET.$((10 + ${1#node}))"; }
cluster_ns() { echo "$CLUSTER_PREFIX$CLUSTER_ID-$1"; }
cluster_keeper() { cat "$CLUSTER_DIR/keepers/$1"; }
_sw() { ip -n "$(cluster_ns sw)" "$@"; }

# The pid in a name made by cluster_up is its owner's; true if that process has gone.
_cluster_orphan() {
  local owner=${1#*"$CLUSTER_PREFIX"}
  owner=${owner%%r*}
  [[ $owner =~ ^[0-9]+$ ]] && ! kill -0 "$owner" 2>/dev/null
}

# What runs killed before their own clean-up left: their namespaces, with every process in
# them (keepers, vde programs, jobs), and their folders.
_cluster_sweep() {
  local ns pid dir
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^${CLUSTER_PREFIX}[0-9]*r"); do
    _cluster_orphan "$ns" || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  for dir in "${TMPDIR:-/tmp}/$CLUSTER_PREFIX"[0-9]*r*; do
    [[ -d $dir ]] && _cluster_orphan "$(basename "$dir")" && rm -rf "$dir"
  done
}

_cluster_files() {
  local n=$1 i
  mkdir -p "$CLUSTER_DIR"/{keepers,tmp,logs}
  {
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost ip6-loopback"
    for ((i = 1; i <= n; i++)); do echo "$(cluster_addr "node$i") node$i"; done
  } >"$CLUSTER_DIR/hosts"
  # The remote-start command both launchers are given: enters the named host, as ssh would.
  printf '#!/bin/sh\nexec bash %q %q "$@"\n' "$(dirname "${BASH_SOURCE[0]}")/rsh_agent.sh" \
    "$CLUSTER_DIR" >"$CLUSTER_DIR/rsh"
  chmod +x "$CLUSTER_DIR/rsh"
}

# A host: its network namespace and link, then a keeper in its own UTS, IPC and mount
# namespaces, with its host name, the cluster's hosts file and a /dev/shm of its own.
_cluster_host() {
  local host=$1 i=${1#node} ns
  ns=$(cluster_ns "$host")
  ip netns add "$ns" || return 1
  _sw link add "p$i" type veth peer name eth0 netns "$ns" || return 1
  ip -n "$ns" link set eth0 address "02:58:32:00:00:$(printf %02x "$i")" || return 1
  ip -n "$ns" addr add "$(cluster_addr "$host")/24" dev eth0 || return 1
  ip -n "$ns" link set eth0 up && ip -n "$ns" link set lo up || return 1
  ip netns exec "$ns" unshare --uts --ipc --mount --propagation private sh -c \
    'hostname "$1" && mount --bind "$2" /etc/hosts && mount -t tmpfs x2f-shm /dev/shm &&
     exec sleep "$3"' keeper "$host" "$CLUSTER_DIR/hosts" "$CLUSTER_LIFETIME" \
    </dev/null >"$CLUSTER_DIR/logs/$host.keeper" 2>&1 &
  echo $! >"$CLUSTER_DIR/keepers/$host"
  disown $!
}

# Waits (bounded) until every keeper has set up its host and become the sleep.
_cluster_wait_keepers() {
  local host keeper try
  for host in "${CLUSTER_HOSTS[@]}"; do
    keeper=$(cluster_keeper "$host")
    for ((try = 0; try < 100; try++)); do
      [[ $(cat "/proc/$keeper/comm" 2>/dev/null) == sleep ]] && break
      sleep 0.05
    done
    if [[ $(nsenter -t "$keeper" --uts hostname 2>/dev/null) != "$host" ]]; then
      echo "cluster: host $host did not come up:" >&2
      cat "$CLUSTER_DIR/logs/$host.keeper" >&2
      return 1
    fi
  done
}

# Every host knows every other's link address, so that no ARP request waits on a delayed link.
_cluster_static_arp() {
  local a b
  for a in "${CLUSTER_HOSTS[@]}"; do
    for b in "${CLUSTER_HOSTS[@]}"; do
      [[ $a == "$b" ]] && continue
      ip -n "$(cluster_ns "$a")" neigh replace "$(cluster_addr "$b")" \
        lladdr "02:58:32:00:00:$(printf %02x "${b#node}")" dev eth0 nud permanent || return 1
    done
  done
}

# Runs CMD... in the switch namespace, in a session of its own, in the background; remembered
# so that cluster_down ends the whole group. Its standard input is a bounded sleep, which both
# vde programs need.
_cluster_group() {
  local log=$1
  shift
  nsenter --net="/run/netns/$(cluster_ns sw)" setsid sh -c 'sleep "$0" | exec "$@"' \
    "$CLUSTER_LIFETIME" "$@" </dev/null >"$log" 2>&1 &
  CLUSTER_GROUPS+=("$!")
  disown $!
}

# The link of host i through a delay: veth -> bridge d<i> -> tap a<i> -> vde hub -> wirefilter ->
# tap b<i> -> the network's bridge.
_cluster_delay_link() {
  local i=$1 delay=$2 try
  local dir=$CLUSTER_DIR/vde$i
  mkdir -p "$dir"
  _sw link add "d$i" type bridge && _sw link set "d$i" up || return 1
  _sw tuntap add dev "a$i" mode tap && _sw tuntap add dev "b$i" mode tap || return 1
  _sw link set "p$i" master "d$i" up && _sw link set "a$i" master "d$i" up || return 1
  _sw link set "b$i" master br0 up || return 1
  _cluster_group "$dir/switch.log" vde_switch --hub --tap "a$i" --sock "$dir/sw"
  for ((try = 0; try < 100; try++)); do
    [[ -S $dir/sw/ctl ]] && break
    sleep 0.05
  done
  [[ -S $dir/sw/ctl ]] || { echo "cluster: vde_switch of node$i did not start" >&2; return 1; }
  _cluster_group "$dir/wirefilter.log" wirefilter -v "$dir/sw:tap://b$i" -d "$delay"
}

cluster_up() {
  local n=$1 delay=${2:-} i
  _cluster_sweep
  CLUSTER_ID="$$r$RANDOM"
  CLUSTER_DIR=$(mktemp -d "${TMPDIR:-/tmp}/$CLUSTER_PREFIX$CLUSTER_ID.XXXXXX") || return 1
  trap cluster_down EXIT
  trap 'exit 124' TERM INT HUP
  _cluster_files "$n"
  ip netns add "$(cluster_ns sw)" || return 1
  _sw link set lo up && _sw link add br0 type bridge && _sw link set br0 up || return 1
  for ((i = 1; i <= n; i++)); do
    CLUSTER_HOSTS+=("node$i")
    _cluster_host "node$i" || return 1
    if [[ -n $delay ]]; then
      _cluster_delay_link "$i" "$delay" || return 1
    else
      _sw link set "p$i" master br0 up || return 1
    fi
  done
  _cluster_static_arp && _cluster_wait_keepers
}

# cluster_enter HOST: sets ENTER to the words that run a command on HOST, for wrappers such as
# timeout that need a program rather than a function.
cluster_enter() {
  ENTER=(nsenter -t "$(cluster_keeper "$1")" --net --uts --ipc --mount --wd="$PWD" --)
}

cluster_exec() {
  local ENTER
  cluster_enter "$1"
  shift
  "${ENTER[@]}" "$@"
}

# Processes whose UTS namespace is the host's: everything started on it, however deep.
_cluster_host_all_pids() {
  local uts
  uts=$(stat -L -c %i "/proc/$(cluster_keeper "$1")/ns/uts" 2>/dev/null) || return 0
  stat -L -c '%i %n' /proc/[0-9]*/ns/uts 2>/dev/null |
    awk -v uts="$uts" '$1 == uts {split($2, part, "/"); print part[3]}'
}

cluster_host_pids() {
  local keeper pids
  keeper=$(cluster_keeper "$1")
  pids=$(_cluster_host_all_pids "$1" | grep -vx "$keeper" | sed 's|.*|/proc/&/stat|')
  [[ -n $pids ]] || return 0
  # The state follows the command name, which may hold spaces; zombies have ended already.
  # shellcheck disable=SC2086
  awk '{ pid = $1; sub(/.*\) /, ""); if ($1 != "Z") print pid }' $pids 2>/dev/null
}

# SIGKILL to every process on the host but its keeper, again until none is left (bounded).
cluster_kill_host() {
  local pass pids
  for ((pass = 0; pass < 20; pass++)); do
    pids=$(cluster_host_pids "$1")
    [[ -z $pids ]] && return 0
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null
    sleep 0.02
  done
  [[ -z $(cluster_host_pids "$1") ]]
}

# cluster_rtt HOST ADDR [COUNT]
cluster_rtt() {
  cluster_exec "$1" ping -q -n -c "${3:-20}" -i 0.02 -W 2 "$2" |
    awk -F'[/ =]+' '/^rtt/ {print $6, $7, $8}'
}

# The watchdog signals this script only while it is still this script, not a later process that
# took its pid after it was killed.
cluster_watchdog() {
  local budget=$1 started
  trap 'echo "FAIL: over '"$budget"' s, stopped"; exit 124' TERM
  started=$(awk '{print $22}' /proc/$$/stat)
  (
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep "$budget" &
    nap=$!
    wait "$nap" && [[ $(awk '{print $22}' /proc/$$/stat 2>/dev/null) == "$started" ]] &&
      kill -TERM $$
  ) </dev/null >/dev/null 2>&1 &
  CLUSTER_WATCHDOG=$!
}

cluster_down() {
  trap - EXIT
  [[ -n $CLUSTER_DIR && -d $CLUSTER_DIR ]] || return 0
  local host g
  for host in "${CLUSTER_HOSTS[@]}"; do
    [[ -f $CLUSTER_DIR/keepers/$host ]] || continue
    cluster_kill_host "$host"
    kill -9 "$(cluster_keeper "$host")" 2>/dev/null
  done
  for g in "${CLUSTER_GROUPS[@]}"; do kill -9 -- "-$g" 2>/dev/null; done
  for host in "${CLUSTER_HOSTS[@]}" sw; do ip netns del "$(cluster_ns "$host")" 2>/dev/null; done
  rm -rf "$CLUSTER_DIR"
  CLUSTER_DIR=
  CLUSTER_HOSTS=()
  CLUSTER_GROUPS=()
}
