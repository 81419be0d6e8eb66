#!/usr/bin/env bash
# Builds and runs the whole test suite three times: under MPICH (static library), under Open MPI
# (shared library), and with AddressSanitizer and UndefinedBehaviorSanitizer under MPICH; builds
# the API reference. Runs everything, then fails if any part failed.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The launchers forward standard input to the processes; the tests read none.
exec </dev/null

bash "$root_dir/scripts/install_deps.sh" || exit 1

# MPI jobs oversubscribe the cores, so fewer tests than cores run at once.
parallel=$(((jobs + 1) / 2))
((parallel < 2)) && parallel=2

results=()
failed=0

# suite NAME IMPL [CMAKE ARGS...]
suite() {
  local name=$1 impl=$2
  shift 2
  local dir=$root_dir/build/$name log
  log=$(mktemp)
  echo "=== $name: build"
  if ! configure_build "$impl" "$dir" "$@"; then
    results+=("$name: build failed")
    failed=1
    return
  fi
  echo "=== $name: ctest"
  (cd "$dir" && ctest --output-on-failure -j "$parallel") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary")
  results+=("$name: $summary")
  [[ $status -eq 0 ]] || failed=1
  rm -f "$log"
}

# The API reference of the MPICH build; Doxygen's warnings are errors.
docs() {
  echo "=== docs"
  if cmake --build "$root_dir/build/mpich" --target docs; then
    results+=("docs: API reference built without warnings")
  else
    results+=("docs: failed")
    failed=1
  fi
}

# MPICH with a static library and the API reference, Open MPI with a shared one.
suite mpich mpich -DBUILD_SHARED_LIBS=OFF -DX2F_BUILD_DOCS=ON
docs
suite openmpi openmpi -DBUILD_SHARED_LIBS=ON
suite asan mpich -DX2F_SANITIZE=ON

echo "=== summary"
printf '%s\n' "${results[@]}"
exit "$failed"
