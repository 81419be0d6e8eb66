# Bad input to x2f-farm on N processes: one clear message from rank 0, nothing from the others,
# status 2 on every process, and no task run.
#   bad_input_job.sh N LAUNCHER... -- X2F_FARM
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/job_lib.sh"
parse_job_args "$@"
start_checks
farm=${ARGS[0]}
cd "$WORKDIR" || exit 1

printf 'a,b\n1,2\n3,4\n' >good.csv
printf 'a,b\n1,2\n3\n' >ragged.csv
printf 'a,b\n1,2\n' >noread.csv
chmod 000 noread.csv
mkdir folder

# case NAME EXPECTED-LINE FARM-ARGS...: the job stops before any task with that one line.
case_n=0
expect_refusal() {
  local name=$1 line=$2 rank
  shift 2
  case_n=$((case_n + 1))
  local dir=$WORKDIR/case$case_n
  rm -f ran.*
  run_per_process "$dir" "$farm" "$@"
  expect_lines "$dir/0.err" "$line"
  for ((rank = 0; rank < NP; rank++)); do
    expect_lines "$dir/$rank.status" 2
    expect_lines "$dir/$rank.out"
    [[ $rank -eq 0 ]] || expect_lines "$dir/$rank.err"
  done
  [[ -z $(find . -maxdepth 1 -name 'ran.*') ]] || fail "$name: a task ran"
}

mark=(touch 'ran.{#}')
expect_refusal "missing table" "x2f-farm: table none.csv: cannot be read: No such file or directory" \
  -a none.csv "${mark[@]}"
if [[ $(id -u) -ne 0 ]]; then
  expect_refusal "unreadable table" "x2f-farm: table noread.csv: cannot be read: Permission denied" \
    -a noread.csv "${mark[@]}"
fi
expect_refusal "ragged row" "x2f-farm: table ragged.csv: line 3 has 1 fields, the header has 2" \
  -a ragged.csv "${mark[@]}"
expect_refusal "unknown placeholder" \
  "x2f-farm: placeholder {c} names no column of the table (columns: a, b)" \
  -a good.csv touch 'ran.{#}' '{c}'
expect_refusal "position past the columns" "x2f-farm: placeholder {3}: the table has 2 columns" \
  -a good.csv touch 'ran.{3}'
expect_refusal "missing command" "x2f-farm: no-such-sim-x2f: command not found" \
  -a good.csv no-such-sim-x2f '{a}'
expect_refusal "missing command in a shell line" "x2f-farm: no-such-sim-x2f: command not found" \
  -a good.csv --shell 'no-such-sim-x2f {a} > ran.{#}'
expect_refusal "unwritable output" \
  "x2f-farm: output table nodir/r.csv: cannot be written: No such file or directory" \
  -a good.csv -o nodir/r.csv "${mark[@]}"
expect_refusal "output is a folder" "x2f-farm: output table folder: is a folder" \
  -a good.csv -o folder "${mark[@]}"
expect_refusal "values clash" "x2f-farm: --values: b is a column of the result table already" \
  -a good.csv --values b "${mark[@]}"
expect_refusal "bad plan" \
  "x2f-farm: --plan: unknown stage kind 'fast' (dynamic, none, random, loclev, strata, pref, pref-away)" \
  -a good.csv --plan fast "${mark[@]}"
expect_refusal "journal folder under a file" \
  "x2f-farm: x2f::Evaluator::run: journal folder good.csv/j cannot be created: Not a directory" \
  -a good.csv --journal good.csv/j "${mark[@]}"
expect_refusal "no command" "x2f-farm: no command given (x2f-farm -a TABLE COMMAND...)" -a good.csv
[[ -e r.csv || -e results.csv ]] && fail "a refused job wrote a result table"

# A command found on some ranks only is reported once, by the first rank that lacks it.
if [[ $NP -gt 1 ]]; then
  cat >only_rank0.sh <<'SH'
#!/bin/sh
# Rank 0 finds the program; the others do not.
mkdir -p "bin.$PMI_RANK$OMPI_COMM_WORLD_RANK"
[ "$PMI_RANK$OMPI_COMM_WORLD_RANK" = 0 ] && ln -sf /bin/true "bin.0/only-here-x2f"
PATH=$PWD/bin.$PMI_RANK$OMPI_COMM_WORLD_RANK:$PATH exec "$@"
SH
  run_per_process "$WORKDIR/partial" sh only_rank0.sh "$farm" -a good.csv only-here-x2f '{a}'
  line=$(cat "$WORKDIR/partial/0.err")
  [[ $line == "x2f-farm: only-here-x2f: command not found (on rank 1, host "*")" ]] ||
    fail "partial: rank 0 said '$line'"
  for ((rank = 0; rank < NP; rank++)); do expect_lines "$WORKDIR/partial/$rank.status" 2; done
fi

finish_job
