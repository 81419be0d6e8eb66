#!/bin/sh
# The command that the farm's job tests run: what it does is chosen by its first argument.
# FARM_DIR is the test's folder; X2F_ROW and X2F_RANK come from the farm.
mode=$1
shift
case $mode in
  ok) echo "some log line"; echo "$X2F_ROW 2.5" ;;
  keys) echo "t=$X2F_ROW"; echo "noise e=-1.5 more" ;;
  args)
    printf '%s' "$#" >"$FARM_DIR/argc.$X2F_ROW"
    printf '%s' "$1" >"$FARM_DIR/arg.$X2F_ROW"
    echo "1 1" ;;
  fail) echo "partial 1 2"; exit 3 ;;
  hang) sleep 300 & echo $! >"$FARM_DIR/hang.$X2F_ROW"; sleep 300 ;;
  signal) kill -KILL $$ ;;
  silent) ;;
  few) echo 1 ;;
  text) echo 1 two ;;
  journal)
    echo x >>"$FARM_DIR/ran.$X2F_ROW"
    value=$1
    if [ "$value" = bad ]; then
      [ -e "$FARM_DIR/failing" ] && exit 5
      value=3.5
    fi
    echo "$value $X2F_ROW" ;;
  rankfail) [ "$X2F_RANK" = "$FAIL_RANK" ] && exit 4; echo "$X2F_RANK $X2F_ROW" ;;
  attempt) [ "$1" -lt 3 ] && exit 6; echo "$1 $X2F_ATTEMPT" ;;
  *) echo "task.sh: unknown mode $mode" >&2; exit 99 ;;
esac
