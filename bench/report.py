#!/usr/bin/env python3
"""Turns the result lines of bench/run.sh into a markdown table and an SVG chart.

Checks first that every reader found the same rows, fields and field bytes
(and the same checksum of those bytes) wherever they must agree, so that a fast
wrong answer never counts as a win. Exits 1 when a check fails, after writing
the report with the failures at its top. zsv is a peer of another design: where
it disagrees with the readers on an input it is marked not comparable there
(its ratios are left out and the report says why) instead of failing the run.

A round runs every command once, each reader with each host, back to back;
every ratio (the targets) is the median across rounds of each round's own
ratio of CPU time (user + system, of the reading), all from one run, so that a
slow spell of the machine in one round weighs on both sides of that round's
ratio and on no other. A target whose peer did not run (zsv's sources absent,
the separator pass on another processor) is "unmeasured", and one whose peer
found other rows "not comparable": neither counts as met.
"""
import argparse
import statistics
import sys
from collections import defaultdict

INPUTS = ["mixed", "text", "num", "quoted", "tiny", "short"]
# (command, label, hosts it runs with); a command with the light host is named
# COMMAND-light, one with no host COMMAND-nohost.
BASE_COMMANDS = [
    ("csv-file", "libCSV, file (CsvParser_new + CsvParser_getRow)", "full light"),
    ("csv-string", "libCSV, string (CsvParser_new_from_string, its copy of the text included)",
     "full light"),
    ("csv-convert", "libCSV, parseCSVFileToFile", "full"),
    ("view-file", "libCSV row view, file (CsvParser_getRowView, lengths from "
     "CsvParser_getRowViewLengths)", "full light"),
    ("view-string", "libCSV row view, string (lengths as in file mode; copy of the text included)",
     "full light"),
    ("libcsv-file", "libcsv, file (fread 64 KiB + csv_parse, a malloc per field)", "full light"),
    ("libcsv-string", "libcsv, string (one csv_parse, a malloc per field)", "full light"),
    ("libcsv-view-file", "libcsv zero-copy, file (fields looked at in its callback)",
     "full light"),
    ("libcsv-view-string", "libcsv zero-copy, string (one csv_parse)", "full light"),
    ("zsv-file", "zsv, file (push parsing, a malloc per cell)", "full light"),
    ("zsv-view-file", "zsv zero-copy, file (push parsing, cells looked at in place)",
     "full light"),
    ("reference-file", "literal reader, file (fgetc)", "full light"),
    ("reference-string", "literal reader, string (copy included)", "full light"),
    ("reference-convert", "literal conversion (literal reader + replace)", "full"),
    ("floor-file", "floor, file (memchr split + mandated mallocs)", "full light"),
    ("floor-string", "floor, string (text copy + memchr split + mallocs)", "full light"),
    ("copy-string", "a plain malloc + memcpy of the text, and its free (bench_costs)", "full"),
    ("write-output", "fwrite of parseCSVFileToFile's output in 256 KiB blocks (bench_costs)",
     "full"),
    ("row-mallocs", "the row API's allocations, copies, host and releases alone, for the rows "
     "the library finds (bench_costs)", "full"),
    ("separators-file", "separator pass, file (read() 64 KiB chunks; not a CSV reader)",
     "none full light"),
    ("separators-string", "separator pass, string (the text in place; not a CSV reader)",
     "none full light"),
]
HOST_SUFFIX = {"full": "", "light": "-light", "none": "-nohost"}
HOST_LABEL = {"full": "", "light": "; light host", "none": "; no host"}


def named(base, host):
    return base + HOST_SUFFIX[host]


COMMANDS = [(named(base, host), label + HOST_LABEL[host])
            for base, label, hosts in BASE_COMMANDS for host in hosts.split()]
LABELS = dict(COMMANDS)
# The host each command runs with, from its name.
HOST_OF = {named(base, host): host
           for base, _, hosts in BASE_COMMANDS for host in hosts.split()}

# Readers whose rows must be identical on every input, under either host.
SAME_ROWS_BASE = ["csv-file", "csv-string", "view-file", "view-string", "reference-file",
                  "reference-string", "libcsv-file", "libcsv-string", "libcsv-view-file",
                  "libcsv-view-string"]
# Peers whose rows should be identical; where they are not, they are not comparable.
PEERS_BASE = ["zsv-file", "zsv-view-file"]
# The separator pass: not a CSV reader, but on these inputs (well-formed, no
# quote after data, no NUL, no lone CR) it must find the readers' rows and
# fields; their bytes too where no field is quoted and rows end in LF.
SEPARATORS_BASE = ["separators-file", "separators-string"]
SEPARATORS_SAME_BYTES = ["num"]
SEPARATORS_NOHOST = ["separators-file-nohost", "separators-string-nohost"]

