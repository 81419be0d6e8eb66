#!/usr/bin/env bash
# The checks at the entry of x2f_mpi, as jobs of n processes: each row is a valid call changed by
# the probe's edits (tests/evaluator/entry_probe.cpp), then the exact lines every process writes
# on standard output and standard error and its own exit status. Every bad input ends in one
# record and a stop (status 1) on every process; a call that returns prints its results' verdict.
#   entry_checks.sh <n> <launcher words...> -- <entry_probe> [ROW_PATTERN]
# With a pattern (a bash regular expression), only the rows whose names match it run.
set -u
source "$(dirname "$(readlink -f "$0")")/../support/job_lib.sh"

parse_job_args "$@"
start_checks
probe=${ARGS[0]}
pattern=${ARGS[1]:-}
rows=0
returned=$'probe: returned\nprobe: results right'
unchanged=$'probe: returned\nprobe: xf unchanged'

int12() { printf '%12d' "$1"; }
bad() { printf ' x2f_mpi: bad value of %s = %12d' "$1" "$2"; }
null() { printf ' x2f_mpi: null pointer given for %s' "$1"; }
bad_direction() { printf ' x2f_mpi: bad rplan column%12d at stage%12d' "$1" "$2"; }
other=' x2f_mpi: another process found a bad argument'
differ=' x2f_mpi: the processes'"'"' stage plans differ'

# row NAME: whether the row runs (its name matches the pattern); counts the rows that do.
row() {
  [[ $1 =~ $pattern ]] || return 1
  rows=$((rows + 1))
}

# all NAME STATUS OUT ERR EDITS...: every process writes exactly OUT and ERR ('' for nothing).
all() {
  local name=$1 status=$2 out=$3 err=$4
  row "$name" || return 0
  shift 4
  run_per_process "$WORKDIR/$name" "$probe" "$@"
  expect_each_process "$WORKDIR/$name" "$status" "$out" "$err"
}

# one NAME RANK ERR_ONE EDITS...: the edits make the arguments of process RANK bad; it writes
# ERR_ONE, every other process that another process found a bad argument, and all of them stop
# with nothing on standard output.
one() {
  local name=$1 bad_rank=$2 one_err=$3 dir rank
  row "$name" || return 0
  shift 3
  dir=$WORKDIR/$name
  run_per_process "$dir" "$probe" "$@"
  for ((rank = 0; rank < NP; rank++)); do
    expect_lines "$dir/$rank.out"
    if [[ $rank -eq $bad_rank ]]; then
      expect_lines "$dir/$rank.err" "$one_err"
    else
      expect_lines "$dir/$rank.err" "$other"
    fi
    expect_lines "$dir/$rank.status" 1
  done
}

