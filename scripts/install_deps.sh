#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those already present.
# Runs apt-get directly as root, else through sudo; updates the package lists only when
# something is missing.
set -euo pipefail

packages=(cmake g++ make libgtest-dev libbenchmark-dev libmpich-dev mpich libopenmpi-dev
  openmpi-bin clang-format gfortran valgrind python3-matplotlib doxygen pkg-config
  pybind11-dev python3-dev python3-numpy python3-mpi4py python3-pytest libcli11-dev
  # the Python package's pip install into a virtual environment, and its type stubs' check
  python3-venv python3-pip python3-setuptools python3-wheel mypy
  # the farm's benchmark compares against GNU parallel
  parallel
  # the journal of evaluations: SQLite (and its shell, to read journals), SHA-256 of OpenSSL
  libsqlite3-dev sqlite3 libssl-dev
  # the cluster tests: namespaces and links, delayed links (wirefilter), round trips
  iproute2 vde2 iputils-ping
  # the Slurm tests: controller, node daemon, clients, and munge for their authentication
  slurm-wlm slurmctld slurmd slurm-client munge)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install_deps.sh: missing packages (${missing[*]}) and neither root nor sudo" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The tests start Slurm and munge daemons of their own; the packages' scripts must not start
# the machine's services. Debian's policy-rc.d hook refuses every start while it exists.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}"