ALL = INPUTS
VIEW_INPUTS = ["mixed", "num", "quoted", "tiny", "short"]
# (what, project command, peer command, inputs, limit on project/peer time). A
# peer "A+B" is the sum of the two commands' times in the same round: the cost
# of one reader plus another cost (writing an output, copying a text).
TARGETS = [
    ("File mode vs libcsv", "csv-file", "libcsv-file", ALL, 0.7),
    ("File mode vs zsv with copies", "csv-file", "zsv-file", ALL, 1.0),
    ("File mode vs floor", "csv-file", "floor-file", ["mixed", "num"], 1.0),
    ("String mode vs floor's string mode", "csv-string", "floor-string", ["mixed", "num"], 1.05),
    ("String mode vs file mode + a plain copy of the text", "csv-string",
     "csv-file+copy-string", ALL, 1.1),
    ("View, string mode vs file mode + a plain copy of the text", "view-string",
     "view-file+copy-string", ALL, 1.1),
    ("parseCSVFileToFile vs literal conversion", "csv-convert", "reference-convert", ALL, 0.25),
    ("parseCSVFileToFile vs the view with the light host + writing the same output",
     "csv-convert", "view-file-light+write-output", ALL, 1.5),
    ("View vs row API, file (2x throughput)", "view-file", "csv-file", VIEW_INPUTS, 0.5),
    ("View vs row API, string (2x throughput)", "view-string", "csv-string", VIEW_INPUTS, 0.5),
    ("View vs libcsv zero-copy", "view-file", "libcsv-view-file", ALL, 0.35),
    ("View vs zsv zero-copy", "view-file", "zsv-view-file", ALL, 0.6),
    ("View vs the separator pass, light host, file", "view-file-light", "separators-file-light",
     ALL, 1.5),
    ("View vs the separator pass, light host, string (the view's copy of the text included)",
     "view-string-light", "separators-string-light", ALL, 1.5),
]
# Figures shown beside the targets, not judged: where one malloc per field
# keeps the row API from 0.7 of libcsv's time, the time of those mallocs, the
# fields' copies, the host and the releases alone, for the very rows the
# library finds (row-mallocs), shows it.
SHOWN = [
    ("The row API's allocations alone vs libcsv, file (what one malloc per field allows)",
     "row-mallocs", "libcsv-file", ALL),
]
RSS_LIMIT_MIB = 8.0
# File mode's peak RSS over a large input (run.sh's --rss-mb, "-big" commands
# on mixed) may exceed its figure over the benchmark's input by this at most:
# memory bounded by the parser's window, not by the input.
RSS_GROWTH_LIMIT_MIB = 0.25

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
GIB = 1024 * MIB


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
            "kernel": first.get("kernel"),
        }
    return summary


def identity(s):
    return (s["rows"], s["fields"], s["fieldbytes"], s["sum"])


