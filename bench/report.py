#!/usr/bin/env python3
"""Turns the result lines of bench/run.sh into a markdown table and an SVG chart.

Checks first that every reader found the same rows, fields and field bytes
(and the same checksum of those bytes) wherever they must agree, so that a fast
wrong answer never counts as a win. Exits 1 when a check fails, after writing
the report with the failures at its top. zsv is a peer of another design: where
it disagrees with the readers on an input it is marked not comparable there
(its ratios are left out and the report says why) instead of failing the run.

Every figure compares the fastest round of each command (CPU time, user +
system, of the reading), all from one run; the small parses are judged by the
median of each round's own ratio of CPU time per parse, since their variants run
back to back in every round.
"""
import argparse
import statistics
import sys
from collections import defaultdict

INPUTS = ["mixed", "text", "num", "quoted", "tiny"]
COMMANDS = [
    ("csv-file", "libCSV, file (CsvParser_new + CsvParser_getRow)"),
    ("csv-string", "libCSV, string (CsvParser_new_from_string, its copy of the text included)"),
    ("csv-convert", "libCSV, parseCSVFileToFile"),
    ("view-file", "libCSV row view, file (CsvParser_getRowView, lengths from CsvParser_getRowViewLengths)"),
    ("view-string", "libCSV row view, string (lengths as in file mode; copy of the text included)"),
    ("libcsv-file", "libcsv, file (fread 64 KiB + csv_parse, a malloc per field)"),
    ("libcsv-string", "libcsv, string (one csv_parse, a malloc per field)"),
    ("libcsv-view-file", "libcsv zero-copy, file (fields looked at in its callback)"),
    ("libcsv-view-string", "libcsv zero-copy, string (one csv_parse)"),
    ("zsv-file", "zsv, file (push parsing, a malloc per cell)"),
    ("zsv-view-file", "zsv zero-copy, file (push parsing, cells looked at in place)"),
    ("reference-file", "literal reader, file (fgetc)"),
    ("reference-string", "literal reader, string (copy included)"),
    ("reference-convert", "literal conversion (literal reader + replace)"),
    ("floor-file", "floor, file (memchr split + mandated mallocs)"),
    ("floor-string", "floor, string (text copy + memchr split + mallocs)"),
]
LABELS = dict(COMMANDS)

# Readers whose rows must be identical on every input.
SAME_ROWS = ["csv-file", "csv-string", "view-file", "view-string", "reference-file",
             "reference-string", "libcsv-file", "libcsv-string", "libcsv-view-file",
             "libcsv-view-string"]
# Peers whose rows should be identical; where they are not, they are not comparable.
PEERS = ["zsv-file", "zsv-view-file"]

ALL = INPUTS
VIEW_INPUTS = ["mixed", "num", "quoted", "tiny"]
# (what, project command, peer command, inputs, limit on project/peer time)
TARGETS = [
    ("File mode vs libcsv", "csv-file", "libcsv-file", ALL, 0.8),
    ("File mode vs zsv with copies", "csv-file", "zsv-file", ALL, 1.0),
    ("File mode vs floor", "csv-file", "floor-file", ["mixed", "num"], 1.05),
    ("String mode vs floor's string mode", "csv-string", "floor-string", ["mixed", "num"], 1.05),
    ("parseCSVFileToFile vs literal conversion", "csv-convert", "reference-convert", ALL, 0.5),
    ("View vs row API, file (2x throughput)", "view-file", "csv-file", VIEW_INPUTS, 0.5),
    ("View vs row API, string (2x throughput)", "view-string", "csv-string", VIEW_INPUTS, 0.5),
    ("View vs libcsv zero-copy", "view-file", "libcsv-view-file", ALL, 0.5),
    ("View vs zsv zero-copy", "view-file", "zsv-view-file", ALL, 1.0),
]
RSS_LIMIT_MIB = 8.0

