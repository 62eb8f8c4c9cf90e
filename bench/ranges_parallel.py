#!/usr/bin/env python3
"""The targets of several full runs of bench/run.sh --parallel side by side.

    bench/ranges_parallel.py RUN1/results_parallel.md RUN2/... RUN3/... [--md OUT]

Reads the targets table of each run's report (bench/report_parallel.py) and
prints, for every target, each run's figure (the median of that run's own
per-round ratios), their range, the limit and whether every run met it (higher
is better here: every limit is a least value); writes the table to --md when
given. A target that a run did not judge ("reported") is shown, not counted;
the rows measured beside the targets (the queue reader's) are counted apart.
"""
import argparse
import re


def targets(path):
    """{(target, input, threads): (figure or None, limit, verdict)} of one run."""
    out = {}
    in_table = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("| Target | Input | Threads |"):
            in_table = True
            continue
        if in_table and not line.startswith("|"):
            in_table = False
            continue
        if not in_table or line.startswith("|---"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        target, input_, threads, figure, _, limit, verdict = cells[:7]
        value = None if figure in ("–", "") else float(figure)
        out[(target, input_, threads)] = (value, limit, verdict)
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("reports", nargs="+")
    p.add_argument("--md")
    a = p.parse_args()
    runs = [targets(r) for r in a.reports]
    keys = list(dict.fromkeys(k for r in runs for k in r))
    n = len(runs)
    lines = [f"Targets over {n} full runs of the parallel mode (each run's figure is the "
             "median of its own rounds' ratios; higher is better).\n",
             "| Target | Input | Threads | " + " | ".join(f"Run {i + 1}" for i in range(n)) +
             " | Range | Limit | Met in every run |",
             "|---|---|---:|" + "---:|" * n + "---:|---:|:---:|"]
    met_all = judged = beside_met = beside = 0
    for key in keys:
        got = [r.get(key) for r in runs]
        values = [g[0] if g else None for g in got]
        limit = next(g[1] for g in got if g)
        verdicts = [g[2] if g else "missing" for g in got]
        measured = [v for v in values if v is not None]
        span = "–"
        if measured:
            low, high = min(measured), max(measured)
            span = f"{low:g}–{high:g}" if high > low else f"{low:g}"
        if all(v == "reported" for v in verdicts if v != "missing"):
            met = "reported"
        else:
            ok = all(v == "yes" for v in verdicts)
            if "beside" in limit:
                beside += 1
                beside_met += ok
            else:
                judged += 1
                met_all += ok
            met = "yes" if ok else "NO"
        cells = ["–" if v is None else f"{v:g}" for v in values]
        lines.append(f"| {key[0]} | {key[1]} | {key[2]} | " + " | ".join(cells) +
                     f" | {span} | {limit} | {met} |")
    lines.append("")
    lines.append(f"{met_all} of {judged} judged targets met in every run" +
                 (f"; beside them, {beside_met} of {beside} measured with more parts than "
                  "threads." if beside else "."))
    text = "\n".join(lines) + "\n"
    print(text, end="")
    if a.md:
        with open(a.md, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
