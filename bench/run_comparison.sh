#!/usr/bin/env bash
# Runs the project's benchmarks, its Python module and the mpi4py.futures peer on the same
# workloads in one session, then writes bench/results/results.md and results.png. With BASE_REF
# set, the library of that commit ("today") is built from the same benchmark sources and run
# interleaved with the working tree ("now"), base then new, ROUNDS times per workload (A B A B
# A B by default), under Open MPI and, for the trivial workload, MPICH; the pool runs first in
# each of those rounds. Installs what is missing
# with apt-get.
#   BASE_REF=<commit> bash bench/run_comparison.sh   the full comparison (about 15 minutes)
#   bash bench/run_comparison.sh --quick              small sizes, to try the pipeline
#   bash bench/run_comparison.sh --python             only the Python module and the pool, into
#                                                     bench/results/results.python.md (.jsonl,
#                                                     .png, .meta.json)
# BUILD_DIR overrides the build folder, NPROC the number of processes, ROUNDS the number of
# interleaved rounds (3), JOBS the build jobs (at most 6 by default). On a machine shared with
# others who benchmark, BENCH_LOCK names a lock file that every launch holds (flock), so that no
# two measurements overlap while the builds and the report run unlocked.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build/bench-cmp}
python=/usr/bin/python3  # Debian's interpreter, the one python3-mpi4py is built for
base_ref=${BASE_REF:-}
rounds=${ROUNDS:-3}
jobs=${JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))}

quick=0 python_only=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --python) python_only=1 ;;
    *) echo "usage: run_comparison.sh [--quick] [--python]" >&2; exit 2 ;;
  esac
done

# locked COMMAND...: runs the command holding BENCH_LOCK, when one is given.
locked() {
  if [[ -n ${BENCH_LOCK:-} ]]; then
    flock "$BENCH_LOCK" "$@"
  else
    "$@"
  fi
}

