#!/usr/bin/env bash
# include_rules_test.sh CHECK ROOT: the include-rule check passes on ROOT's layers as they are,
# and on copies of them each with one include added it fails, printing that line, exactly when
# the include breaks a rule.
set -u
check=$1
root=$2
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

out=$(bash "$check" "$root")
[[ $? -eq 0 ]] || fail "the tree as it is breaks a rule:"$'\n'"$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file (under ROOT) | the include added at its end | whether it breaks a rule
cases=(
  'evaluator/stage_loop.cpp|#include "interface/run_checks.hpp"|bad'
  'evaluator/strategies/pref.cpp|#include <x2f/evaluator.hpp>|bad'
  'evaluator/exchange.hpp|#include "x2f/plan.hpp"|bad'
  'evaluator/x2f_mpi.cpp|#include "driver/case_table.hpp"|bad'
  'evaluator/engine_state.hpp|#  include "bindings/python/module.hpp"|bad'
  'dynamic/dynamic.cpp|#include "evaluator/contract.hpp"|bad'
  'dynamic/dynamic.hpp|#include <x2f/x2f.hpp>|bad'
  'dynamic/dynamic_window.cpp|#include "interface/stage_slots.hpp"|bad'
  'runtime/random.cpp|#include "dynamic/dynamic.hpp"|bad'
  'runtime/view.hpp|# include "evaluator/contract.hpp"|bad'
  'runtime/records.cpp|#include "x2f/x2f.hpp"|bad'
  'evaluator/stage_loop.cpp|#include "dynamic/dynamic.hpp"|good'
  'evaluator/stage_kinds.cpp|#include "x2f/x2f.h"|good'
  'dynamic/dynamic.cpp|#include "runtime/view.hpp"|good'
  'dynamic/dynamic.cpp|#include <mpi.h>|good'
  'runtime/clocks.cpp|#include <vector>|good'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line verdict <<<"$c"
  rm -rf "$work/tree"
  mkdir "$work/tree"
  cp -r "$root/evaluator" "$root/dynamic" "$root/runtime" "$work/tree/"
  echo "$line" >>"$work/tree/$file"
  at="$file:$(wc -l <"$work/tree/$file"): $line"
  out=$(bash "$check" "$work/tree")
  rc=$?
  if [[ $verdict == bad ]]; then
    [[ $rc -eq 1 && $out == "$at ["*"]" ]] ||
      fail "$file with '$line': exit $rc, printed '$out'; expected exit 1 and '$at [rule]'"
  else
    [[ $rc -eq 0 && -z $out ]] || fail "$file with '$line': exit $rc, printed '$out'"
  fi
done

# A layer that is not there is not a layer that keeps the rules.
rm -rf "$work/tree"
mkdir "$work/tree"
cp -r "$root/evaluator" "$root/runtime" "$work/tree/"
out=$(bash "$check" "$work/tree")
[[ $? -eq 1 && $out == "dynamic/: no such folder"* ]] || fail "missing dynamic/: printed '$out'"

echo "$((${#cases[@]} + 2 - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
