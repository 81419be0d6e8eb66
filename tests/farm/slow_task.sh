#!/bin/sh
# The command of the farm's killed-job test: a fifth of a second of work, a mark that the row
# ran, the farm process's pid (for the test to kill it), then the values "$1 row".
echo "$PPID" >"$FARM_DIR/farm.$X2F_RANK"
sleep 0.2
echo x >>"$FARM_DIR/ran.$X2F_ROW"
echo "$1 $X2F_ROW"
