#!/usr/bin/env bash
# bar_job.sh N LAUNCHER... -- PROBE: the ready-made bar of bar_probe. Into a file, from a job of
# N processes: plain lines, one per stage and some during the stages, the last saying how many
# failed and that none is left. On a pseudo-terminal (one process started alone, as a job's
# processes write into pipes): one line redrawn in place, ended once.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/job_lib.sh"
parse_job_args "$@"
n=$NP
probe=${ARGS[0]}
start_checks
work=$WORKDIR

"${LAUNCHER[@]}" "$probe" 0 2>"$work/log" || fail "the job failed"
failed=$((n * 20 / 5))
total=$((n * 20))
grep -q $'\r' "$work/log" && fail "carriage return in the log"
[[ $(grep -c '(stage end)$' "$work/log") -eq 2 ]] || fail "not one line per stage"
[[ $(grep -vc '(stage end)$' "$work/log") -ge 2 ]] || fail "no lines during the stages"
tail -n 1 "$work/log" | grep -q "stage 2/2 .* $failed FAILED  0 left of $total" ||
  fail "the last line does not show $failed of $total failed"
grep -v '^x2f: ' "$work/log" && fail "lines not from the bar"

/usr/bin/python3 - "$probe" "$work/tty" <<'PY' || fail "the probe failed on a terminal"
import os, pty, subprocess, sys
master, slave = pty.openpty()
proc = subprocess.Popen([sys.argv[1], "0"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=slave)
os.close(slave)
out = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:  # the terminal closed with its last writer
        break
    if not chunk:
        break
    out += chunk
open(sys.argv[2], "wb").write(out)
sys.exit(proc.wait())
PY
tty=$(cat "$work/tty")
redraws=$(grep -o $'\r\\[' <<<"$tty" | wc -l)
[[ $redraws -ge 4 ]] || fail "$redraws redraws on the terminal"
grep -q $'\e\\[K' <<<"$tty" || fail "no clearing of the line's rest"
[[ $(tr -cd '\n' <"$work/tty" | wc -c) -eq 1 ]] || fail "the terminal's line not ended once"
grep -q "4 FAILED  0 left of 20" <<<"$tty" || fail "the terminal does not show the failures"

if ((FAILURES > 0)); then
  echo "--- log:"
  cat "$work/log"
fi
finish_job