# Small parses (bench_small): a parser per two-row text, created, read to the
# end and destroyed, many times over; the set they run on is "small".
SMALL_SET = "small"
SMALL = [
    ("small-row", "row API (CsvParser_getRow + CsvParser_destroy_row)"),
    ("small-view", "row view (CsvParser_getRowView)"),
    ("small-position", "row API + one CsvParser_getRowPosition per parse"),
]
# (what, project command, the command it is compared with, limit on the median
# of the rounds' ratios of CPU time per parse)
SMALL_TARGETS = [
    ("Small parses: view vs row API", "small-view", "small-row", 2.0),
    ("Small parses: position vs row API", "small-position", "small-row", 2.0),
]

MIB = 1024 * 1024


def parse(path):
    runs = defaultdict(list)
    for line in open(path):
        if not line.strip():
            continue
        fields = dict(item.split("=", 1) for item in line.split())
        runs[(fields["command"], fields["set"])].append(fields)
    return runs


def summarise(runs):
    summary = {}
    for key, rows in runs.items():
        times = [float(r["ms"]) for r in rows]
        walls = [float(r["wall_ms"]) for r in rows if "wall_ms" in r]
        first = rows[0]
        summary[key] = {
            "min": min(times),
            "median": statistics.median(times),
            "max": max(times),
            "wall": min(walls) if walls else None,
            "bytes": int(first["bytes"]),
            "rss": max(int(r["rss_kib"]) for r in rows) * 1024,
            "rows": int(first["rows"]),
            "fields": int(first["fields"]),
            "fieldbytes": int(first["fieldbytes"]),
            "sum": first["sum"],
            "copy": min(float(r["copy_ms"]) for r in rows) if "copy_ms" in first else None,
            "warnings": max(int(r.get("warnings", 0)) for r in rows),
            "stable": len({(r["rows"], r["fields"], r["fieldbytes"], r["sum"]) for r in rows}) == 1,
            "min_ms": float(first["min_ms"]) if "min_ms" in first else None,
        }
    return summary


def identity(s):
    return (s["rows"], s["fields"], s["fieldbytes"], s["sum"])


def check(summary):
    """Failures, notes, and the (peer, input) pairs that are not comparable."""
    failures = []
    notes = []
    incomparable = {}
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
        for c in PEERS:
            s = summary.get((c, input_))
            if s is None:
                continue
            if identity(s) != identity(base):
                why = (f"{s['rows']} rows, {s['fields']} fields, {s['fieldbytes']} field bytes, "
                       f"sum {s['sum']} (the readers: {base['rows']}, {base['fields']}, "
                       f"{base['fieldbytes']}, {base['sum']})")
                if s["warnings"]:
                    why += f"; zsv warned {s['warnings']} times"
                incomparable[(c, input_)] = why
                notes.append(f"{c} on {input_}: not comparable: {why}")
            elif s["warnings"]:
                notes.append(f"{c} on {input_}: same rows as the readers, but zsv warned "
                             f"{s['warnings']} times")
        conv = [c for c in ("csv-convert", "reference-convert") if (c, input_) in summary]
        if len(conv) == 2 and identity(summary[(conv[0], input_)]) != identity(summary[(conv[1], input_)]):
            failures.append(f"csv-convert on {input_}: output differs from the literal conversion")
        for c in conv:
            if summary[(c, input_)]["rows"] != base["rows"]:
                failures.append(f"{c} on {input_}: {summary[(c, input_)]['rows']} rows written, "
                                f"{base['rows']} read")
        for c in ("floor-file", "floor-string"):
            floor = summary.get((c, input_))
            if floor is None:
                continue
            same = identity(floor) == identity(base)
            if input_ == "num" and not same:
                failures.append(f"{c} on num: {identity(floor)} != {identity(base)}")
            elif not same and c == "floor-file":
                notes.append(f"floor on {input_}: {floor['rows']} rows, {floor['fields']} fields "
                             f"(the readers: {base['rows']}, {base['fields']}); the floor has no "
                             f"quote logic, so its fields differ where fields are quoted; it "
                             f"stands for the cost of the allocations only")
    small = [c for c, _ in SMALL if (c, SMALL_SET) in summary]
    for c in small[1:]:
        if identity(summary[(c, SMALL_SET)]) != identity(summary[(small[0], SMALL_SET)]):
            failures.append(f"{c}: rows/fields/bytes/sum {identity(summary[(c, SMALL_SET)])} != "
                            f"{small[0]} {identity(summary[(small[0], SMALL_SET)])}")
    return failures, notes, incomparable


