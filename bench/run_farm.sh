#!/usr/bin/env bash
# x2f-farm against GNU parallel with as many jobs as the farm has processes, on the same
# machine and table, runs interleaved A B A B:
#   - 10^4 trivial commands (/bin/true): throughput, with the bound that one spawn and wait
#     puts on it (x2f_farm_spawn_cost);
#   - 2,000 commands of log-normal duration (sleep; mean 20 ms, sigma 1.5, fixed seed): makespan
#     over ideal, ideal = max(total duration / jobs, longest duration).
# Makespans are read from each tool's job log (first start to last end), so the launcher's own
# start-up is not counted; the whole command's wall time is reported beside them.
#   bench/run_farm.sh [BUILD_DIR] [NP]    (defaults build/mpich, 8)
# Writes bench/results/farm_results.md and farm_results.jsonl. Measures and reports; asserts
# nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/mpich}" && pwd)
np=${2:-8}
farm=$build/farm/x2f-farm
cost=$build/bench/x2f_farm_spawn_cost
mpiexec=$(grep -m1 '^MPIEXEC_EXECUTABLE' "$build/CMakeCache.txt" | cut -d= -f2)
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out_md=$root/bench/results/farm_results.md
out_jsonl=$root/bench/results/farm_results.jsonl

"$py" - "$work" <<'PY'
import math, random, sys
work = sys.argv[1]
rng = random.Random(30)
sigma = 1.5
mu = math.log(0.020) - sigma * sigma / 2
with open(work + "/trivial.csv", "w") as f, open(work + "/trivial.txt", "w") as g:
    f.write("i\n")
    for i in range(10000):
        f.write("%d\n" % i)
        g.write("%d\n" % i)
with open(work + "/lognormal.csv", "w") as f, open(work + "/lognormal.txt", "w") as g:
    f.write("d\n")
    for _ in range(2000):
        d = "%.6f" % math.exp(rng.gauss(mu, sigma))
        f.write(d + "\n")
        g.write(d + "\n")
PY

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# run KIND TOOL REP: one run, its record appended to records.jsonl.
run() {
  local kind=$1 tool=$2 rep=$3 log=$work/$1.$2.$3.log t0 t1
  cd "$work"
  t0=$(now)
  if [[ $tool == farm ]]; then
    if [[ $kind == trivial ]]; then
      "$mpiexec" -n "$np" "$farm" -a trivial.csv -o farm_out.csv --joblog "$log" /bin/true
    else
      "$mpiexec" -n "$np" "$farm" -a lognormal.csv -o farm_out.csv --joblog "$log" sleep {d}
    fi
  else
    if [[ $kind == trivial ]]; then
      parallel --will-cite -j "$np" --joblog "$log" /bin/true {} :::: trivial.txt
    else
      parallel --will-cite -j "$np" --joblog "$log" sleep {} :::: lognormal.txt
    fi
  fi
  t1=$(now)
  "$py" - "$kind" "$tool" "$rep" "$t0" "$t1" "$log" "$work/$kind.txt" "$np" >>"$work/records.jsonl" <<'PY'
import csv, json, sys
kind, tool, rep, t0, t1, log, table, np = sys.argv[1:]
rows = list(csv.DictReader(open(log), delimiter="\t"))
start = min(float(r["Starttime"]) for r in rows)
end = max(float(r["Starttime"]) + float(r["JobRuntime"]) for r in rows)
durations = [float(x) for x in open(table)] if kind == "lognormal" else []
ideal = max(sum(durations) / int(np), max(durations)) if durations else 0.0
# The same bound from what each task took as measured by the tool (start, exec, wait included).
runtimes = [float(r["JobRuntime"]) for r in rows]
busy = max(sum(runtimes) / int(np), max(runtimes))
print(json.dumps({"kind": kind, "tool": tool, "rep": int(rep), "np": int(np),
                  "wall": float(t1) - float(t0), "span": end - start, "tasks": len(rows),
                  "failed": sum(r["Exitval"] != "0" for r in rows), "ideal": ideal,
                  "busy": busy}))
PY
}

