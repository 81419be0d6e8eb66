"""Checks that the records of a tiny run of x2f_py_bench.py parse: one JSON object per line,
one per workload shape, strategy and callback form, every measured field a finite number.
No time is judged.
    python3 check_py_records.py FILE --nproc N --workloads W,... --strategies S,... --forms F,...
"""

import argparse
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from peer_tasks import stage_numbers  # noqa: E402
from reporting import record_lines  # noqa: E402

NUMBERS = ("nproc", "vectors", "cost_us", "reps", "call_s", "call_min_s", "throughput_per_s",
           "ideal_s", "makespan_over_ideal", "form_ideal_s", "form_run_s", "overhead_ns_per_vector",
           "rss_max_kb", "rss_min_kb")


def faults(lines, args):
    seen = set()
    for n, line in enumerate(lines, 1):
        try:
            r = json.loads(line)
        except ValueError as e:
            yield f"line {n}: not JSON ({e})"
            continue
        if r.get("tool") != "x2f-python":
            yield f"line {n}: tool is {r.get('tool')!r}"
        for key in NUMBERS:
            v = r.get(key)
            if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
                yield f"line {n}: {key} is {v!r}, not a finite number"
        if r.get("nproc") != args.nproc:
            yield f"line {n}: nproc {r.get('nproc')}, expected {args.nproc}"
        if not r.get("call_s", 0) > 0 or not r.get("reps", 0) >= 1:
            yield f"line {n}: no measured call"
        seen.add((r.get("workload"), r.get("vectors"), r.get("cost_us"), r.get("strategy"),
                  r.get("form")))
    workloads = set(args.workloads.split(","))
    wanted = {(w, s, f) for w in workloads for s in stage_numbers(args.strategies)
              for f in args.forms.split(",")}
    got = {(w, s, f) for w, _, _, s, f in seen}
    for missing in sorted(wanted - got):
        yield f"no record for workload, strategy, form {missing}"
    if len(seen) != len(lines):
        yield f"{len(lines)} records for {len(seen)} configurations"
    if len(lines) != args.records:
        yield f"{len(lines)} records, expected {args.records}"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("file")
    p.add_argument("--nproc", type=int, required=True)
    p.add_argument("--workloads", required=True)
    p.add_argument("--strategies", required=True)
    p.add_argument("--forms", required=True)
    p.add_argument("--records", type=int, required=True)
    args = p.parse_args()
    lines = record_lines(args.file)
    found = list(faults(lines, args))
    for fault in found:
        print(f"check_py_records: {fault}")
    if not found:
        print(f"check_py_records: {len(lines)} records parse")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