# handle NAME ERR_FORMAT EDITS...: the edits put a communicator handle H of each process's own
# in the plan (the probe prints "probe: communicator H" first); every process writes the record
# printf ERR_FORMAT H and stops.
handle() {
  local name=$1 format=$2 dir rank line
  row "$name" || return 0
  shift 2
  dir=$WORKDIR/$name
  run_per_process "$dir" "$probe" "$@"
  for ((rank = 0; rank < NP; rank++)); do
    line=$(head -n 1 "$dir/$rank.out" 2>/dev/null)
    [[ $line == "probe: communicator "* ]] || fail "$name: process $rank printed no handle"
    expect_lines "$dir/$rank.out" "$line"
    # shellcheck disable=SC2059 # the record's layout is the format
    expect_lines "$dir/$rank.err" "$(printf "$format" "${line##* }")"
    expect_lines "$dir/$rank.status" 1
  done
}

# The valid call, and valid calls near the limits.
all valid 0 "$returned" ''
all strata_valid 0 "$returned" '' plan=3
all strata_many_bands 0 "$returned" '' plan=3 'iplan(1,4)=4096'
all own_then_shared 0 "$returned" '' plan=0,1,2,4
all own_stage_nx0 0 "$returned" '' plan=0 nx=0
# No stage: nothing is read but the counts and xf.
all no_stage_null_callbacks 0 "$unchanged" '' nstage=0 fcn=null grpfcn=null stats=null iplan=null
# An unknown strategy returns at once, in the caller's order.
all unknown_at_stage_1 0 "$unchanged" " x2f_mpi: not yet coded for mode_p = $(int12 5)" plan=5
all unknown_at_stage_2 0 "$returned" " x2f_mpi: not yet coded for mode_p = $(int12 7)" plan=1,7

# Rows of a column: iflag, nx, nf, ldxf.
all iflag_zero 1 '' "$(bad iflag 0)" iflag=0
all iflag_above_ldxf 1 '' "$(bad iflag 4)" iflag=4
all iflag_negative 1 '' "$(bad iflag -2)" iflag=-2
all nx_negative 1 '' "$(bad nx -1)" nx=-1
all nf_zero 1 '' "$(bad nf 0)" nf=0
all nf_negative 1 '' "$(bad nf -3)" nf=-3
all nf_above_ldxf 1 '' "$(bad ldxf 3)" nf=4
all ldxf_below_nx 1 '' "$(bad ldxf 1)" ldxf=1 iflag=1

# Counts and arrays.
all nvec_negative 1 '' "$(bad nvec -1)" nvec=-1
one nvec_negative_on_one 0 "$(bad nvec -5)" r0:nvec=-5
one iflag_on_one $((NP - 1)) "$(bad iflag 0)" r$((NP - 1)):iflag=0
all xf_null 1 '' "$(null xf)" xf=null
all fcn_null 1 '' "$(null fcn)" fcn=null
all grpfcn_null 1 '' "$(null grpfcn)" grpfcn=null
all stats_null 1 '' "$(null stats)" stats=null
all iplan_null 1 '' "$(null iplan)" iplan=null
all rplan_null 1 '' "$(null rplan)" plan=3 rplan=null

# Plan columns.
all ncol_i_short 1 '' "$(bad ncol_i 6)" ncol_i=6
all ncol_r_short 1 '' "$(bad ncol_r 11)" plan=3 ncol_r=11
all ncol_r_unread 0 "$returned" '' ncol_r=0

# Strata directions (columns 11 and 12 for nx = 2) and band counts.
all direction_nan 1 '' "$(bad_direction 11 1)" plan=3 'rplan(1,11)=nan'
all direction_inf 1 '' "$(bad_direction 12 1)" plan=3 'rplan(1,12)=-inf'
all direction_beyond_float 1 '' "$(bad_direction 12 1)" plan=3 'rplan(1,12)=1e300'
all direction_zero 1 '' "$(printf ' x2f_mpi: zero strata direction at stage%12d' 1)" \
  plan=3 'rplan(1,11)=0' 'rplan(1,12)=1e-50'
all direction_at_stage_2 1 '' "$(bad_direction 11 2)" plan=1,3 'rplan(2,11)=nan'
all nstrat_huge 1 '' " x2f_strata_init: bad value of nstrat_proc = $(int12 10000000)" \
  plan=3 'iplan(1,4)=10000000'
all nstrat_zero 1 '' " x2f_strata_init: bad value of nstrat_proc = $(int12 0)" \
  plan=3 'iplan(1,4)=0'

# Communicators: a bad handle in column 5 (at the stage given) or kept from a set-up.
cell_format() { printf ' x2f_mpi: bad iplan column%12d at stage%12d value%%12d' 5 "$1"; }
handle comm_null "$(cell_format 1)" 'comm(1)=null'
handle comm_made_up "$(cell_format 1)" 'comm(1)=made_up'
handle comm_freed "$(cell_format 1)" 'comm(1)=freed'
handle comm_null_at_stage_2 "$(cell_format 2)" plan=1,2 'comm(2)=null'
handle comm_kept_freed " x2f_mpi: kept communicator%12d not usable at stage$(int12 1)" kept=freed
if [[ $NP -ge 2 ]]; then
  handle comm_inter "$(cell_format 1)" 'comm(1)=inter'
fi

# stage_comms NAME STATUS ERR EDITS...: the edits give stages communicators of each process's
# own; besides the probe's "probe: communicator H" lines every process writes the results'
# verdict and nothing on standard error (status 0), or nothing but the line ERR on standard
# error (status 1).
stage_comms() {
  local name=$1 status=$2 err=$3 dir rank out
  row "$name" || return 0
  shift 3
  dir=$WORKDIR/$name
  run_per_process "$dir" "$probe" "$@"
  for ((rank = 0; rank < NP; rank++)); do
    grep -v '^probe: communicator ' "$dir/$rank.out" >"$dir/$rank.rest"
    if [[ $status -eq 0 ]]; then
      expect_lines "$dir/$rank.rest" "$returned"
      expect_lines "$dir/$rank.err"
    else
      expect_lines "$dir/$rank.rest"
      expect_lines "$dir/$rank.err" "$err"
    fi
    expect_lines "$dir/$rank.status" "$status"
  done
}

# Later stages' communicators: the same one on every member runs; members that give different
# ones stop, all with the same record; a stage with processes beyond the first stage's
# communicator cannot be compared there and runs.
if [[ $NP -ge 2 ]]; then
  stage_comms stage_comms_agree 0 '' plan=1,2 'comm(2)=half'
  stage_comms stage_comms_differ 1     " x2f_mpi: the processes' stage communicators differ at stage$(int12 2)"     plan=1,2 'comm(2)=half' r0:'comm(2)=world'
  stage_comms stage_comms_differ_at_3 1     " x2f_mpi: the processes' stage communicators differ at stage$(int12 3)"     plan=1,2,2 'iplan(3,6)=1' 'comm(3)=half' r$((NP - 1)):'comm(3)=world'
  stage_comms stage_comms_beyond_first 0 '' plan=1,2 'comm(1)=half'
fi

# Processes with different plans, or a different shape of the vector array.
if [[ $NP -ge 2 ]]; then
  all plan_group_differs 1 '' "$differ" r0:'iplan(1,1)=2'
  all plan_nstage_differs 1 '' "$differ" r$((NP - 1)):plan=1,1
  all plan_strategy_differs 1 '' "$differ" r1:plan=2
  all plan_direction_differs 1 '' "$differ" plan=0,3 r0:'rplan(2,11)=0.8' r0:'rplan(2,12)=0.6'
  all plan_columns_differ 1 '' "$differ" r0:ncol_i=11
  all ldxf_differs 1 '' ' x2f_mpi: the processes'"'"' nx, ldxf or iflag differ' r0:ldxf=4
fi

# The C entry forwards to the same checks.
all c_entry_valid 0 "$returned" '' entry=c plan=0,3
all c_entry_iflag_zero 1 '' "$(bad iflag 0)" entry=c iflag=0
all c_entry_fcn_null 1 '' "$(null fcn)" entry=c fcn=null
if [[ $NP -ge 2 ]]; then
  all c_entry_plan_differs 1 '' "$differ" entry=c r0:'iplan(1,1)=3'
fi

# An exception from the group callback.
all grpfcn_throws 1 '' \
  " x2f_mpi: exception from grpfcn at stage$(int12 1) no settings for group 1" grpfcn=throw

echo "$rows rows of entry checks"
finish_job
