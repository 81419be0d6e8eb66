#!/usr/bin/env bash
# Runs the project's benchmarks, its Python module and the mpi4py.futures peer on the same
# workloads, all under Open MPI, interleaved workload by workload in one session, then writes
# bench/results.md and bench/results.png. Installs what is missing with apt-get.
#   bash bench/run_comparison.sh            the full comparison (about 5 to 10 minutes)
#   bash bench/run_comparison.sh --quick    small sizes, to try the pipeline
#   bash bench/run_comparison.sh --python   only the Python module and the pool, into
#                                           bench/results.python.md (.jsonl, .png, .meta.json)
# BUILD_DIR overrides the build folder, NPROC the number of processes, JOBS the build jobs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build/bench-openmpi}
python=/usr/bin/python3  # Debian's interpreter, the one python3-mpi4py is built for

quick=0 python_only=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    --python) python_only=1 ;;
    *) echo "usage: run_comparison.sh [--quick] [--python]" >&2; exit 2 ;;
  esac
done

install_missing() {
  local packages=(cmake g++ make libbenchmark-dev libopenmpi-dev openmpi-bin python3
    python3-mpi4py python3-matplotlib python3-numpy python3-dev pybind11-dev) missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [[ ${#missing[@]} -eq 0 ]] && return
  echo "installing: ${missing[*]}"
  local as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing[@]}"
}

build_benchmarks() {
  # The build type the project defaults to, so the figures are what users get.
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DX2F_BUILD_TESTS=OFF \
    -DX2F_BUILD_BENCH=ON -DMPI_CXX_COMPILER=mpicxx.openmpi -DMPI_C_COMPILER=mpicc.openmpi \
    -DMPIEXEC_EXECUTABLE=/usr/bin/mpiexec.openmpi -DX2F_PYTHON=ON \
    -DX2F_PYTHON_EXECUTABLE="$python" >"$build/configure.log"
  cmake --build "$build" -j"${JOBS:-$(nproc)}" --target x2f_mpi_bench x2f_micro_bench x2f_python_core \
    >"$build/build.log"
}

install_missing
mkdir -p "$(dirname "$build")"
build_benchmarks

# One process per core for the project, plus the pool's master for the peer; a machine with few
# cores is oversubscribed.
cores=$(nproc)
np=${NPROC:-$((cores - 1 < 8 ? cores - 1 : 8))}
((np < 2)) && np=2
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1
launch=(/usr/bin/mpiexec.openmpi --oversubscribe -n)

# Shared-memory single copy (CMA) lets a receiver pull a large block while its sender computes;
# where the container forbids it, fall back to copy-in/copy-out, as the test suite does.
single_copy=default
unset OMPI_MCA_btl_vader_single_copy_mechanism
if ! "${launch[@]}" 2 "$build/bench/x2f_mpi_bench" --tiny --workloads trivial >/dev/null 2>&1; then
  export OMPI_MCA_btl_vader_single_copy_mechanism=none
  single_copy=none
fi
echo "Open MPI shared-memory single copy: $single_copy"

if ((quick)); then
  sizes=1000,10000 costs=100,1000 work=20 reps=3 peer_reps=2 unit=10 max1=10000 micro=0.01
else
  sizes=1000,10000,100000,1000000 costs=10,100,1000 work=100 reps=5 peer_reps=3 unit=10
  max1=100000 micro=0.1
fi

stem=$here/results
((python_only)) && stem=$here/results.python
results=$stem.jsonl
: >"$results"
meta=$stem.meta.json
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
for w in trivial fixed owners costs; do
  if ((!python_only)); then
    echo "== $w: x2f_mpi on $np processes"
    "${launch[@]}" "$np" "$build/bench/x2f_mpi_bench" --workloads "$w" --sizes "$sizes" \
      --costs "$costs" --work-ms "$work" --reps "$reps" --owner-unit "$unit" \
      --strategies 1,2 --out "$results.x2f" >/dev/null
    cat "$results.x2f" >>"$results"
  fi
  echo "== $w: x2f Python module on $np processes"
  PYTHONPATH=$build/python "${launch[@]}" "$np" "$python" "$here/x2f_py_bench.py" \
    --workloads "$w" --sizes "$sizes" --costs "$costs" --work-ms "$work" --reps "$reps" \
    --owner-unit "$unit" --strategies 1,2 >>"$results"
  echo "== $w: mpi4py.futures with $np workers"
  PYTHONPATH=$here "${launch[@]}" "$((np + 1))" "$python" -m mpi4py.futures \
    "$here/peer_futures.py" --workloads "$w" --sizes "$sizes" --costs "$costs" \
    --work-ms "$work" --reps "$peer_reps" --owner-unit "$unit" --max-chunk1 "$max1" \
    --nproc "$np" --forms vector,block >>"$results"
done
rm -f "$results.x2f"
micro_report=()
if ((!python_only)); then
  echo "== microbenchmarks"
  "$build/bench/x2f_micro_bench" --benchmark_min_time="$micro" \
    --benchmark_out="$here/results.micro.json" --benchmark_out_format=json >/dev/null
  micro_report=(--micro "$here/results.micro.json")
fi

"$python" - "$meta" "$np" "$cores" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" \
  "$(($(date +%s) - start))" "$single_copy" <<'PY'
import json, subprocess, sys
import mpi4py
out, np, cores, before, after, secs, single_copy = sys.argv[1:]
ompi = subprocess.run(["/usr/bin/mpiexec.openmpi", "--version"], capture_output=True,
                      text=True).stdout.splitlines()[0]
json.dump({"nproc": int(np), "cores": int(cores), "load_before": before, "load_after": after,
           "seconds": int(secs), "mpi": ompi, "single_copy": single_copy, "mpi4py": mpi4py.__version__,
           "python": sys.version.split()[0]}, open(out, "w"), indent=1)
PY
"$python" "$here/report.py" --results "$results" "${micro_report[@]}" --meta "$meta" \
  --md "$stem.md" --png "$stem.png"
echo "wrote $stem.md and $stem.png"