def per_parse_us(run):
    return float(run["ms"]) * 1e3 / int(run["parses"])


def small_rounds(runs, command):
    """CPU microseconds per parse of `command`, by round."""
    return {int(r["round"]): per_parse_us(r) for r in runs.get((command, SMALL_SET), [])}


def small_ratio_rows(runs):
    """(what, ours, peer, median ratio or None, limit, verdict, rounds judged)."""
    rows = []
    for what, ours, peer, limit in SMALL_TARGETS:
        a = small_rounds(runs, ours)
        b = small_rounds(runs, peer)
        both = sorted(set(a) & set(b))
        if not both:
            missing = ours if not a else peer
            rows.append((what, ours, peer, None, limit, f"{missing} not run", 0))
            continue
        r = statistics.median(a[i] / b[i] for i in both)
        rows.append((what, ours, peer, r, limit, "yes" if r <= limit else "NO", len(both)))
    return rows


def ratio_rows(summary, incomparable):
    """(what, input, ours, peer, ratio or None, limit, verdict)."""
    rows = []
    for what, ours, peer, inputs, limit in TARGETS:
        for input_ in inputs:
            a = summary.get((ours, input_))
            b = summary.get((peer, input_))
            if a is None or b is None:
                missing = ours if a is None else peer
                rows.append((what, input_, ours, peer, None, limit, f"{missing} not run"))
            elif (peer, input_) in incomparable:
                rows.append((what, input_, ours, peer, None, limit, "not comparable"))
            else:
                r = a["min"] / b["min"]
                rows.append((what, input_, ours, peer, r, limit, "yes" if r <= limit else "NO"))
    for command in ("csv-file", "view-file"):
        for input_ in INPUTS:
            s = summary.get((command, input_))
            if s is not None:
                x = s["rss"] / MIB
                rows.append((f"File mode peak RSS, MiB (`{command}`)", input_, command, None, x,
                             RSS_LIMIT_MIB, "yes" if x <= RSS_LIMIT_MIB else "NO"))
    return rows


def mbs(s):
    return s["bytes"] / 1e3 / s["min"]