install_missing() {
  local packages=(cmake g++ make libbenchmark-dev libopenmpi-dev openmpi-bin libmpich-dev mpich
    python3 python3-mpi4py python3-matplotlib python3-numpy python3-dev pybind11-dev) missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [[ ${#missing[@]} -eq 0 ]] && return
  echo "installing: ${missing[*]}"
  local as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing[@]}"
}

# build_variant SOURCE_DIR BUILD_DIR IMPL [EXTRA TARGETS...]: the build type the project
# defaults to, so the figures are what users get.
build_variant() {
  local src=$1 dir=$2 impl=$3
  shift 3
  local extra=()
  [[ $# -gt 0 ]] && extra=(-DX2F_PYTHON=ON -DX2F_PYTHON_EXECUTABLE="$python")
  mkdir -p "$dir"
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DX2F_BUILD_TESTS=OFF \
    -DX2F_BUILD_BENCH=ON -DX2F_BUILD_EXAMPLES=OFF -DX2F_FORTRAN=OFF \
    -DMPI_CXX_COMPILER="mpicxx.$impl" -DMPI_C_COMPILER="mpicc.$impl" \
    -DMPIEXEC_EXECUTABLE="/usr/bin/mpiexec.$impl" "${extra[@]}" >"$dir/configure.log"
  cmake --build "$dir" -j"$jobs" --target x2f_mpi_bench x2f_micro_bench "$@" >"$dir/build.log"
}

# The library of BASE_REF with this tree's benchmark sources (its own microbenchmarks, which
# may lack the newer kernels), so both variants measure alike.
base_source() {
  local src=$build/base-src
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$root" archive "$base_ref" | tar -x -C "$src"
  rm -rf "$src/bench"
  cp -r "$here" "$src/bench"
  git -C "$root" show "$base_ref:bench/micro_bench.cpp" >"$src/bench/micro_bench.cpp"
  echo "$src"
}

# The commit measured, with + when the sources differ from it (the results files aside).
new_ref="$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . \
  ':!bench/results*' || echo '+')"

install_missing
variants=(new)
build_variant "$root" "$build/new-openmpi" openmpi x2f_python_core
if ((!python_only)); then
  build_variant "$root" "$build/new-mpich" mpich
  if [[ -n $base_ref ]]; then
    src=$(base_source)
    build_variant "$src" "$build/base-openmpi" openmpi
    build_variant "$src" "$build/base-mpich" mpich
    variants=(base new)
  fi
fi

# One process per core for the project, plus the pool's master for the peer; a machine with few
# cores is oversubscribed.
cores=$(nproc)
np=${NPROC:-$((cores - 1 < 8 ? cores - 1 : 8))}
((np < 2)) && np=2
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1
ompi=(/usr/bin/mpiexec.openmpi --oversubscribe -n)
mpich=(/usr/bin/mpiexec.mpich -n)

# Shared-memory single copy (CMA) lets a receiver pull a large block while its sender computes;
# where the container forbids it, fall back to copy-in/copy-out, as the test suite does.
single_copy=default
unset OMPI_MCA_btl_vader_single_copy_mechanism OMPI_MCA_btl_vader_eager_limit
if ! locked "${ompi[@]}" 2 "$build/new-openmpi/bench/x2f_mpi_bench" --tiny --workloads trivial \
  >/dev/null 2>&1; then
  export OMPI_MCA_btl_vader_single_copy_mechanism=none
  single_copy=none
fi
echo "Open MPI shared-memory single copy: $single_copy"

if ((quick)); then
  sizes=1000,10000 costs=100,1000 work=20 reps=3 peer_reps=2 unit=10 max1=1000 micro=0.01
  memory_sizes=(10000) phase_reps=5
else
  sizes=1000,10000,$((12500 * np)),1000000 costs=10,100,1000 work=100 reps=9 peer_reps=3
  unit=10 max1=10000 micro=0.1 memory_sizes=(10000 100000 1000000) phase_reps=40
fi

stem=$here/results/results
((python_only)) && stem=$here/results/results.python
results=$stem.jsonl
: >"$results"
meta=$stem.meta.json
scratch=$build/records.jsonl

# tagged VARIANT ROUND MPI TRANSPORT LAUNCHER...: one benchmark launch, its records tagged.
tagged() {
  local variant=$1 round=$2 impl=$3 transport=$4
  shift 4
  locked "$@" --out "$scratch" >/dev/null
  sed "s/^{/{\"variant\":\"$variant\",\"round\":$round,\"mpi\":\"$impl\",\"transport\":\"$transport\",/" \
    "$scratch" >>"$results"
}

bench_args() {
  echo --sizes "$sizes" --costs "$costs" --work-ms "$work" --reps "$reps" --min-time 1 \
    --owner-unit "$unit" --strategies 1,2 --phase-reps "$phase_reps"
}

# The mpi4py.futures pool on workload W, its records tagged with ROUND.
pool_round() {
  local w=$1 round=$2
  echo "== $w, round $round: mpi4py.futures with $np workers"
  PYTHONPATH=$here locked "${ompi[@]}" "$((np + 1))" "$python" -m mpi4py.futures \
    "$here/peer_futures.py" --workloads "$w" --sizes "$sizes" --costs "$costs" \
    --work-ms "$work" --reps "$peer_reps" --owner-unit "$unit" --max-chunk1 "$max1" \
    --nproc "$np" --forms vector,block | sed "s/^{/{\"round\":$round,/" >>"$results"
}

# x2f_mpi on workload W, every variant, and the pool, ROUNDS rounds in turn: the pool is
# measured in the same rounds as the library, so that both see the machine alike.
x2f_rounds() {
  local w=$1
  for round in $(seq "$rounds"); do
    pool_round "$w" "$round"
    ((python_only)) && continue
    for v in "${variants[@]}"; do
      echo "== $w, round $round: x2f_mpi ($v) on $np processes, Open MPI"
      # shellcheck disable=SC2046
      tagged "$v" "$round" openmpi "" "${ompi[@]}" "$np" "$build/$v-openmpi/bench/x2f_mpi_bench" \
        --workloads "$w" $(bench_args)
      [[ $w == trivial ]] || continue
      echo "== $w, round $round: x2f_mpi ($v) on $np processes, MPICH"
      # shellcheck disable=SC2046
      tagged "$v" "$round" mpich "" "${mpich[@]}" "$np" "$build/$v-mpich/bench/x2f_mpi_bench" \
        --workloads "$w" $(bench_args)
    done
  done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
for w in trivial fixed owners costs; do
  x2f_rounds "$w"
  echo "== $w: x2f Python module on $np processes"
  PYTHONPATH=$build/new-openmpi/python locked "${ompi[@]}" "$np" "$python" \
    "$here/x2f_py_bench.py" --workloads "$w" --sizes "$sizes" --costs "$costs" --work-ms "$work" \
    --reps "$reps" --owner-unit "$unit" --strategies 0,1,2,dynamic >>"$results"
done

# Open MPI's transport settings for this workload: the eager limit of the shared-memory
# transport and its single-copy mechanism, on the new library only, each setting twice in turn.
transport_rounds() {
  for round in 1 2; do
    for eager in 4096 65536; do
      for sc in cma none; do
        [[ $single_copy == none && $sc == cma ]] && continue
        echo "== transport, round $round: eager limit $eager, single copy $sc"
        tagged new "$round" openmpi "eager $((eager / 1024)) KiB, single copy $sc" \
          env OMPI_MCA_btl_vader_eager_limit=$eager OMPI_MCA_btl_vader_single_copy_mechanism=$sc \
          "${ompi[@]}" "$np" "$build/new-openmpi/bench/x2f_mpi_bench" --workloads trivial,fixed \
          --sizes $((12500 * np)) --costs 10 --work-ms "$work" --reps "$reps" --min-time 1 \
          --strategies 1,2 --phase-reps 0
      done
    done
  done
}

# Memory: one launch per size and strategy, since what a launch has freed stays resident; the
# new library also with glibc's mmap threshold held fixed, which keeps freed arrays off the heap.
memory_runs() {
  for v in "${variants[@]}" fixed-threshold; do
    local lib=$v environment=()
    [[ $v == fixed-threshold ]] && lib=new environment=(env MALLOC_MMAP_THRESHOLD_=131072)
    for n in "${memory_sizes[@]}"; do
      for s in 1 2; do
        echo "== memory ($v): $n vectors per process, strategy $s"
        tagged "$lib" 1 openmpi "${environment[*]:+malloc threshold fixed}" "${environment[@]}" \
          "${ompi[@]}" "$np" "$build/$lib-openmpi/bench/x2f_mpi_bench" --workloads memory \
          --memory-sizes "$n" --memory-calls 6 --strategies "$s"
      done
    done
  done
}

report=()
if ((!python_only)); then
  transport_rounds
  memory_runs
  echo "== microbenchmarks"
  for v in "${variants[@]}"; do
    locked "$build/$v-openmpi/bench/x2f_micro_bench" --benchmark_min_time="$micro" \
      --benchmark_out="$here/results/results.micro.$v.json" --benchmark_out_format=json >/dev/null
  done
  mv "$here/results/results.micro.new.json" "$here/results/results.micro.json"
  report=(--micro "$here/results/results.micro.json")
  [[ -n $base_ref ]] && report+=(--micro-base "$here/results/results.micro.base.json")
  [[ -f $here/results/results.notes.md ]] && report+=(--notes "$here/results/results.notes.md")
fi

"$python" - "$meta" "$np" "$cores" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" \
  "$(($(date +%s) - start))" "$single_copy" "${base_ref:-none}" "$new_ref" "$rounds" <<'PY'
import json, subprocess, sys
import mpi4py
out, np, cores, before, after, secs, single_copy, base_ref, new_ref, rounds = sys.argv[1:]
ompi = subprocess.run(["/usr/bin/mpiexec.openmpi", "--version"], capture_output=True,
                      text=True).stdout.splitlines()[0]
mpich = [l for l in subprocess.run(["/usr/bin/mpiexec.mpich", "--version"], capture_output=True,
                                   text=True).stdout.splitlines() if "Version" in l]
json.dump({"nproc": int(np), "cores": int(cores), "load_before": before, "load_after": after,
           "seconds": int(secs), "mpi": ompi, "single_copy": single_copy,
           "mpich": "MPICH " + (mpich[0].split(":")[1].strip() if mpich else "?"),
           "mpi4py": mpi4py.__version__, "python": sys.version.split()[0],
           "base_ref": base_ref, "new_ref": new_ref, "rounds": int(rounds)},
          open(out, "w"), indent=1)
PY
"$python" "$here/report.py" --results "$results" "${report[@]}" --meta "$meta" \
  --md "$stem.md" --png "$stem.png"
echo "wrote $stem.md and $stem.png"
