#!/usr/bin/env bash
# Uneven work, side by side under Open MPI: the dynamic stage, the static plans through x2f_mpi
# and the self-scheduling loop (x2f_uneven_bench, 8 processes), then the mpi4py.futures pool
# (8 workers + 1 master) on the same tasks at every chunk size of its sweep; the two jobs take
# turns, one repetition of every scenario each, then the trivial-task comparison the same way.
# Writes bench/results/uneven_results.md from the raw records in bench/results/uneven_results.jsonl.
#   bash bench/run_uneven.sh            3 repetitions of 6 scenarios of about 2 s (12-15 min)
#   bash bench/run_uneven.sh --quick    scenarios of about 0.2 s, to try the pipeline
# BUILD_DIR overrides the build folder, NPROC the processes, REPS the repetitions.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build/bench-uneven}
python=/usr/bin/python3 # Debian's interpreter, the one python3-mpi4py is built for

scale=1 reps=${REPS:-3} trivial_reps=200 trivial_rounds=2
if [[ ${1:-} == --quick ]]; then
  scale=0.1 reps=${REPS:-1} trivial_reps=20 trivial_rounds=1
fi

missing=()
for p in cmake g++ make libopenmpi-dev openmpi-bin python3 python3-mpi4py; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing[@]}"
fi

mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DX2F_BUILD_TESTS=OFF \
  -DX2F_BUILD_BENCH=ON -DMPI_CXX_COMPILER=mpicxx.openmpi -DMPI_C_COMPILER=mpicc.openmpi \
  -DMPIEXEC_EXECUTABLE=/usr/bin/mpiexec.openmpi >"$build/configure.log"
cmake --build "$build" -j"$(nproc)" --target x2f_uneven_bench >"$build/build.log"

np=${NPROC:-8}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1
launch=(/usr/bin/mpiexec.openmpi --oversubscribe -n)
bench=$build/bench/x2f_uneven_bench

# The static stages move blocks two-sided; single-copy shared memory (CMA) where the container
# allows it, as in the main comparison.
single_copy=default
unset OMPI_MCA_btl_vader_single_copy_mechanism
if ! "${launch[@]}" 2 "$bench" --tiny --scenarios uniform >/dev/null 2>&1; then
  export OMPI_MCA_btl_vader_single_copy_mechanism=none
  single_copy=none
fi

costs=$build/uneven-costs
mkdir -p "$costs"
results=$here/results/uneven_results.jsonl
: >"$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
for ((rep = 0; rep < reps; rep++)); do
  echo "== repetition $((rep + 1)) of $reps: x2f_uneven_bench on $np processes"
  "${launch[@]}" "$np" "$bench" --scale "$scale" --reps 1 --first-rep "$rep" --trivial 0 \
    --costs-dir "$costs" --out "$results.part" >/dev/null
  cat "$results.part" >>"$results"
  echo "== repetition $((rep + 1)) of $reps: mpi4py.futures pool, $np workers"
  PYTHONPATH=$here "${launch[@]}" "$((np + 1))" "$python" -m mpi4py.futures \
    "$here/uneven_pool.py" --costs-dir "$costs" --reps 1 --first-rep "$rep" >>"$results"
done
for ((round = 0; round < trivial_rounds; round++)); do
  echo "== trivial tasks, round $((round + 1)) of $trivial_rounds"
  "${launch[@]}" "$np" "$bench" --scenarios "" --trivial 12500 --trivial-reps "$trivial_reps" \
    --out "$results.part" >/dev/null
  cat "$results.part" >>"$results"
  PYTHONPATH=$here "${launch[@]}" "$((np + 1))" "$python" -m mpi4py.futures \
    "$here/uneven_pool.py" --costs-dir "$costs" --scenarios "" --trivial $((12500 * np)) \
    --chunks n/8,n/16,n/32,n/64 --first-rep "$round" >>"$results"
done
rm -f "$results.part"

"$python" "$here/uneven_report.py" --results "$results" --md "$here/results/uneven_results.md" \
  --meta "nproc=$np" "cores=$(nproc)" "scale=$scale" "reps=$reps" "single_copy=$single_copy" \
  "load_before=$load_before" "load_after=$(cut -d' ' -f1-3 /proc/loadavg)" \
  "seconds=$(($(date +%s) - start))" "mpi=$(/usr/bin/mpiexec.openmpi --version | head -1)"
echo "wrote $here/results/uneven_results.md"