def markdown(summary, runs, meta, failures, notes, incomparable):
    out = []
    if failures:
        out.append("**CHECKS FAILED**\n")
        out += [f"- {f}" for f in failures]
        out.append("")
    out.append("How to read: each driver times its own reading by CPU time (user + system, "
               "getrusage), every command pinned to one core, and every ratio compares the "
               "fastest round of each command (the small parses' ratios: the median of each "
               "round's own ratio), all from the one run described here. Figures "
               "from other runs (`--quick`, the CI smoke run, other sizes or machines) vary and "
               "cannot be compared with this table. `bench/run.sh` rewrites the committed "
               "results (bench/results.md, results.txt, results.svg) unless given `--out` or "
               "`--quick`.\n")
    out.append(f"Inputs of {meta.mb:g} MB each (10^6 bytes), {meta.rounds} rounds, fastest round; "
               f"core {meta.core} of {meta.cores} ({meta.cpu}); {meta.compiler}; libcsv "
               f"{meta.libcsv}; {meta.zsv}. Row view: {meta.view}. All figures from one run "
               f"({meta.elapsed} s). The time covers the parse loop, including the host's look "
               f"at every field (strlen where a field comes without its length, and a checksum "
               f"of every byte) and the release of every row; string mode excludes loading the "
               f"file and includes the parser's copy of the text.\n")
    out.append("zsv runs its default engine (what `zsv_new` gives) with `keep_empty_header_rows = 1` "
               "and `max_columns = 65536`. Where its documented behaviour differs from the "
               "library's it cannot show here: it cuts rows longer than 64 KiB (its default row "
               "limit; the longest row of these inputs, in \"text\", holds about 12 KB) and strips "
               "a leading UTF-8 byte-order mark (the inputs have none). Its \"fast\" engine "
               "(`scan_engine = 3`) is not measured: it hands quoted cells over with their quotes "
               "on, so it agrees with no reader on any input with quoted fields. Wherever zsv "
               "finds other rows or fields than the readers, its ratios read \"not "
               "comparable\".\n")
    out.append("Targets (ratio of fastest rounds, project time / peer time; lower is better):\n")
    out.append("| Target | Input | Ratio | Limit | Met |")
    out.append("|---|---|---:|---:|:---:|")
    for what, input_, ours, peer, r, limit, verdict in ratio_rows(summary, incomparable):
        shown = "–" if r is None else (f"{r:.2f}" if peer is None else f"{r:.3f}")
        if peer is None:
            out.append(f"| {what} | {input_} | {shown} | {limit:g} | {verdict} |")
        else:
            out.append(f"| {what} (`{ours}` / `{peer}`) | {input_} | {shown} | {limit:.2f} | "
                       f"{verdict} |")
    small_targets = small_ratio_rows(runs)
    for what, ours, peer, r, limit, verdict, judged in small_targets:
        shown = "–" if r is None else f"{r:.3f}"
        how = {0: "", 1: ", its one round's ratio"}.get(
            judged, f", median of {judged} rounds' ratios")
        out.append(f"| {what}{how} (`{ours}` / `{peer}`) | {SMALL_SET} | {shown} | {limit:.2f} | "
                   f"{verdict} |")
    out.append("")
    out += small_markdown(summary, runs, meta)
    out.append("Throughput (MB/s of the fastest round; higher is better) and peak RSS:\n")
    out.append("| Command | " + " | ".join(f"{i}" for i in INPUTS) + " | Peak RSS MiB |")
    out.append("|---|" + "---:|" * (len(INPUTS) + 1))
    for command, label in COMMANDS:
        cells = []
        rss = 0
        for input_ in INPUTS:
            s = summary.get((command, input_))
            if s is None:
                cells.append("–")
                continue
            mark = "*" if (command, input_) in incomparable else ""
            cells.append(f"{mbs(s):.0f}{mark}")
            rss = max(rss, s["rss"])
        if rss:
            out.append(f"| `{command}` | " + " | ".join(cells) + f" | {rss / MIB:.1f} |")
    if incomparable:
        out.append("")
        out.append("\\* not comparable: different rows or fields from the readers (see below).")
    out.append("")
    out.append("Every command (CPU ms: fastest, median, slowest round; wall ms of the fastest; "
               "MB/s of the fastest; peak RSS):\n")
    out.append("| Command | Input | Min ms | Median ms | Max ms | Wall ms | MB/s | Peak RSS MiB | "
               "Rows | Fields |")
    out.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for input_ in INPUTS:
        for command, label in COMMANDS:
            s = summary.get((command, input_))
            if s is None:
                continue
            extra = f" (copy {s['copy']:.0f} ms)" if s["copy"] is not None else ""
            wall = f"{s['wall']:.1f}" if s["wall"] is not None else "–"
            out.append(f"| `{command}`: {label}{extra} | {input_} | {s['min']:.1f} | "
                       f"{s['median']:.1f} | {s['max']:.1f} | {wall} | {mbs(s):.0f} | "
                       f"{s['rss'] / MIB:.1f} | {s['rows']} | {s['fields']} |")
    out.append("")
    if notes:
        out += [f"- {n}" for n in notes]
        out.append("")
    return "\n".join(out)


