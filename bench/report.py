#!/usr/bin/env python3
"""Turns the result lines of bench/run.sh into a markdown table and an SVG chart.

Checks first that every reader found the same rows, fields and field bytes
(and the same checksum of those bytes) wherever they must agree, so that a fast
wrong answer never counts as a win. Exits 1 when a check fails, after writing
the report with the failures at its top.
"""
import argparse
import statistics
import sys
from collections import defaultdict

INPUTS = ["mixed", "text", "num"]
COMMANDS = [
    ("csv-file", "libCSV, file (CsvParser_new)"),
    ("csv-string", "libCSV, string (CsvParser_new_from_string, its copy of the text included)"),
    ("csv-convert", "libCSV, parseCSVFileToFile"),
    ("libcsv-file", "libcsv, file (fread 64 KiB + csv_parse)"),
    ("libcsv-string", "libcsv, string (one csv_parse)"),
    ("reference-file", "literal reader, file (fgetc)"),
    ("reference-string", "literal reader, string (copy included)"),
    ("reference-convert", "literal conversion (literal reader + replace)"),
    ("floor-file", "floor, file (memchr split + mandated mallocs)"),
    ("floor-string", "floor, string (text copy + memchr split + mallocs)"),
]
LABELS = dict(COMMANDS)
COLOURS = {
    "csv": "#1f77b4",
    "libcsv": "#ff7f0e",
    "reference": "#7f7f7f",
    "floor": "#2ca02c",
}

# Readers whose rows must be identical on every input.
SAME_ROWS = ["csv-file", "csv-string", "reference-file", "reference-string", "libcsv-file",
             "libcsv-string"]

# (what, project command, peer command, inputs, limit on project/peer time)
TARGETS = [
    ("File mode vs libcsv", "csv-file", "libcsv-file", INPUTS, 0.7),
    ("File mode vs floor", "csv-file", "floor-file", ["mixed", "num"], 1.2),
    ("File mode vs literal reader (3x faster)", "csv-file", "reference-file", INPUTS, 1 / 3),
    ("String mode vs floor", "csv-string", "floor-string", ["mixed", "num"], 1.1),
    ("String mode vs libcsv", "csv-string", "libcsv-string", ["text"], 0.5),
    ("parseCSVFileToFile vs literal conversion", "csv-convert", "reference-convert", INPUTS, 0.5),
]

MIB = 1024 * 1024


def parse(path):
    runs = defaultdict(list)
    for line in open(path):
        fields = dict(item.split("=", 1) for item in line.split())
        runs[(fields["command"], fields["set"])].append(fields)
    return runs


def summarise(runs):
    summary = {}
    for key, rows in runs.items():
        times = [float(r["ms"]) for r in rows]
        first = rows[0]
        summary[key] = {
            "median": statistics.median(times),
            "min": min(times),
            "max": max(times),
            "bytes": int(first["bytes"]),
            "rss": max(int(r["rss_kib"]) for r in rows) * 1024,
            "rows": int(first["rows"]),
            "fields": int(first["fields"]),
            "fieldbytes": int(first["fieldbytes"]),
            "sum": first["sum"],
            "copy": statistics.median(float(r["copy_ms"]) for r in rows) if "copy_ms" in first
            else None,
            "stable": len({(r["rows"], r["fields"], r["fieldbytes"], r["sum"]) for r in rows}) == 1,
        }
    return summary


def identity(s):
    return (s["rows"], s["fields"], s["fieldbytes"], s["sum"])