def check(summary, runs):
    """Failures, notes, and the (peer, input) pairs that are not comparable."""
    failures = []
    notes = []
    incomparable = {}
    for (command, input_), s in sorted(summary.items()):
        if not s["stable"]:
            failures.append(f"{command} on {input_}: results differ between rounds")
        want = HOST_OF.get(command)
        for r in runs[(command, input_)]:
            if want is not None and r.get("host", "full") != want:
                failures.append(f"{command} on {input_}: ran with host {r.get('host')}, not {want}")
                break
    for input_ in INPUTS:
        bases = {}
        for host in ("full", "light"):
            present = [named(c, host) for c in SAME_ROWS_BASE if (named(c, host), input_) in summary]
            if not present:
                continue
            base = summary[(present[0], input_)]
            bases[host] = base
            for c in present[1:]:
                if identity(summary[(c, input_)]) != identity(base):
                    failures.append(f"{c} on {input_}: rows/fields/bytes/sum "
                                    f"{identity(summary[(c, input_)])} != {present[0]} "
                                    f"{identity(base)}")
            for c in (named(p, host) for p in PEERS_BASE):
                s = summary.get((c, input_))
                if s is None:
                    continue
                if identity(s) != identity(base):
                    why = (f"{s['rows']} rows, {s['fields']} fields, {s['fieldbytes']} field "
                           f"bytes, sum {s['sum']} (the readers: {base['rows']}, {base['fields']}, "
                           f"{base['fieldbytes']}, {base['sum']})")
                    if s["warnings"]:
                        why += f"; zsv warned {s['warnings']} times"
                    incomparable[(c, input_)] = why
                    notes.append(f"{c} on {input_}: not comparable: {why}")
                elif s["warnings"]:
                    notes.append(f"{c} on {input_}: same rows as the readers, but zsv warned "
                                 f"{s['warnings']} times")
            for c in (named(p, host) for p in SEPARATORS_BASE):
                s = summary.get((c, input_))
                if s is None:
                    continue
                if (s["rows"], s["fields"]) != (base["rows"], base["fields"]):
                    failures.append(f"{c} on {input_}: {s['rows']} rows, {s['fields']} fields "
                                    f"(the readers: {base['rows']}, {base['fields']})")
                elif input_ in SEPARATORS_SAME_BYTES and identity(s) != identity(base):
                    failures.append(f"{c} on {input_}: rows/fields/bytes/sum {identity(s)} != "
                                    f"the readers' {identity(base)}")
        base = bases.get("full") or bases.get("light")
        if base is None:
            continue
        for c in SEPARATORS_NOHOST:
            s = summary.get((c, input_))
            if s is not None and s["fields"] != base["fields"]:
                failures.append(f"{c} on {input_}: {s['fields']} field and row ends, the readers "
                                f"{base['fields']} fields")
        base = bases.get("full")
        if base is None:
            continue
        conv = [c for c in ("csv-convert", "reference-convert") if (c, input_) in summary]
        if len(conv) == 2 and identity(summary[(conv[0], input_)]) != identity(summary[(conv[1], input_)]):
            failures.append(f"csv-convert on {input_}: output differs from the literal conversion")
        for c in conv:
            if summary[(c, input_)]["rows"] != base["rows"]:
                failures.append(f"{c} on {input_}: {summary[(c, input_)]['rows']} rows written, "
                                f"{base['rows']} read")
        for host in ("full", "light"):
            for c in (named("floor-file", host), named("floor-string", host)):
                floor = summary.get((c, input_))
                if floor is None or host not in bases:
                    continue
                same = identity(floor) == identity(bases[host])
                if input_ == "num" and not same:
                    failures.append(f"{c} on num: {identity(floor)} != {identity(bases[host])}")
                elif not same and c == "floor-file":
                    notes.append(f"floor on {input_}: {floor['rows']} rows, {floor['fields']} "
                                 f"fields (the readers: {base['rows']}, {base['fields']}); the "
                                 f"floor has no quote logic, so its fields differ where fields "
                                 f"are quoted; it stands for the cost of the allocations only")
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


def round_times(runs, command, set_):
    """CPU time of `command` on `set_` by round: ms, or µs per parse for small parses."""
    if set_ == SMALL_SET:
        return small_rounds(runs, command)
    return {int(r["round"]): float(r["ms"]) for r in runs.get((command, set_), [])}


def summed_round_times(runs, commands, set_):
    """The rounds' times of "A+B": the sum, in each round that timed all of them."""
    parts = [round_times(runs, c, set_) for c in commands.split("+")]
    if not all(parts):
        return {}
    rounds = set.intersection(*(set(p) for p in parts))
    return {i: sum(p[i] for p in parts) for i in rounds}


def median_ratio(runs, ours, peer, set_):
    """(median of the rounds' own ratios ours/peer or None, rounds judged, why unmeasured)."""
    a = round_times(runs, ours, set_)
    b = summed_round_times(runs, peer, set_)
    if not a or not b:
        missing = " and ".join(c for c, t in [(ours, a)] + [(p, round_times(runs, p, set_))
                                                             for p in peer.split("+")] if not t)
        return None, 0, f"unmeasured: {missing} did not run"
    both = sorted(i for i in set(a) & set(b) if b[i] > 0)
    if not both:
        return None, 0, f"unmeasured: no round timed both {ours} and {peer}"
    return statistics.median(a[i] / b[i] for i in both), len(both), ""


def verdict(r, limit, why):
    return why if r is None else ("yes" if r <= limit else "NO")


def small_ratio_rows(runs):
    """(what, ours, peer, median ratio or None, limit, verdict, rounds judged)."""
    rows = []
    for what, ours, peer, limit in SMALL_TARGETS:
        r, judged, why = median_ratio(runs, ours, peer, SMALL_SET)
        rows.append((what, ours, peer, r, limit, verdict(r, limit, why), judged))
    return rows


