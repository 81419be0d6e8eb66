#!/usr/bin/env bash
# What crossing hosts costs a stage, measured in one run: x2f_mpi_bench's trivial workload and
# its 1 ms tasks, on HOSTS x PPN processes of a cluster in a box (tests/cluster/cluster.sh), on
# the same number of processes on one of its hosts, and on the hosts again with a delay of DELAY
# ms on every link; under each MPI of MPI. Prints the table, keeps the records in
# bench/results/cluster_results.jsonl and puts the table into its own section of
# bench/results/results.md.
# Root only (network namespaces).
#   bash bench/cluster_overhead.sh            about 3 minutes
#   bash bench/cluster_overhead.sh --quick    small sizes, to try the pipeline
# MPI (default "openmpi mpich"), HOSTS (4), PPN (2), DELAY (1), BUILD_ROOT, JOBS (build jobs).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
source "$root/tests/cluster/cluster.sh"
source "$root/tests/cluster/launch.sh"
source "$here/cluster_build.sh"

quick=0
[[ ${1:-} == --quick ]] && quick=1
read -r -a impls <<<"${MPI:-openmpi mpich}"
nhosts=${HOSTS:-4} ppn=${PPN:-2} delay=${DELAY:-1}
build_root=${BUILD_ROOT:-$root/build/bench-cluster}
records=$here/results/cluster_results.jsonl
if ((quick)); then
  sizes=10000 work=20 reps=3 min_time=0.2 records=$build_root/cluster_quick.jsonl
else
  sizes=10000,100000 work=100 reps=5 min_time=0.5
fi

IFS=, read -r -a sizes_list <<<"$sizes"
cluster_require
bash "$root/scripts/install_deps.sh" >/dev/null || exit 1

# Waits for the benchmark job LAUNCHED to write WANT records to OUT and end. MPICH over TCP can
# hang in MPI_Finalize (see docs/cluster.md); a job that has written every record and has not
# ended 20 s later is ended, its records kept.
finish() {
  local out=$1 want=$2 i host
  for ((i = 0; i < 9000; i++)); do
    kill -0 "$LAUNCHED" 2>/dev/null || break
    [[ -f $out && $(wc -l <"$out") -ge $want ]] && break
    sleep 0.1
  done
  for ((i = 0; i < 200; i++)); do
    kill -0 "$LAUNCHED" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$LAUNCHED" 2>/dev/null; then
    echo "   (the job hung in MPI_Finalize after its last record; ended)" >&2
    for host in "${CLUSTER_HOSTS[@]}"; do cluster_host_pids "$host"; done | xargs -r kill -STOP
    for host in "${CLUSTER_HOSTS[@]}"; do cluster_kill_host "$host"; done
  fi
  { wait "$LAUNCHED"; } 2>/dev/null
  [[ -f $out && $(wc -l <"$out") -ge $want ]]
}

# run IMPL PLACE: the benchmark on PPN processes per host, or all of them on node1 with PLACE
# "one", its records tagged with the MPI and the place.
run() {
  local impl=$1 place=$2 out=$CLUSTER_DIR/records.json want
  if [[ $place == one ]]; then
    launch_line "$impl" "/usr/bin/mpiexec.$impl" "$((nhosts * ppn))" node1
  else
    launch_line "$impl" "/usr/bin/mpiexec.$impl" "$ppn"
  fi
  echo "== $impl, $place: ${LAUNCH[*]:0:1} -n $((nhosts * ppn))" >&2
  rm -f "$out"
  # One record per size of the trivial workload and per strategy, and one per strategy of 1 ms.
  want=$(((${#sizes_list[@]} + 1) * 2))
  cluster_enter node1
  timeout -k 5 900 "${ENTER[@]}" "${LAUNCH[@]}" "$build_root-$impl/bench/x2f_mpi_bench" \
    --workloads trivial,fixed --sizes "$sizes" --costs 1000 --work-ms "$work" \
    --strategies 1,2 --reps "$reps" --min-time "$min_time" --out "$out" >/dev/null 2>&1 &
  LAUNCHED=$!
  finish "$out" "$want" || { echo "the benchmark failed under $impl on $place" >&2; return 1; }
  sed "s/^{/{\"mpi\":\"$impl\",\"place\":\"$place\",/" "$out" >>"$records.part"
}

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1
mkdir -p "$build_root"
for impl in "${impls[@]}"; do cluster_bench_build "$impl" x2f_mpi_bench || exit 1; done

: >"$records.part"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
# One host and all hosts side by side under each MPI, then the hosts with delayed links.
cluster_up "$nhosts" || exit 1
# Open MPI's shared-memory single copy (CMA) where the machine allows it, as in the one-host
# comparison; copy-in/copy-out elsewhere.
single_copy=default
if [[ " ${impls[*]} " == *" openmpi "* ]]; then
  launch_line openmpi /usr/bin/mpiexec.openmpi 2 node1
  cluster_enter node1
  if ! timeout 60 "${ENTER[@]}" "${LAUNCH[@]}" "$build_root-openmpi/bench/x2f_mpi_bench" \
    --tiny --workloads trivial >/dev/null 2>&1; then
    export OMPI_MCA_btl_vader_single_copy_mechanism=none
    single_copy=none
  fi
fi
for ((i = 2; i <= nhosts; i++)); do
  echo "round trip node1 -> node$i (min avg max ms): $(cluster_rtt node1 "$(cluster_addr "node$i")")" >&2
done
for impl in "${impls[@]}"; do
  run "$impl" one && run "$impl" hosts || exit 1
done
cluster_down
cluster_up "$nhosts" "$delay" || exit 1
rtt=$(cluster_rtt node1 "$(cluster_addr node2)" 50)
echo "round trip node1 -> node2 with $delay ms links (min avg max ms): $rtt" >&2
for impl in "${impls[@]}"; do run "$impl" delayed || exit 1; done
cluster_down
mv "$records.part" "$records"

cores=$(nproc)
notes="$nhosts hosts x $ppn processes against $((nhosts * ppn)) processes on one host; $cores cores;"
notes+=" links delayed by $delay ms each way (round trip between two hosts $rtt ms, min avg max);"
notes+=" Open MPI's shared-memory single copy: $single_copy;"
notes+=" load average before / after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg);"
notes+=" the run took $(($(date +%s) - start)) s"
table=$(/usr/bin/python3 "$here/cluster_table.py" "$records" "$notes") || exit 1
echo "$table"
((quick)) && exit 0
/usr/bin/python3 "$here/cluster_table.py" --section "$here/results/results.md" <<<"$table"
