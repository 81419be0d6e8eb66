# An install of the python component from a build without the Python module fails and says why.
# Usage: bash python_refused.sh <cmake> <build folder> <prefix>
if out=$("$1" --install "$2" --component python --prefix "$3" 2>&1); then
  echo "FAIL: the install succeeded: $out"
  exit 1
fi
echo "$out"
grep -q 'x2f: this build has no Python module: ' <<<"$out" || { echo "FAIL: no reason given"; exit 1; }
echo "refused with its reason"