def ratio_rows(summary, runs, incomparable):
    """(what, input, ours, peer, ratio or None, limit, verdict, rounds judged)."""
    rows = []
    for what, ours, peer, inputs, limit in TARGETS:
        for input_ in inputs:
            if (peer, input_) in incomparable or (ours, input_) in incomparable:
                rows.append((what, input_, ours, peer, None, limit, "not comparable", 0))
                continue
            r, judged, why = median_ratio(runs, ours, peer, input_)
            rows.append((what, input_, ours, peer, r, limit, verdict(r, limit, why), judged))
    for command in ("csv-file", "view-file"):
        for input_ in INPUTS:
            s = summary.get((command, input_))
            if s is not None:
                x = s["rss"] / MIB
                rows.append((f"File mode peak RSS, MiB (`{command}`)", input_, command, None, x,
                             RSS_LIMIT_MIB, "yes" if x <= RSS_LIMIT_MIB else "NO", 0))
    for command in ("csv-file", "view-file"):
        big = summary.get((command + "-big", "mixed"))
        small = summary.get((command, "mixed"))
        if big is None or small is None:
            continue
        x = (big["rss"] - small["rss"]) / MIB
        rows.append((f"File mode peak RSS over {big['bytes'] / 1e6:.0f} MB less over "
                     f"{small['bytes'] / 1e6:.0f} MB, MiB (`{command}`)", "mixed", command, None,
                     x, RSS_GROWTH_LIMIT_MIB, "yes" if x <= RSS_GROWTH_LIMIT_MIB else "NO", 0))
    return rows


def shown_rows(runs, incomparable):
    """(what, input, ours, peer, ratio or None, rounds) of the figures beside the targets."""
    rows = []
    for what, ours, peer, inputs in SHOWN:
        for input_ in inputs:
            r, judged, _ = median_ratio(runs, ours, peer, input_)
            rows.append((what, input_, ours, peer, r, judged))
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
               "getrusage), every command pinned to one core. A round runs every command once, "
               "each reader with each host, back to back; every ratio below is the median across "
               "the rounds of each round's own ratio (project time / peer time in that round), "
               "all from the one run described here. A target whose peer did not run is "
               "\"unmeasured\" and one whose peer found other rows \"not comparable\"; neither "
               "counts as met. Figures from other runs (`--quick`, the CI smoke run, other sizes "
               "or machines) vary and cannot be compared with this table. `bench/run.sh` rewrites "
               "the committed results (bench/results.md, results.txt, results.svg) unless given "
               "`--out` or `--quick`.\n")
    out.append(f"Inputs of {meta.mb:g} MB each (10^6 bytes), {meta.rounds} rounds; core "
               f"{meta.core} of {meta.cores} ({meta.cpu}); {meta.compiler}; libcsv "
               f"{meta.libcsv}; {meta.zsv}. Row view: {meta.view}. All figures from one run "
               f"({meta.elapsed} s). The time covers the parse loop, including the host's look "
               f"at every field and the release of every row; string mode excludes loading the "
               f"file and includes the parser's copy of the text.\n")
    out.append("Two hosts: every reader runs once with each in every round. The full host (the "
               "command's plain name) takes each field's length (strlen where a field comes "
               "without it) and a checksum of every byte; the light host (`-light`) takes each "
               "field's length (strlen likewise) and its first byte only, so that the reader's "
               "own cost shows. A conversion has no host: its output is tallied afterwards.\n")
    out.append("zsv runs its default engine (what `zsv_new` gives) with `keep_empty_header_rows = 1` "
               "and `max_columns = 65536`. Where its documented behaviour differs from the "
               "library's it cannot show here: it cuts rows longer than 64 KiB (its default row "
               "limit; the longest row of these inputs, in \"text\", holds about 12 KB) and strips "
               "a leading UTF-8 byte-order mark (the inputs have none). Its \"fast\" engine "
               "(`scan_engine = 3`) is not measured: it hands quoted cells over with their quotes "
               "on, so it agrees with no reader on any input with quoted fields. Wherever zsv "
               "finds other rows or fields than the readers, its ratios read \"not "
               "comparable\".\n")
    rows = ratio_rows(summary, runs, incomparable)
    small_targets = small_ratio_rows(runs)
    verdicts = [r[6] for r in rows] + [r[5] for r in small_targets]
    met = sum(1 for v in verdicts if v == "yes")
    missed = sum(1 for v in verdicts if v == "NO")
    unmeasured = len(verdicts) - met - missed
    out.append(f"Targets (project time / peer time, the median of the rounds' own ratios; lower "
               f"is better): **{met} of {len(verdicts)} met**, {missed} missed, {unmeasured} "
               f"unmeasured or not comparable (counted as not met).\n")
    out.append("| Target | Input | Ratio | Rounds | Limit | Met |")
    out.append("|---|---|---:|---:|---:|:---:|")
    for what, input_, ours, peer, r, limit, verdict_, judged in rows:
        if peer is None:
            shown = "–" if r is None else f"{r:.2f}"
            out.append(f"| {what} | {input_} | {shown} | – | {limit:g} | {verdict_} |")
        else:
            shown = "–" if r is None else f"{r:.3f}"
            out.append(f"| {what} (`{ours}` / `{peer}`) | {input_} | {shown} | {judged or '–'} | "
                       f"{limit:.2f} | {verdict_} |")
    for what, ours, peer, r, limit, verdict_, judged in small_targets:
        shown = "–" if r is None else f"{r:.3f}"
        out.append(f"| {what} (`{ours}` / `{peer}`, CPU time per parse) | {SMALL_SET} | {shown} | "
                   f"{judged or '–'} | {limit:.2f} | {verdict_} |")
    out.append("")
    shown = [r for r in shown_rows(runs, incomparable) if r[4] is not None]
    if shown:
        out.append("Beside the targets, not judged:\n")
        out.append("| Figure | Input | Ratio | Rounds |")
        out.append("|---|---|---:|---:|")
        for what, input_, ours, peer, r, judged in shown:
            out.append(f"| {what} (`{ours}` / `{peer}`) | {input_} | {r:.3f} | {judged} |")
        out.append("")
    out += separators_markdown(summary, runs)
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