def small_markdown(summary, runs, meta):
    """The small parses' section: CPU time per parse of each variant."""
    present = [(c, label) for c, label in SMALL if (c, SMALL_SET) in summary]
    if not present:
        return [f"Small parses: {meta.small}.", ""]
    text = summary[(present[0][0], SMALL_SET)]
    out = [f"Small parses (`bench_small`): each parse creates a parser over a "
           f"{text['bytes']}-byte text of {text['rows']} rows in memory "
           f"(CsvParser_new_from_string), reads every row, looks at every field and destroys "
           f"the parser; each command repeats that until {text['min_ms']:g} ms of CPU time have "
           f"passed, after one untimed parse. The three run back to back in every round; the "
           f"targets above take each round's own ratio of CPU time per parse, then the median "
           f"across rounds. CPU microseconds per parse (fastest, median, slowest round):\n",
           "| Command | µs per parse, min | Median | Max | Parses per round, median | "
           "Peak RSS MiB |",
           "|---|---:|---:|---:|---:|---:|"]
    for command, label in present:
        times = list(small_rounds(runs, command).values())
        parses = statistics.median(int(r["parses"]) for r in runs[(command, SMALL_SET)])
        out.append(f"| `{command}`: {label} | {min(times):.3f} | {statistics.median(times):.3f} | "
                   f"{max(times):.3f} | {parses:.0f} | "
                   f"{summary[(command, SMALL_SET)]['rss'] / MIB:.1f} |")
    out.append("")
    return out


# The first prefix that matches gives a command its colour in the chart.
COLOURS = [
    ("view", "#17becf"),
    ("csv", "#1f77b4"),
    ("libcsv-view", "#ffbb78"),
    ("libcsv", "#ff7f0e"),
    ("zsv-view", "#c5b0d5"),
    ("zsv", "#9467bd"),
    ("floor", "#2ca02c"),
]


def colour(command):
    return next((c for prefix, c in COLOURS if command.startswith(prefix)), "#7f7f7f")


def svg(summary, meta, incomparable):
    bar, gap, group_gap, left, width = 14, 3, 28, 250, 560
    groups = []
    for input_ in INPUTS:
        items = [(c, summary[(c, input_)]) for c, _ in COMMANDS if (c, input_) in summary]
        if items:
            groups.append((input_, items))
    top = max((mbs(s) for _, items in groups for _, s in items), default=1)
    scale = width / top
    height = 60 + sum(len(items) * (bar + gap) + group_gap for _, items in groups) + 30
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 130}" '
             f'height="{height}" font-family="sans-serif" font-size="12">',
             f'<rect width="100%" height="100%" fill="white"/>',
             f'<text x="10" y="22" font-size="15" font-weight="bold">Throughput, MB/s of CPU time '
             f'(fastest of {meta.rounds} rounds, {meta.mb:g} MB inputs, one pinned core); higher '
             f'is better</text>']
    y = 45
    for input_, items in groups:
        parts.append(f'<text x="10" y="{y + 12}" font-weight="bold">{input_}</text>')
        y += 18
        for command, s in items:
            rate = mbs(s)
            mark = " (not comparable)" if (command, input_) in incomparable else ""
            parts.append(f'<text x="{left - 6}" y="{y + bar - 3}" text-anchor="end">{command}'
                         f'</text>')
            parts.append(f'<rect x="{left}" y="{y}" width="{max(1.0, rate * scale):.1f}" '
                         f'height="{bar}" fill="{colour(command)}"/>')
            parts.append(f'<text x="{left + rate * scale + 4:.1f}" y="{y + bar - 3}">{rate:.0f}'
                         f'{mark}</text>')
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
    p.add_argument("--core", default="?")
    p.add_argument("--cpu", default="unknown")
    p.add_argument("--compiler", default="unknown")
    p.add_argument("--libcsv", default="unknown")
    p.add_argument("--zsv", default="zsv unknown")
    p.add_argument("--view", default="unknown")
    p.add_argument("--small", default="unknown")
    p.add_argument("--elapsed", default="?")
    meta = p.parse_args()
    runs = parse(meta.results)
    summary = summarise(runs)
    failures, notes, incomparable = check(summary)
    text = markdown(summary, runs, meta, failures, notes, incomparable)
    with open(meta.md, "w") as f:
        f.write("# Benchmark results\n\n" + text)
    with open(meta.svg, "w") as f:
        f.write(svg(summary, meta, incomparable))
    print(text)
    if failures:
        print("run.sh: CHECKS FAILED", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