spawn=$("$cost" 2000)
load_before=$(load)
for kind in trivial lognormal; do
  for rep in 1 2; do
    run "$kind" farm "$rep"
    run "$kind" parallel "$rep"
  done
done
load_after=$(load)

"$py" - "$work/records.jsonl" "$out_md" "$out_jsonl" "$np" "$spawn" "$load_before" "$load_after" \
  "$("$mpiexec" --version 2>&1 | grep -m1 -i -E 'open mpi|version' | tr -s ' ')" \
  "$(parallel --will-cite --version | head -1)" "$(nproc)" "$(basename "$mpiexec")" <<'PY'
import json, sys
recs_path, md, jsonl, np, spawn, lb, la, mpi, par, cores, mpiexec_name = sys.argv[1:]
recs = [json.loads(l) for l in open(recs_path)]
with open(jsonl, "a") as f:
    for r in recs:
        r["spawn"] = spawn
        f.write(json.dumps(r) + "\n")
median_us = float(spawn.split("median=")[1].split()[0])
np_ = int(np)
def get(kind, tool, rep):
    return next(r for r in recs if r["kind"] == kind and r["tool"] == tool and r["rep"] == rep)
lines = ["# x2f-farm against GNU parallel", "",
         "Written by `bench/run_farm.sh` (one run, interleaved A B A B; A = x2f-farm on %s "
         "processes, B = parallel -j %s). Machine: %s cores shared with other jobs, load average "
         "%s before and %s after. Launcher %s (%s); %s." % (np, np, cores, lb, la, mpiexec_name,
                                                  mpi.strip(), par.strip()), "",
         "One spawn and wait of /bin/true through the farm's spawning: %s. So %s processes "
         "can start at most about %.0f trivial commands per second (with %s free cores)." %
         (spawn, np, np_ * 1e6 / median_us, np), "",
         "## 10,000 trivial commands (/bin/true)", "",
         "| rep | farm wall s | farm tasks/s (wall) | farm tasks/s (log span) | parallel wall s | "
         "parallel tasks/s (wall) | farm ÷ parallel throughput (wall) |", "|---|---|---|---|---|---|---|"]
for rep in (1, 2):
    a, b = get("trivial", "farm", rep), get("trivial", "parallel", rep)
    lines.append("| %d | %.2f | %.0f | %.0f | %.2f | %.0f | %.2f |" % (
        rep, a["wall"], a["tasks"] / a["wall"], a["tasks"] / a["span"], b["wall"],
        b["tasks"] / b["wall"], b["wall"] / a["wall"]))
lines += ["", "## 2,000 commands of log-normal duration (sleep; mean 20 ms, σ = 1.5)", "",
          "Ideal is max(total duration / jobs, longest duration) of the durations drawn; "
          "'measured ideal' is the same bound from the runtimes the tool itself logged (each "
          "with its start and wait), so makespan ÷ measured ideal is the balance alone.", "",
          "| rep | ideal s | farm makespan s | farm ÷ ideal | farm ÷ measured ideal | "
          "parallel makespan s | parallel ÷ ideal | parallel ÷ measured ideal | farm wall s | "
          "parallel wall s |", "|---|---|---|---|---|---|---|---|---|---|"]
for rep in (1, 2):
    a, b = get("lognormal", "farm", rep), get("lognormal", "parallel", rep)
    lines.append("| %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f |" % (
        rep, a["ideal"], a["span"], a["span"] / a["ideal"], a["span"] / a["busy"], b["span"],
        b["span"] / b["ideal"], b["span"] / b["busy"], a["wall"], b["wall"]))
bad = [r for r in recs if r["failed"] or r["tasks"] != (10000 if r["kind"] == "trivial" else 2000)]
lines += ["", "Every run logged every task with exit value 0." if not bad else
          "Runs with missing or failed tasks: %s" % bad, ""]
open(md, "w").write("\n".join(lines))
print("\n".join(lines))
PY
