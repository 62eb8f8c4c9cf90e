#!/usr/bin/env python3
"""The targets of several full runs of bench/run.sh side by side.

    bench/ranges.py RUN1/results.txt RUN2/results.txt RUN3/results.txt [--md OUT]

For every target of bench/report.py, each run's figure (the median of that
run's own per-round ratios) and their range, the limit, whether every run met
it, and whether the target sits within 10 % of its limit in any run: such a
ratio is quoted by its range across runs, never by one run's figure, since one
run alone cannot tell whether it is met. Prints the table, and writes it to
--md when given. Exits 1 when a run's readers disagree (report.py's checks).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402

NEAR = 0.10  # a target within this fraction of its limit is quoted as a range


def figures(path):
    """{(what, input): (ratio or None, limit)} of one run, and its failures."""
    runs = report.parse(path)
    summary = report.summarise(runs)
    failures, _, incomparable = report.check(summary, runs)
    out = {}
    for what, input_, ours, peer, r, limit, _, _ in report.ratio_rows(summary, runs,
                                                                       incomparable):
        key = f"{what} (`{ours}` / `{peer}`)" if peer else what
        out[(key, input_)] = (r, limit)
    for what, ours, peer, r, limit, _, _ in report.small_ratio_rows(runs):
        out[(f"{what} (`{ours}` / `{peer}`)", report.SMALL_SET)] = (r, limit)
    return out, failures


def table(paths):
    per_run = []
    failed = []
    for path in paths:
        f, failures = figures(path)
        per_run.append(f)
        failed += [f"{path}: {x}" for x in failures]
    keys = list(dict.fromkeys(k for f in per_run for k in f))
    lines = [f"Targets over {len(paths)} full runs (each run's figure is the median of its own "
             f"rounds' ratios; lower is better). \"Near\": within {NEAR:.0%} of the limit in "
             f"some run, so quoted by its range.\n",
             "| Target | Input | " + " | ".join(f"Run {i + 1}" for i in range(len(paths))) +
             " | Range | Limit | Met in every run | Near |",
             "|---|---|" + "---:|" * len(paths) + "---:|---:|:---:|:---:|"]
    for key in keys:
        what, input_ = key
        values = [f.get(key, (None, None))[0] for f in per_run]
        limit = next(f[key][1] for f in per_run if key in f)
        measured = [v for v in values if v is not None]
        cells = ["–" if v is None else f"{v:.3f}" for v in values]
        if measured:
            low, high = min(measured), max(measured)
            span = f"{low:.3f}–{high:.3f}" if high > low else f"{low:.3f}"
        else:
            span = "–"
        met = len(measured) == len(values) and all(v <= limit for v in measured)
        near = any(abs(v - limit) <= NEAR * limit for v in measured)
        lines.append(f"| {what} | {input_} | " + " | ".join(cells) +
                     f" | {span} | {limit:g} | {'yes' if met else 'NO'} | "
                     f"{'near' if near else ''} |")
    return "\n".join(lines) + "\n", failed


def main():
    p = argparse.ArgumentParser()
    p.add_argument("results", nargs="+", help="results.txt of each run, oldest first")
    p.add_argument("--md", help="also write the table here")
    args = p.parse_args()
    text, failed = table(args.results)
    if args.md:
        with open(args.md, "w") as f:
            f.write("# Targets over the last full runs\n\n" + text)
    print(text)
    for f in failed:
        print(f"ranges.py: {f}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
