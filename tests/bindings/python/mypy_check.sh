# mypy --strict against the package's stubs: the tutorial and typing/user_ok.py pass, and
# typing/user_wrong.py fails with exactly the faults its lines mark with "# error: <text>".
# Usage: bash mypy_check.sh <mypy> <package dir> <tutorial> <typing dir>
set -uo pipefail
mypy=$1 package=$2 tutorial=$3 cases=$4
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
failures=0
check() {
  MYPYPATH=$package "$mypy" --strict --no-error-summary --cache-dir "$cache" "$@" 2>&1
}

if ! out=$(check "$tutorial" "$cases/user_ok.py"); then
  echo "FAIL: mypy --strict refuses the tutorial or user_ok.py:"
  echo "$out"
  failures=$((failures + 1))
fi
# The faults found, as "<line>: <text>", against those the file marks.
found=$(check "$cases/user_wrong.py" | sed -nE 's/^[^:]+:([0-9]+): error: (.*)$/\1: \2/p')
expected=$(grep -n '# error: ' "$cases/user_wrong.py" | sed -E 's/^([0-9]+):.*# error: (.*)$/\1: \2/')
while IFS= read -r want; do
  line=${want%%:*} text=${want#*: }
  grep -qF -- "$line: $text" <<<"$found" || {
    echo "FAIL: no fault '$text' on line $line of user_wrong.py"
    failures=$((failures + 1))
  }
done <<<"$expected"
unmarked=$(grep -vE "^($(cut -d: -f1 <<<"$expected" | paste -sd'|')):" <<<"$found")
if [[ -n $unmarked ]]; then
  echo "FAIL: faults on unmarked lines of user_wrong.py:"
  echo "$unmarked"
  failures=$((failures + 1))
fi
((failures == 0)) && echo "mypy --strict: the stubs pass the good scripts and catch $(wc -l <<<"$expected") faults"
exit $((failures > 0))
