#!/usr/bin/env bash
# include_rules.sh [ROOT]: the include rules of the layers under ROOT (default: this checkout).
# The engine (evaluator/), the dynamic stage (dynamic/) and the runtime (runtime/) include
# nothing of the object layer (interface/, bindings/, driver/, x2f/evaluator.hpp,
# x2f/plan.hpp); dynamic/ includes only dynamic/ and runtime/, runtime/ only runtime/. Prints
# every offending line as path:line: text [rule], and exits 1 when there is one.
set -u
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
root=${root%/}

object_layer='^((interface|bindings|driver)/|x2f/(evaluator|plan)\.hpp$)'
# An include in angle brackets is the project's when it names one of its folders.
project_folder='^(x2f|evaluator|dynamic|runtime|interface|bindings|driver|tests|bench)/'
include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]*)[">]'
# What a layer may include beyond the object layer's ban; a layer without an entry, any other.
declare -A allowed=([dynamic]='^(dynamic|runtime)/' [runtime]='^runtime/')
declare -A allowed_text=([dynamic]='dynamic/ and runtime/' [runtime]='runtime/')

status=0

offend() {
  printf '%s: %s\n' "$1" "$2"
  status=1
}

check_layer() {
  local layer=$1 match path rest where text target
  if [[ ! -d $root/$layer ]]; then
    offend "$layer/" "no such folder under $root"
    return
  fi
  while IFS= read -r match; do
    path=${match%%:*}
    rest=${match#*:}
    where=${path#"$root"/}:${rest%%:*}
    text=${rest#*:}
    [[ $text =~ $include_line ]] || continue
    target=${BASH_REMATCH[2]}
    [[ ${BASH_REMATCH[1]} == '<' && ! $target =~ $project_folder ]] && continue
    if [[ $target =~ $object_layer ]]; then
      offend "$where" "$text [$layer/ includes nothing of the object layer]"
    elif [[ -n ${allowed[$layer]:-} && ! $target =~ ${allowed[$layer]} ]]; then
      offend "$where" "$text [$layer/ includes only ${allowed_text[$layer]}]"
    fi
  done < <(grep -rnE "$include_line" "$root/$layer")
}

for layer in evaluator dynamic runtime; do check_layer "$layer"; done
exit "$status"
