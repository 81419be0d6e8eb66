"""The table of bench/cluster_overhead.sh: one host against many, from one run's records.

    cluster_table.py RECORDS NOTES          prints the section (markdown)
    cluster_table.py --section RESULTS_MD   puts the section read from standard input into
                                            RESULTS_MD, in place of an earlier one
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from reporting import group, load, table  # noqa: E402

BEGIN = "<!-- cluster overhead: written by bench/cluster_overhead.sh -->"
END = "<!-- end of cluster overhead -->"
PLACES = ("one", "hosts", "delayed")


def by_place(path):
    """Per configuration its record at each place (the last one, if a place ran twice)."""
    runs = group(load(path), lambda r: (r["mpi"], r["workload"], r["vectors"], r["cost_us"],
                                        r["strategy"]))
    return {k: {r["place"]: r for r in v} for k, v in runs.items()}


def ms(seconds):
    return f"{seconds * 1e3:.3g}"


def ratio(a, b):
    return f"{a / b:.2f}" if b > 0 else "–"


def cells(key, places):
    mpi, workload, vectors, cost, strategy = key
    if any(p not in places for p in PLACES):
        return None
    call = {p: places[p]["call_s"] for p in PLACES}
    # What the stage costs beyond the ideal share of the evaluations.
    over = {p: places[p]["call_s"] - places[p]["ideal_s"] for p in PLACES}
    task = "trivial" if cost == 0 else f"{cost / 1000:g} ms tasks"
    return (mpi, task, vectors, strategy, ms(call["one"]), ms(over["one"]), ms(call["hosts"]),
            ms(over["hosts"]), ratio(over["hosts"], over["one"]), ms(call["delayed"]),
            ms(over["delayed"]), ratio(over["delayed"], over["one"]))


def section(records, notes):
    rows = by_place(records)
    out = [
        BEGIN,
        "## One host against several: the stage across hosts",
        "",
        "`bash bench/cluster_overhead.sh`: x2f_mpi_bench (single-stage plans, strategy 1 random "
        "spread, strategy 2 local levelling) started by each MPI's launcher over the hosts of a "
        f"cluster in a box (network namespaces joined by a bridge, TCP between hosts). {notes}.",
        "",
        "Call = median over the repetitions of the slowest process's time for one call; "
        "overhead = call − ideal (the measured serial work of all vectors / processes); × = "
        "overhead against one host's.",
        "",
        *table(("MPI", "workload", "vectors", "strategy", "one host: call ms", "overhead ms",
                "hosts: call ms", "overhead ms", "×", "delayed links: call ms", "overhead ms",
                "×"), [t for t in (cells(k, rows[k]) for k in sorted(rows)) if t]),
        END,
    ]
    return "\n".join(out)


def replace_section(path, text):
    with open(path) as f:
        old = f.read()
    if BEGIN in old and END in old:
        head, rest = old.split(BEGIN, 1)
        new = head + text + rest.split(END, 1)[1]
    else:
        new = old.rstrip("\n") + "\n\n" + text + "\n"
    with open(path, "w") as f:
        f.write(new)


def main(argv):
    if len(argv) == 3 and argv[1] == "--section":
        replace_section(argv[2], sys.stdin.read().rstrip("\n"))
    elif len(argv) == 3:
        print(section(argv[1], argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