def check(summary):
    failures = []
    notes = []
    for (command, input_), s in sorted(summary.items()):
        if not s["stable"]:
            failures.append(f"{command} on {input_}: results differ between rounds")
    for input_ in INPUTS:
        present = [c for c in SAME_ROWS if (c, input_) in summary]
        if not present:
            continue
        base = summary[(present[0], input_)]
        for c in present[1:]:
            if identity(summary[(c, input_)]) != identity(base):
                failures.append(f"{c} on {input_}: rows/fields/bytes/sum "
                                f"{identity(summary[(c, input_)])} != {present[0]} {identity(base)}")
        conv = [c for c in ("csv-convert", "reference-convert") if (c, input_) in summary]
        if len(conv) == 2 and identity(summary[(conv[0], input_)]) != identity(summary[(conv[1], input_)]):
            failures.append(f"csv-convert on {input_}: output differs from the literal conversion")
        for c in conv:
            if summary[(c, input_)]["rows"] != base["rows"]:
                failures.append(f"{c} on {input_}: {summary[(c, input_)]['rows']} rows written, "
                                f"{base['rows']} read")
        floor = summary.get(("floor-file", input_))
        if floor is not None:
            same = identity(floor) == identity(base)
            if input_ == "num" and not same:
                failures.append(f"floor-file on num: {identity(floor)} != {identity(base)}")
            elif not same:
                notes.append(f"floor on {input_}: {floor['rows']} rows, {floor['fields']} fields "
                             f"(the readers: {base['rows']}, {base['fields']}); the floor has no "
                             f"quote logic, so its fields differ where quoted fields hold commas, "
                             f"quotes or line feeds")
    return failures, notes


def ratio_rows(summary):
    rows = []
    for what, ours, peer, inputs, limit in TARGETS:
        for input_ in inputs:
            a = summary.get((ours, input_))
            b = summary.get((peer, input_))
            if a is None or b is None:
                continue
            r = a["median"] / b["median"]
            rows.append((what, input_, ours, peer, r, limit, r <= limit))
    for input_ in INPUTS:
        s = summary.get(("csv-file", input_))
        if s is not None:
            rows.append(("File mode peak RSS (MiB)", input_, "csv-file", "8 MiB", s["rss"] / MIB,
                         8.0, s["rss"] <= 8 * MIB))
        s = summary.get(("csv-string", input_))
        if s is not None:
            x = s["rss"] / s["bytes"]
            rows.append(("String mode peak RSS / input", input_, "csv-string", "input size", x, 2.2,
                         x <= 2.2))
    return rows


def markdown(summary, meta, failures, notes):
    out = []
    if failures:
        out.append("**CHECKS FAILED**\n")
        out += [f"- {f}" for f in failures]
        out.append("")
    out.append(f"Inputs of {meta.mb:g} MB each (10^6 bytes), {meta.rounds} rounds, medians; "
               f"{meta.cores} cores ({meta.cpu}); {meta.compiler}; libcsv {meta.libcsv}. "
               f"All figures from one run ({meta.elapsed} s). Time is measured inside each driver "
               f"around the parse loop, including the host's look at every field (strlen and a "
               f"checksum) and the release of every row; string mode excludes loading the file "
               f"and includes the parser's copy of the text.\n")
    out.append("Targets (ratio of medians, project time / peer time; lower is better):\n")
    out.append("| Target | Input | Ratio | Limit | Met |")
    out.append("|---|---|---:|---:|:---:|")
    for what, input_, ours, peer, r, limit, met in ratio_rows(summary):
        if "RSS" in what:
            out.append(f"| {what} | {input_} | {r:.2f} | {limit:g} | {'yes' if met else 'NO'} |")
        else:
            out.append(f"| {what} (`{ours}` / `{peer}`) | {input_} | {r:.3f} | {limit:.3f} | "
                       f"{'yes' if met else 'NO'} |")
    out.append("")
    out.append("Throughput (MB/s of the median time; higher is better) and peak RSS:\n")
    out.append("| Command | " + " | ".join(f"{i} MB/s" for i in INPUTS) + " | Peak RSS MiB |")
    out.append("|---|" + "---:|" * (len(INPUTS) + 1))
    for command, label in COMMANDS:
        cells = []
        rss = 0
        for input_ in INPUTS:
            s = summary.get((command, input_))
            if s is None:
                cells.append("–")
                continue
            cells.append(f"{s['bytes'] / 1e3 / s['median']:.0f}")
            rss = max(rss, s["rss"])
        if rss:
            out.append(f"| `{command}` | " + " | ".join(cells) + f" | {rss / MIB:.1f} |")
    out.append("")
    bounds = []
    for input_ in ("mixed", "num"):
        f = summary.get(("floor-file", input_))
        r = summary.get(("reference-file", input_))
        if f and r:
            bounds.append(f"{f['median'] / r['median']:.2f} on {input_}")
    if bounds:
        out.append("The floor itself runs at " + " and ".join(bounds) + " of the literal reader's "
                   "time in file mode: a reader that costs what the floor costs can be no faster "
                   "than that against the literal reader on those inputs.\n")
    out.append("Every command (median ms, min to max, MB/s of the median, peak RSS):\n")
    out.append("| Command | Input | Median ms | Min–max ms | MB/s | Peak RSS MiB | Rows | Fields |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|")
    for input_ in INPUTS:
        for command, label in COMMANDS:
            s = summary.get((command, input_))
            if s is None:
                continue
            mbs = s["bytes"] / 1e6 / (s["median"] / 1e3)
            extra = f" (copy {s['copy']:.0f} ms)" if s["copy"] is not None else ""
            out.append(f"| `{command}`: {label}{extra} | {input_} | {s['median']:.1f} | "
                       f"{s['min']:.1f}–{s['max']:.1f} | {mbs:.0f} | {s['rss'] / MIB:.1f} | "
                       f"{s['rows']} | {s['fields']} |")
    out.append("")
    if notes:
        out += [f"- {n}" for n in notes]
        out.append("")
    return "\n".join(out)


