# Launching jobs on the cluster in a box (sourced after cluster.sh). The launcher runs on node1,
# as on a cluster's first node, and starts the other hosts through the rsh agent: Open MPI by
# plm_rsh_agent, MPICH's hydra by its ssh launcher with -launcher-exec.
#
#   launch_line IMPL MPIEXEC PPN [HOST...]   sets LAUNCH: the launcher words for PPN processes on
#                                            each HOST (all hosts by default); with
#                                            LAUNCH_SHM_ONLY set, shared memory is the only
#                                            transport between processes
#   launch_where_check DIR PPN [HOST...]     every rank ran where the launcher was told to put it
#   launch_random_passed DIR CALLS           the randomized job's processes in DIR passed CALLS
#                                            calls and wrote nothing else
#   launch_tcp_sampler PROGRAM OUT PID [UNTIL]  while PID lives, notes every host's TCP
#                                            connections that PROGRAM's processes hold to other
#                                            hosts

# launch_line IMPL MPIEXEC PPN [HOST...]
launch_line() {
  local impl=$1 mpiexec=$2 ppn=$3
  shift 3
  local hosts=("$@") host np file
  [[ ${#hosts[@]} -gt 0 ]] || hosts=("${CLUSTER_HOSTS[@]}")
  np=$((ppn * ${#hosts[@]}))
  file=$CLUSTER_DIR/hostfile.$impl.$ppn.${#hosts[@]}
  case $impl in
    openmpi)
      for host in "${hosts[@]}"; do echo "$host slots=$ppn"; done >"$file"
      local btl=self,vader,tcp
      [[ -z ${LAUNCH_SHM_ONLY:-} ]] || btl=self,vader
      # ob1 over the tcp, vader (same host) and self transports only: nothing else could carry
      # a message between hosts. The session folders go inside the cluster's folder.
      LAUNCH=("$mpiexec" --hostfile "$file" --mca plm_rsh_agent "$CLUSTER_DIR/rsh"
        --mca orte_tmpdir_base "$CLUSTER_DIR/tmp" --mca pml ob1
        --mca btl "$btl" -n "$np")
      ;;
    mpich)
      for host in "${hosts[@]}"; do echo "$host:$ppn"; done >"$file"
      # Between hosts MPICH's messages go through UCX, which picks its transport itself.
      LAUNCH=("$mpiexec" -f "$file" -launcher ssh -launcher-exec "$CLUSTER_DIR/rsh" -n "$np")
      [[ -z ${LAUNCH_SHM_ONLY:-} ]] || LAUNCH+=(-genv UCX_TLS self,sm)
      ;;
    *)
      echo "launch_line: unknown MPI implementation '$impl'" >&2
      return 1
      ;;
  esac
}

# launch_where_check DIR PPN [HOST...]: the records of where.sh. Rank r must be on host
# r / PPN + 1 (in the given order), in that host's network namespace, and its launcher must
# count PPN processes on its node with r mod PPN as the local rank. Adds to FAILURES.
launch_where_check() {
  local dir=$1 ppn=$2
  shift 2
  local hosts=("$@") rank host want got
  [[ ${#hosts[@]} -gt 0 ]] || hosts=("${CLUSTER_HOSTS[@]}")
  for ((rank = 0; rank < ppn * ${#hosts[@]}; rank++)); do
    host=${hosts[rank / ppn]}
    want="$host $(readlink "/proc/$(cluster_keeper "$host")/ns/net") $((rank % ppn)) $ppn"
    got=$(cat "$dir/$rank.where" 2>/dev/null)
    [[ $got == "$want" ]] || fail "rank $rank ran at '$got', not at '$want'"
  done
}

# Socket inodes of HOST's processes, "own" for those of PROGRAM and "other" for the rest.
_launch_sockets() {
  local host=$1 program=$2 pid who
  for pid in $(cluster_host_pids "$host"); do
    who=other
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$program" ]] && who=own
    find "/proc/$pid/fd" -lname 'socket:*' -printf "$who %l\n" 2>/dev/null
  done | sed 's/socket:\[\([0-9]*\)\]/\1/'
}

# The TCP connections that PROGRAM's processes hold on their own (no launcher daemon shares the
# socket), to an address of another host: messages of the job itself, not of its launcher.
_launch_tcp_now() {
  local program=$1 host
  for host in "${CLUSTER_HOSTS[@]}"; do
    {
      _launch_sockets "$host" "$program"
      nsenter --net="/run/netns/$(cluster_ns "$host")" ss -tneH state established 2>/dev/null |
        sed 's/^/tcp /'
    } | awk -v own="$(cluster_addr "$host")" -v host="$host" -v net="$CLUSTER_SUBNET." '
      $1 == "own" { mine[$2] = 1; next }
      $1 == "other" { shared[$2] = 1; next }
      { peer = $5; sub(/:[0-9]+$/, "", peer)
        for (i = 6; i <= NF; i++) if ($i ~ /^ino:/) { ino = substr($i, 5) }
        if (ino in mine && !(ino in shared) && index(peer, net) == 1 && peer != own)
          print host, peer }'
  done
}

# launch_tcp_sampler PROGRAM OUT PID [UNTIL]: samples every 0.2 s while PID lives (at most 10
# minutes) and until the file UNTIL is not empty, and writes each "host peer" pair seen to OUT.
launch_tcp_sampler() {
  local program=$1 out=$2 pid=$3 until=${4:-} i
  : >"$out.all"
  for ((i = 0; i < 3000; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    _launch_tcp_now "$program" >>"$out.all"
    [[ -n $until && -s $until ]] && break
    sleep 0.2
  done
  sort -u "$out.all" >"$out"
}

# launch_random_passed DIR CALLS: rank 0 of a randomized job of NP processes (job_lib.sh's
# per-process files in DIR) reports the calls that passed, nothing else is written, and every
# process ended with 0: all but those caught in MPICH's MPI_Finalize hang when FINALIZE_HUNG is
# set. Adds to FAILURES.
launch_random_passed() {
  local dir=$1 calls=$2 rank
  grep -q "^random_jobs: $calls calls passed on $NP processes" "$dir/0.out" ||
    fail "rank 0 did not report $calls calls passed: $(head -c 2000 "$dir/0.out")"
  [[ $(wc -l <"$dir/0.out") -eq 1 ]] || fail "rank 0 wrote more than its summary"
  for ((rank = 0; rank < NP; rank++)); do
    ((rank > 0)) && expect_lines "$dir/$rank.out"
    expect_lines "$dir/$rank.err"
    ((${FINALIZE_HUNG:-0} > 0)) && [[ ! -f $dir/$rank.status ]] && continue
    expect_lines "$dir/$rank.status" 0
  done
}
