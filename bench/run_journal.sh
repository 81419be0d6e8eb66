#!/usr/bin/env bash
# The journal's cost on 8 MPICH processes, one run of journal_bench: 1 ms tasks and trivial
# tasks with and without a journal (alternating), the store's bounds, and the resume of 10^6
# journaled vectors over 8 journals. The records (one JSON object a line) go to OUT, each with
# the load average before and after. The journals go in a folder of the build's.
#   bash bench/run_journal.sh BUILD [OUT]
set -euo pipefail
build=$1
out=${2:-$(dirname "${BASH_SOURCE[0]}")/results/journal_results.jsonl}
work=$build/bench/journal_work
load() { cut -d' ' -f1 /proc/loadavg; }
before=$(load)
records=$(mpiexec.mpich -n 8 "$build/bench/x2f_journal_bench" --folder "$work" --reps 5)
after=$(load)
meta="\"date\": \"$(date -u +%FT%TZ)\", \"mpi\": \"MPICH\", \"cores\": $(nproc), \"load_before\": $before, \"load_after\": $after"
while read -r r; do echo "{$meta, ${r#\{}"; done <<<"$records" | tee "$out"
rm -rf "$work"