def svg(summary, meta):
    bar, gap, group_gap, left, width = 16, 3, 28, 250, 560
    groups = []
    for input_ in INPUTS:
        items = [(c, summary[(c, input_)]) for c, _ in COMMANDS if (c, input_) in summary]
        if items:
            groups.append((input_, items))
    top = max(s["bytes"] / 1e3 / s["median"] for _, items in groups for _, s in items)
    scale = width / top
    height = 60 + sum(len(items) * (bar + gap) + group_gap for _, items in groups) + 30
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 90}" '
             f'height="{height}" font-family="sans-serif" font-size="12">',
             f'<rect width="100%" height="100%" fill="white"/>',
             f'<text x="10" y="22" font-size="15" font-weight="bold">Throughput, MB/s (median of '
             f'{meta.rounds} rounds, {meta.mb:g} MB inputs, {meta.cores} cores); higher is '
             f'better</text>']
    y = 45
    for input_, items in groups:
        parts.append(f'<text x="10" y="{y + 12}" font-weight="bold">{input_}</text>')
        y += 18
        for command, s in items:
            mbs = s["bytes"] / 1e3 / s["median"]
            colour = COLOURS[command.split("-")[0]]
            parts.append(f'<text x="{left - 6}" y="{y + bar - 4}" text-anchor="end">{command}'
                         f'</text>')
            parts.append(f'<rect x="{left}" y="{y}" width="{max(1.0, mbs * scale):.1f}" '
                         f'height="{bar}" fill="{colour}"/>')
            parts.append(f'<text x="{left + mbs * scale + 4:.1f}" y="{y + bar - 4}">{mbs:.0f}'
                         f'</text>')
            y += bar + gap
        y += group_gap - 18
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--results", required=True)
    p.add_argument("--md", required=True)
    p.add_argument("--svg", required=True)
    p.add_argument("--mb", type=float, default=0)
    p.add_argument("--rounds", type=int, default=0)
    p.add_argument("--cores", default="?")
    p.add_argument("--cpu", default="unknown")
    p.add_argument("--compiler", default="unknown")
    p.add_argument("--libcsv", default="unknown")
    p.add_argument("--elapsed", default="?")
    meta = p.parse_args()
    summary = summarise(parse(meta.results))
    failures, notes = check(summary)
    text = markdown(summary, meta, failures, notes)
    with open(meta.md, "w") as f:
        f.write("# Benchmark results\n\n" + text)
    with open(meta.svg, "w") as f:
        f.write(svg(summary, meta))
    print(text)
    if failures:
        print("run.sh: CHECKS FAILED", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