def gibs(nbytes, ms):
    return nbytes / GIB / (ms / 1e3) if ms > 0 else float("inf")


def separators_markdown(summary, runs):
    """The separator pass's section: what it is, and its speed on every input."""
    present = [c for c, _ in COMMANDS if c.startswith("separators-")
               and any((c, i) in summary for i in INPUTS)]
    if not present:
        return ["Separator pass: not run (`bench_separators` is built for x86-64 only); the "
                "targets against it are unmeasured.", ""]
    kernels = sorted({r.get("kernel", "?") for c in present for i in INPUTS
                      for r in runs.get((c, i), [])})
    out = [f"Separator pass (`bench_separators`, kernel {', '.join(kernels)}): the bare "
           f"technique of the SIMD CSV scanners, as a peer. It classifies each 64-byte block "
           f"into quote, delimiter and line-feed masks (AVX2 where the processor has it, else "
           f"SSE2), takes the quoted regions from the prefix XOR of the quote mask (a carry-less "
           f"multiply), carried from block to block, and flattens the delimiters and line feeds "
           f"outside them into an index array, eight trailing-zero counts at a time; then the "
           f"host looks at the fields between the indexes. It is NOT a CSV reader: it ignores "
           f"carriage returns (the last field of a CRLF row keeps its CR), quotes after data "
           f"(any quote toggles the quoted state) and NUL (data like any byte), and it leaves "
           f"the quotes and doubled quotes in the fields, so its field bytes equal the readers' "
           f"only on \"num\"; its rows and fields are checked against the readers' on every "
           f"input. With no host (`-nohost`) it only writes the indexes; `fields` then counts "
           f"them. GiB/s (2^30 bytes per second of CPU time), median round / fastest round:\n",
           "| Command | " + " | ".join(INPUTS) + " |",
           "|---|" + "---:|" * len(INPUTS)]
    for command in present:
        cells = []
        for input_ in INPUTS:
            s = summary.get((command, input_))
            if s is None:
                cells.append("–")
                continue
            cells.append(f"{gibs(s['bytes'], s['median']):.2f} / {gibs(s['bytes'], s['min']):.2f}")
        out.append(f"| `{command}` | " + " | ".join(cells) + " |")
    out.append("")
    return out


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
    ("separators", "#d62728"),
]


def colour(command):
    return next((c for prefix, c in COLOURS if command.startswith(prefix)), "#7f7f7f")


def svg(summary, meta, incomparable):
    bar, gap, group_gap, left, width = 14, 3, 28, 250, 560
    groups = []
    for input_ in INPUTS:
        items = [(c, summary[(c, input_)]) for c, _ in COMMANDS
                 if (c, input_) in summary and HOST_OF.get(c) == "full"]
        if items:
            groups.append((input_, items))
    top = max((mbs(s) for _, items in groups for _, s in items), default=1)
    scale = width / top
    height = 60 + sum(len(items) * (bar + gap) + group_gap for _, items in groups) + 30
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 130}" '
             f'height="{height}" font-family="sans-serif" font-size="12">',
             f'<rect width="100%" height="100%" fill="white"/>',
             f'<text x="10" y="22" font-size="15" font-weight="bold">Throughput, MB/s of CPU time '
             f'(fastest of {meta.rounds} rounds, {meta.mb:g} MB inputs, one pinned core, full '
             f'host); higher is better</text>']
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
    failures, notes, incomparable = check(summary, runs)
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
