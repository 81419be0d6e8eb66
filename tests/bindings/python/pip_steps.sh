# The package as a user installs it with pip, in steps that CTest runs around the test suite:
#   bash pip_steps.sh install <source tree> <folder> <version> <python>
#     a copy of the source tree (without its build folders, so nothing of a build is reused),
#     a virtual environment of <python> that sees the system's packages, and
#     `pip install --no-build-isolation --no-index` of the copy into it: nothing is downloaded;
#     then pip show and pip list report it, it imports from the environment with its version,
#     and its command starts with the environment's interpreter.
#   bash pip_steps.sh mismatch <folder> <C wrapper> <C++ wrapper>
#     pip install with the wrappers of another MPI than mpi4py's stops with CMake's message.
#   bash pip_steps.sh uninstall <folder>
#     `pip uninstall x2f` and nothing of the package left in the environment.
set -uo pipefail
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

install() {
  local source=$1 dir=$2 version=$3 python=$4
  rm -rf "$dir" && mkdir -p "$dir/src" "$dir/nothing"
  tar -C "$source" --exclude=./build --exclude='./build*' --exclude=./.git --exclude='*.egg-info' \
    -cf - . | tar -C "$dir/src" -xf - || return 1
  "$python" -m venv --system-site-packages "$dir/env" || return 1
  local start=$SECONDS
  # Parallel jobs: CMAKE_BUILD_PARALLEL_LEVEL, as the caller set it.
  if ! PIP_NO_CACHE_DIR=1 "$dir/env/bin/pip" install --no-build-isolation --no-index \
    "$dir/src" >"$dir/pip.log" 2>&1; then
    cat "$dir/pip.log"
    fail "pip install"
    return 1
  fi
  echo "pip install took $((SECONDS - start)) s"
  local show
  show=$("$dir/env/bin/pip" show x2f) || fail "pip show x2f"
  echo "$show"
  grep -qx "Version: $version" <<<"$show" || fail "pip show: not version $version"
  grep -qx "Requires: mpi4py, numpy" <<<"$show" || fail "pip show: not requiring mpi4py, numpy"
  grep -qx "Location: $dir/env/lib/python3.*/site-packages" <<<"$show" ||
    fail "pip show: not installed in the environment"
  local list
  list=$("$dir/env/bin/pip" list 2>/dev/null)
  grep -Eq "^x2f +$version$" <<<"$list" || fail "pip list: no x2f $version"
  local where
  where=$(cd "$dir/nothing" && "$dir/env/bin/python" -c \
    'import x2f, importlib.metadata as m; print(x2f.__file__, x2f.__version__, m.version("x2f"))')
  [[ $where == "$dir/env/lib/python3."*"/site-packages/x2f/__init__.py $version $version" ]] ||
    fail "import x2f gives '$where'"
  [[ $(head -n 1 "$dir/env/bin/x2f_stats_summary") == "#!$dir/env/bin/python"* ]] ||
    fail "x2f_stats_summary starts with $(head -n 1 "$dir/env/bin/x2f_stats_summary")"
}

mismatch() {
  local dir=$1 out
  # A copy of its own: the first install's CMake build stays as it is.
  rm -rf "$dir/other" && mkdir "$dir/other"
  tar -C "$dir/src" --exclude=./build --exclude='*.egg-info' -cf - . | tar -C "$dir/other" -xf -
  if out=$(MPICC=$2 MPICXX=$3 PIP_NO_CACHE_DIR=1 "$dir/env/bin/pip" install --no-build-isolation \
    --no-index --force-reinstall --no-deps "$dir/other" 2>&1); then
    fail "pip install with $3 succeeded"
  fi
  grep -q "setup.py: CMake failed:" <<<"$out" || fail "no word of CMake's failure"
  grep -q "x2f: X2F_PYTHON=ON but mpi4py" <<<"$out" || fail "not CMake's message: $out"
  "$dir/env/bin/pip" show x2f >/dev/null 2>&1 || fail "the installed package is gone"
  return 0
}

uninstall() {
  local dir=$1
  "$dir/env/bin/pip" uninstall -y x2f || fail "pip uninstall"
  local left
  left=$(find "$dir/env" \( -iname 'x2f*' -o -name '_core*.so' \) -print)
  [[ -z $left ]] || fail "left behind: $left"
  if "$dir/env/bin/pip" show x2f >/dev/null 2>&1; then fail "pip show still finds x2f"; fi
  if (cd "$dir/nothing" && "$dir/env/bin/python" -c 'import x2f' 2>/dev/null); then
    fail "x2f still imports"
  fi
}

"$@" || fail "$1"
((failures == 0)) && echo "pip $1: checked"
exit $((failures > 0))
