#!/usr/bin/env python3
"""Turns the result lines of bench/run.sh --parallel into results_parallel.md
and the curve of threads against GB/s, ours and the scan's, per input, as an
SVG chart (Python's standard library only).

Checks first that every parallel read found exactly the serial read's rows
(rows, fields, field bytes and the hash of the rows in order), that the scan
counted the same line feeds at every thread count, and that every parallel
conversion wrote the serial one's bytes; exits 1 when a check fails, after
writing the report with the failures at its top.

A speed-up is by the wall clock (CPU time grows with the threads). Each round
runs every reader at every thread count back to back, so each target takes
each round's own ratio, then the median across rounds: a busy spell of the
shared machine weighs on both sides of that round's ratio and on no other.
The load average (getloadavg, before each measurement) is shown beside the
figures. A target with a figure missing is "unmeasured", which is not met.

DuckDB's read_csv (bench/duckdb_read.mjs, run by parallel.sh --duckdb), the
engine a user might pick instead, is reported beside the view at each thread
count and judged by nothing: its rows, fields and field bytes are compared
with the serial read's and the differences said, and an input it refused is
listed with DuckDB's text.
"""
import argparse
import math
import statistics
import sys
import urllib.parse
from collections import defaultdict

INPUTS = ["mixed", "text", "num", "quoted", "tiny", "short"]
GB = 1e9
# Thread counts whose view speed-up is judged; other counts are reported.
JUDGED_THREADS = [2, 4, 8]
VIEW_LIMIT = 0.85  # view speed-up / the scan's speed-up, at least
PREPASS_LIMIT = 4.0  # GB/s per core of the split's pre-pass, at least
PREPASS_JUDGED = [1, 2, 4, 8]
CONVERT_THREADS = 8
QUEUE_TARGET = "Queue (4N parts taken in turn) speed-up / scan speed-up"
CONVERT_LIMIT = 0.75  # speed-up / min(8, serial / write of the output on 8 threads)
DUCKDB_COLOUR = "#2ca02c"


def parse(path):
    runs = defaultdict(list)
    for line in open(path):
        if not line.strip():
            continue
        fields = dict(item.split("=", 1) for item in line.split())
        threads = int(fields.get("threads", 0))
        command = fields["command"]
        # A refused DuckDB read has no figures: kept apart from the timed ones.
        if command == "duckdb" and fields.get("failed") == "1":
            command = "duckdb-refused"
        runs[(command, fields["set"], threads)].append(fields)
    return runs


def by_round(runs, command, input_, threads, key="wall_ms"):
    return {int(r["round"]): float(r[key]) for r in runs.get((command, input_, threads), [])}


def thread_counts(runs, command):
    return sorted({t for (c, _, t) in runs if c == command})


def identity(r):
    return (r["rows"], r["fields"], r["fieldbytes"], r["sum"])


def check(runs):
    failures, notes = [], []
    for input_ in INPUTS:
        serial = runs.get(("serial", input_, 1), [])
        base = identity(serial[0]) if serial else None
        for r in serial[1:]:
            if identity(r) != base:
                failures.append(f"serial on {input_}: round {r['round']} found other rows")
        for (c, i, t), rs in sorted(runs.items()):
            if i != input_:
                continue
            if c in ("view", "queue") and base is not None:
                for r in rs:
                    if identity(r) != base:
                        failures.append(f"{c} on {input_}, {t} threads, round {r['round']}: "
                                        f"rows/fields/bytes/hash {identity(r)} != the serial "
                                        f"read's {base}")
            if c == "view" and base is None:
                failures.append(f"view on {input_}: no serial read to compare with")
                break
        lfs = {r["rows"] for (c, i, _), rs in runs.items() if c == "scan" and i == input_
               for r in rs}
        if len(lfs) > 1:
            failures.append(f"scan on {input_}: line feed counts differ: {sorted(lfs)}")
        serial_out = {r["outbytes"] for r in runs.get(("convert-serial", input_, 1), [])}
        for (c, i, t), rs in runs.items():
            if i != input_:
                continue
            if c == "compare":
                for r in rs:
                    if r["same"] != "1":
                        failures.append(f"convert on {input_}, {t} threads: the output differs "
                                        f"from the serial conversion's")
            if c == "convert":
                sizes = {r["outbytes"] for r in rs}
                if sizes != serial_out:
                    failures.append(f"convert on {input_}, {t} threads: {sorted(sizes)} bytes "
                                    f"written, the serial conversion {sorted(serial_out)}")
        if runs.get(("convert", input_, CONVERT_THREADS)) and \
                not runs.get(("compare", input_, CONVERT_THREADS)):
            notes.append(f"the conversion of {input_} was not compared with the serial one")
        for r in runs.get(("warm", input_, 0), []):
            if int(r["resident_pct"]) < 99:
                notes.append(f"{input_}, round {r['round']}: only {r['resident_pct']}% of the "
                             f"input was in the page cache after warming it (memory pressure)")
    return failures, notes


def median_of_rounds(values):
    return statistics.median(values) if values else None


def speedups(runs, command, input_, threads, base=None):
    """{round: t(base, 1 thread) / t(command, threads)} by the wall clock; the
    base is the command itself unless named (the queue's is the view's
    one-part read)."""
    one = by_round(runs, base or command, input_, 1)
    n = by_round(runs, command, input_, threads)
    return {k: one[k] / n[k] for k in one.keys() & n.keys() if n[k] > 0}


def queue_speedups(runs, input_, threads):
    return speedups(runs, "queue", input_, threads, base="view")


def view_target(runs, input_, threads, command="view"):
    """(median of the rounds' reader/scan speed-up ratios or None, rounds, why)."""
    v = queue_speedups(runs, input_, threads) if command == "queue" else \
        speedups(runs, command, input_, threads)
    s = speedups(runs, "scan", input_, threads)
    both = sorted(v.keys() & s.keys())
    if not both:
        return None, 0, f"unmeasured: no round timed the {command} and the scan at 1 and " \
            f"{threads} threads"
    return statistics.median(v[k] / s[k] for k in both), len(both), ""


def cpu_growth(runs, command, input_, threads):
    """Median over rounds of CPU time at `threads` / CPU time at 1 thread."""
    one = by_round(runs, command, input_, 1, key="cpu_ms")
    n = by_round(runs, command, input_, threads, key="cpu_ms")
    return median_of_rounds([n[k] / one[k] for k in one.keys() & n.keys() if one[k] > 0])


def compute_section(runs):
    """The compute limit beside the scan and the view: reported, not judged."""
    threads = [t for t in thread_counts(runs, "compute") if t != 1]
    if not threads:
        return []
    out = ["## The machine's limit for work bound by the cores\n",
           "The trivial scan is bound by memory: it waits on the copy out of the page cache, "
           "which more cores share well. A parser is bound by its core's own work. The "
           "**compute** reader cuts the input into the same N parts and gives each thread "
           "a loop of register-only arithmetic, 8 independent lanes, one step per 8 bytes of "
           "its part; it reads nothing. Its speed-up is what this machine gives work like "
           "a parser's. CPU growth is the reader's CPU time (user + system) at N threads over "
           "its own at one thread: above 1, each core did the same work more slowly. "
           "Medians of the rounds' own ratios; reported, not judged.\n",
           "| Input | Threads | Scan speed-up | Compute speed-up | View speed-up | "
           "View / compute speed-up | CPU growth: scan | compute | view |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for input_ in INPUTS:
        for t in threads:
            if not runs.get(("compute", input_, t)):
                continue
            su = median_of_rounds(list(speedups(runs, "scan", input_, t).values()))
            cu = median_of_rounds(list(speedups(runs, "compute", input_, t).values()))
            v = speedups(runs, "view", input_, t)
            c = speedups(runs, "compute", input_, t)
            vu = median_of_rounds(list(v.values()))
            ratio = median_of_rounds([v[k] / c[k] for k in v.keys() & c.keys()])
            out.append(f"| {input_} | {t} | {fmt(su)} | {fmt(cu)} | {fmt(vu)} | "
                       f"{fmt(ratio, '.3f')} | {fmt(cpu_growth(runs, 'scan', input_, t))} | "
                       f"{fmt(cpu_growth(runs, 'compute', input_, t))} | "
                       f"{fmt(cpu_growth(runs, 'view', input_, t))} |")
    out.append("")
    return out


def rate(runs, command, input_, threads):
    """GB/s of the median round by the wall clock, or None."""
    rs = runs.get((command, input_, threads), [])
    if not rs:
        return None
    wall = statistics.median(float(r["wall_ms"]) for r in rs)
    return int(rs[0]["bytes"]) / GB / (wall / 1e3) if wall > 0 else None


def load_of(runs, command, input_, threads):
    rs = runs.get((command, input_, threads), [])
    return statistics.median(float(r["load1"]) for r in rs) if rs else None


def prepass_rates(runs, input_, threads):
    """({round: GB/s per core by the wall clock}, {round: GB/s per CPU second})."""
    per_core, per_cpu = {}, {}
    for r in runs.get(("prepass", input_, threads), []):
        wall, cpu = float(r["wall_ms"]) / 1e3, float(r["cpu_ms"]) / 1e3
        used = int(r.get("scan_threads", threads))
        if wall > 0:
            per_core[int(r["round"])] = int(r["bytes"]) / GB / (wall * used)
        if cpu > 0:
            per_cpu[int(r["round"])] = int(r["bytes"]) / GB / cpu
    return per_core, per_cpu


def scan_per_core(runs, input_, threads):
    """The trivial scan's median GB/s per thread at this thread count, or None."""
    total = rate(runs, "scan", input_, threads)
    return None if total is None else total / threads


def convert_target(runs, input_):
    """(median ratio or None, rounds, median speed-up, median cap, why)."""
    serial = by_round(runs, "convert-serial", input_, 1)
    par = by_round(runs, "convert", input_, CONVERT_THREADS)
    write = by_round(runs, "write", input_, CONVERT_THREADS)
    both = sorted(serial.keys() & par.keys() & write.keys())
    if not both:
        return None, 0, None, None, "unmeasured: the serial or the 8-thread conversion or the " \
            "8-thread write did not run"
    up = {k: serial[k] / par[k] for k in both}
    cap = {k: min(8.0, serial[k] / write[k]) for k in both}
    return (statistics.median(up[k] / cap[k] for k in both), len(both),
            statistics.median(up.values()), statistics.median(cap.values()), "")


def fmt(x, style=".2f"):
    return "–" if x is None else format(x, style)


def has_duckdb(runs):
    return any(c in ("duckdb", "duckdb-refused") for (c, _, _) in runs)


def duckdb_over_view(runs, input_, threads):
    """Median of the rounds' DuckDB time / view time, or None."""
    d = by_round(runs, "duckdb", input_, threads)
    v = by_round(runs, "view", input_, threads)
    return median_of_rounds([d[k] / v[k] for k in d.keys() & v.keys() if v[k] > 0])


def duckdb_serial(runs, input_, threads):
    """Whether DuckDB read the input at that thread count only with parallel = false."""
    return any(r.get("parallel") == "0" for r in runs.get(("duckdb", input_, threads), []))


def duckdb_options(r):
    said = [name for name, on in (("null_padding", r.get("null_padding") == "1"),
                                  ("parallel = false", r.get("parallel") == "0")) if on]
    return " and ".join(said) or "none"


def duckdb_cells(runs, input_, threads):
    if not runs.get(("duckdb", input_, threads)):
        refused = "refused" if runs.get(("duckdb-refused", input_, threads)) else "–"
        return f" {refused} | – | – |"
    up = median_of_rounds(list(speedups(runs, "duckdb", input_, threads).values()))
    mark = " †" if duckdb_serial(runs, input_, threads) else ""
    return (f" {fmt(rate(runs, 'duckdb', input_, threads))}{mark} | {fmt(up)} | "
            f"{fmt(duckdb_over_view(runs, input_, threads))} |")


def duckdb_agreement(runs, input_):
    """What DuckDB found on the input beside the serial read's rows, fields and
    field bytes, in words."""
    reads = [r for (c, i, _), rs in sorted(runs.items()) if c == "duckdb" and i == input_
             for r in rs]
    if not reads:
        return "not read"
    serial = runs.get(("serial", input_, 1), [])
    if not serial:
        return "no serial read to compare with"
    ours = serial[0]
    found = sorted({(r["rows"], r["fields"], r["fieldbytes"]) for r in reads})
    if found == [(ours["rows"], ours["fields"], ours["fieldbytes"])]:
        return "the same rows, fields and field bytes"
    names = ("rows", "fields", "field bytes")
    return "; ".join(", ".join(f"{name} {got}" + ("" if got == want else f" (ours {want})")
                               for name, got, want in zip(names, f, (ours["rows"], ours["fields"],
                                                                     ours["fieldbytes"])))
                     for f in found)


def duckdb_section(runs):
    reads = [r for (c, _, _), rs in runs.items() if c == "duckdb" for r in rs]
    versions = sorted({f"DuckDB {r['duckdb']} (@duckdb/node-api {r['package']})" for r in reads})
    out = ["## DuckDB beside the view (reported, not judged)\n"]
    out.append(
        f"{', '.join(versions) or 'DuckDB'}, through its Node binding (bench/duckdb_read.mjs): an "
        "in-memory database with `threads` set to the thread count runs `SELECT count(*), "
        "count(COLUMNS(*)), sum(strlen(COLUMNS(*))) FROM read_csv(INPUT, header = false, "
        "all_varchar = true, delim = ',', quote = '\"', escape = '\"', nullstr = '\\x01')`, "
        "which cuts out and measures every field; the null string is a byte no input holds, so "
        "that an empty field counts as a field. When DuckDB refuses an input it is read again "
        "as a user would, with `null_padding = true` (rows of different widths), then with "
        "`parallel = false` (what DuckDB's error advises where its parallel scanner "
        "misplaces a chunk's first row among quoted line feeds), then with both; only the "
        "read that succeeds is timed (the refused ones' median time is given beside the "
        "options). A figure marked † is of a read with `parallel = false`, on one thread "
        "whatever `threads` says. Timed by the wall clock around the query and the fetch of "
        "its one row, by the same clock as the view, pinned to the same cores; starting Node "
        "and creating the database are not in the time. CPU time / wall time shows how many "
        "cores DuckDB kept busy.\n")
    out.append(
        "The two do not read every CSV alike, so its counts are compared with the serial "
        "read's and not required to match: DuckDB keeps a carriage return inside quotes (this "
        "library drops every carriage return), skips empty lines (here a row of one empty "
        "field), takes a doubled quote inside an unquoted field as two quote characters (here "
        "it opens a quoted section), and refuses a quote after a closing quote (`\"ab\"cd`), an "
        "unterminated quote and rows of different widths unless `null_padding` is on (here "
        "data and rows as they stand; DuckDB 2.0.0 was also seen to drop a shorter last row "
        "of a large file without a word). The generated inputs hold none of these but rows "
        "of different widths (short).\n")
    out.append("| Input | Found beside the serial read | Options it needed | Median CPU time / "
               "wall time at each thread count |")
    out.append("|---|---|:---:|---|")
    for input_ in INPUTS:
        rs = [r for (c, i, _), rs_ in runs.items() if c == "duckdb" and i == input_ for r in rs_]
        refused = [r for (c, i, _), rs_ in sorted(runs.items())
                   if c == "duckdb-refused" and i == input_ for r in rs_]
        if not rs and not refused:
            continue
        found = duckdb_agreement(runs, input_)
        if refused:
            why = sorted({urllib.parse.unquote(r.get("why", "")) for r in refused})
            found += (f"; refused in {len(refused)} read(s) (threads "
                      f"{','.join(sorted({r['threads'] for r in refused}, key=int))}): "
                      + " / ".join(w.replace("|", "\\|") for w in why))
        by_options = defaultdict(set)
        for r in rs:
            by_options[duckdb_options(r)].add(r["threads"])
        padding = "; ".join(
            name + ("" if len(by_options) == 1 else
                    f" (threads {','.join(sorted(ts, key=int))})")
            for name, ts in sorted(by_options.items())) or "–"
        refused_ms = median_of_rounds([float(r.get("refused_ms", 0)) for r in rs])
        if refused_ms:
            padding += f" (refused first: {refused_ms:.0f} ms)"
        busy = ", ".join(
            f"{t}: " + fmt(median_of_rounds([float(r["cpu_ms"]) / float(r["wall_ms"])
                                             for r in runs[("duckdb", input_, t)]
                                             if float(r["wall_ms"]) > 0]), ".1f")
            for t in thread_counts(runs, "duckdb") if runs.get(("duckdb", input_, t)))
        out.append(f"| {input_} | {found} | {padding} | {busy or '–'} |")
    out.append("")
    return out


def markdown(runs, meta, failures, notes):
    out = []
    if failures:
        out.append("**CHECKS FAILED** (the figures below are not to be trusted):\n")
        out += [f"- {f}" for f in failures]
        out.append("")
    loads = [float(r["load1"]) for rs in runs.values() for r in rs if "load1" in r]
    load_text = (f"load average (1 min) from {min(loads):.2f} to {max(loads):.2f}, median "
                 f"{statistics.median(loads):.2f}" if loads else "no load average recorded")
    out.append(
        f"How to read: every figure is by the wall clock (CLOCK_MONOTONIC), since a speed-up is "
        f"elapsed time; each reader ran once per round at each thread count, back to back, and "
        f"every target is the median across rounds of each round's own ratio. The machine is "
        f"shared: the load average (getloadavg before each measurement) is given beside the "
        f"figures, and a busy machine lowers the curves. The load average counts the "
        f"benchmark's own threads too (up to 15 of them in the widest runs, 8 in the "
        f"conversions), so on an idle machine it sits near the thread counts measured just "
        f"before; what lies above that is other work. GB = 10^9 bytes.\n")
    out.append(
        f"Inputs of {meta.mb:g} MB each (bench_gen's six kinds), written once and read from the "
        f"page cache; {meta.rounds} rounds; every command pinned to cores {meta.cpus} of "
        f"{meta.cores} ({meta.cpu}); {meta.compiler}; conversion outputs in {meta.outputs}. "
        f"During the run: {load_text}. All figures from one run ({meta.elapsed} s).\n")
    out.append(
        "Readers: **scan**, the trivial parallel scan (the machine's limit): the file cut into "
        "N parts of equal size, one POSIX thread a part, each `pread`ing 64 KiB chunks and "
        "counting line feeds with `memchr`. **view**: `CsvSplit_newFromFile` + `CsvSplit_scan` "
        "(N parts on N threads; the split is in the time), then one thread per part reading "
        "it through `CsvParser_newPart` and `CsvParser_getRowView`, looking at each field's "
        "length and first byte (bench/'s light host), the parts' tallies combined in row "
        "order; every read is checked against **serial**, one `CsvParser_new` over the whole "
        "file read through the view on one thread. **queue**: the same view over 4 × N parts "
        "on N threads, each thread taking the next part as it finishes one (its speed-up is "
        "over the view's 1-thread read). **prepass**: the split alone (creation "
        "and scan). **convert**: `parseCSVFileToFileParallel` against the serial "
        "`parseCSVFileToFileWithOptions`, and **write**: 8 threads `pwrite`ing as many bytes "
        "as the serial output into one new file, what writing the output costs here." +
        (" **DuckDB**: its `read_csv` on the same input and threads, beside the view and not "
         "judged (its own section below)." if has_duckdb(runs) else "") + "\n")

    out.append("## Targets\n")
    out.append("| Target | Input | Threads | Figure | Rounds | Limit | Met |")
    out.append("|---|---|---:|---:|---:|---:|:---:|")
    view_threads = [t for t in thread_counts(runs, "view") if t != 1]
    for input_ in INPUTS:
        for t in sorted(set(JUDGED_THREADS) | set(view_threads)):
            r, judged, why = view_target(runs, input_, t)
            judged_here = t in JUDGED_THREADS
            met = (why if r is None else ("yes" if r >= VIEW_LIMIT else "NO")) if judged_here \
                else "reported"
            out.append(f"| View speed-up / scan speed-up | {input_} | {t} | {fmt(r, '.3f')} | "
                       f"{judged or '–'} | ≥ {VIEW_LIMIT:.2f}{'' if judged_here else ' (not judged)'}"
                       f" | {met} |")
    pre_threads = sorted(set(PREPASS_JUDGED) | set(thread_counts(runs, "prepass")))
    for input_ in INPUTS:
        for t in pre_threads:
            per_core, _ = prepass_rates(runs, input_, t)
            r = median_of_rounds(list(per_core.values()))
            judged_here = t in PREPASS_JUDGED
            met = (("unmeasured" if r is None else ("yes" if r >= PREPASS_LIMIT else "NO"))
                   if judged_here else "reported")
            out.append(f"| Pre-pass, GB/s per core (bytes / (wall × threads)) | {input_} | {t} | "
                       f"{fmt(r)} | {len(per_core) or '–'} | ≥ {PREPASS_LIMIT:g}"
                       f"{'' if judged_here else ' (not judged)'} | {met} |")
    for input_ in INPUTS:
        r, judged, up, cap, why = convert_target(runs, input_)
        out.append(f"| Conversion speed-up / min(8, serial ÷ 8-thread write) | {input_} | "
                   f"{CONVERT_THREADS} | {fmt(r, '.3f')} | {judged or '–'} | "
                   f"≥ {CONVERT_LIMIT:.2f} | {why if r is None else ('yes' if r >= CONVERT_LIMIT else 'NO')} |")
    out.append("")

    threads = thread_counts(runs, "view") or thread_counts(runs, "scan")
    out.append("## The curve\n")
    out.append("GB/s of the median round by the wall clock, the speed-up over the same reader's "
               "1-thread figure and the view's over the serial read (medians of the rounds' "
               "own), the parts the split made, and the median load average of those "
               "measurements. The chart is results_parallel.svg; its dashed line, the 1-thread view "
               "times 0.85 times the scan's median speed-up, only shows the target's way: the "
               "table above judges each round's own ratio.\n")
    duckdb = has_duckdb(runs)
    if duckdb:
        out.append("DuckDB's columns (its `read_csv` on the same input and threads, see below) are "
                   "reported, not judged; DuckDB time / view time is the median of the rounds' "
                   "own ratios, above 1 where the view is faster; † marks a read that DuckDB "
                   "made only with `parallel = false`.\n")
    out.append("| Input | Threads | Scan GB/s | View GB/s | Scan speed-up | View speed-up | "
               "View / scan speed-up | View over the serial read | Parts | Load |" +
               (" DuckDB GB/s | DuckDB speed-up | DuckDB time / view time |" if duckdb else ""))
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|" +
               ("---:|---:|---:|" if duckdb else ""))
    for input_ in INPUTS:
        serial = by_round(runs, "serial", input_, 1)
        for t in threads:
            su = median_of_rounds(list(speedups(runs, "scan", input_, t).values()))
            vu = median_of_rounds(list(speedups(runs, "view", input_, t).values()))
            r, _, _ = view_target(runs, input_, t)
            parts = {r_["parts"] for r_ in runs.get(("view", input_, t), [])}
            view_t = by_round(runs, "view", input_, t)
            over = median_of_rounds([serial[k] / view_t[k] for k in serial.keys() & view_t.keys()
                                     if view_t[k] > 0])
            out.append(f"| {input_} | {t} | {fmt(rate(runs, 'scan', input_, t))} | "
                       f"{fmt(rate(runs, 'view', input_, t))} | {fmt(su)} | {fmt(vu)} | "
                       f"{fmt(r, '.3f')} | {fmt(over)} | {','.join(sorted(parts, key=int)) or '–'}"
                       f" | {fmt(load_of(runs, 'view', input_, t))} |" +
                       (duckdb_cells(runs, input_, t) if duckdb else ""))
    out.append("")
    out.extend(compute_section(runs))
    queue_threads = [t for t in thread_counts(runs, "queue") if t != 1]
    if queue_threads:
        out.append("## More parts than threads\n")
        out.append("The cores of this shared machine do not run at one speed: one core's serial "
                   "read of the same 100 MB of mixed took from 118 to 212 ms within a minute, "
                   "the machine otherwise idle, and the cores differ from one another as much. "
                   "With one part a thread, the part on the slowest core sets the time. The "
                   "**queue** reader splits into 4 × N parts and lets N threads take them in "
                   "turn, as a host with a thread pool would; the conversion does the same "
                   "inside. Its speed-up is over the view's 1-thread read in the same round, "
                   "judged against the same limit, beside the N-part view's.\n")
        out.append("| Target | Input | Threads | Figure | Rounds | Limit | Met | "
                   "N-part view's figure | Queue GB/s | Queue speed-up |")
        out.append("|---|---|---:|---:|---:|---:|:---:|---:|---:|---:|")
        for input_ in INPUTS:
            for t in queue_threads:
                v, _, _ = view_target(runs, input_, t)
                q, rounds, _ = view_target(runs, input_, t, command="queue")
                qu = median_of_rounds(list(queue_speedups(runs, input_, t).values()))
                met = "unmeasured" if q is None else ("yes" if q >= VIEW_LIMIT else "NO")
                out.append(f"| {QUEUE_TARGET} | {input_} | {t} | {fmt(q, '.3f')} | "
                           f"{rounds or '–'} | ≥ {VIEW_LIMIT:.2f} (beside the targets) | {met} | "
                           f"{fmt(v, '.3f')} | {fmt(rate(runs, 'queue', input_, t))} | {fmt(qu)} |")
        out.append("")
    if duckdb:
        out += duckdb_section(runs)
    out.append("The serial read (one parser, one thread) beside the view over one part (the "
               "split's cost at one thread):\n")
    out.append("| Input | Serial GB/s | View, 1 thread, GB/s | View 1 thread / serial time | "
               "Rows | Load |")
    out.append("|---|---:|---:|---:|---:|---:|")
    for input_ in INPUTS:
        serial = by_round(runs, "serial", input_, 1)
        one = by_round(runs, "view", input_, 1)
        both = serial.keys() & one.keys()
        ratio = statistics.median(one[k] / serial[k] for k in both) if both else None
        rows = runs.get(("serial", input_, 1), [{}])[0].get("rows", "–")
        out.append(f"| {input_} | {fmt(rate(runs, 'serial', input_, 1))} | "
                   f"{fmt(rate(runs, 'view', input_, 1))} | {fmt(ratio, '.3f')} | {rows} | "
                   f"{fmt(load_of(runs, 'serial', input_, 1))} |")
    out.append("")

    out.append("## The split's pre-pass\n")
    out.append("`CsvSplit_newFromFile` + `CsvSplit_scan` into N parts on N threads (at least two "
               "parts). The scan needs the bytes of every part but the last (of the last, only "
               "its first row, and only where the chain enters it inside quotes), and each "
               "part's span is scanned in N pieces that the threads share, so each thread reads "
               "about (N − 1) / N² of the input. The part parsers do not reuse the pre-pass's "
               "work: each reads and classifies its part's bytes again. GB/s per core = bytes "
               "of the input / (wall time × threads that scanned); GB/s per CPU second = bytes "
               "/ (user + system time of the process); the trivial scan's GB/s per core at the "
               "same thread count (it reads all of the input) is what this machine's memory "
               "gives each core then; medians of the rounds.\n")
    out.append("| Input | Threads | Wall ms | GB/s per core | GB/s per CPU second | CPU ms | "
               "Scan GB/s per core | Load |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|")
    for input_ in INPUTS:
        for t in thread_counts(runs, "prepass"):
            rs = runs.get(("prepass", input_, t), [])
            if not rs:
                continue
            per_core, per_cpu = prepass_rates(runs, input_, t)
            out.append(f"| {input_} | {t} | "
                       f"{statistics.median(float(r['wall_ms']) for r in rs):.2f} | "
                       f"{fmt(median_of_rounds(list(per_core.values())))} | "
                       f"{fmt(median_of_rounds(list(per_cpu.values())))} | "
                       f"{statistics.median(float(r['cpu_ms']) for r in rs):.2f} | "
                       f"{fmt(scan_per_core(runs, input_, t))} | "
                       f"{fmt(load_of(runs, 'prepass', input_, t))} |")
    out.append("")

    out.append("## The conversion\n")
    out.append("Median wall ms of the serial `parseCSVFileToFileWithOptions`, of "
               "`parseCSVFileToFileParallel` at each thread count, and of 8 threads writing the "
               "serial output's size to one file; the speed-up and the cap min(8, serial ÷ "
               "write) are medians of the rounds' own.\n")
    conv_threads = thread_counts(runs, "convert")
    out.append("| Input | Output MB | Serial ms | " +
               " | ".join(f"{t} threads ms" for t in conv_threads) +
               " | Write ms (8 threads) | Speed-up at 8 | Cap | Output same |")
    out.append("|---|---:|---:|" + "---:|" * len(conv_threads) + "---:|---:|---:|:---:|")
    for input_ in INPUTS:
        serial = runs.get(("convert-serial", input_, 1), [])
        if not serial:
            continue
        cells = []
        for t in conv_threads:
            rs = runs.get(("convert", input_, t), [])
            cells.append(fmt(statistics.median(float(r["wall_ms"]) for r in rs), ".1f")
                         if rs else "–")
        writes = runs.get(("write", input_, CONVERT_THREADS), [])
        _, _, up, cap, _ = convert_target(runs, input_)
        same = {r["same"] for t in conv_threads for r in runs.get(("compare", input_, t), [])}
        same_text = "yes" if same == {"1"} else ("NO" if "0" in same else "not compared")
        out.append(f"| {input_} | {int(serial[0]['outbytes']) / 1e6:.0f} | "
                   f"{statistics.median(float(r['wall_ms']) for r in serial):.1f} | " +
                   " | ".join(cells) + " | " +
                   (f"{statistics.median(float(r['wall_ms']) for r in writes):.1f}"
                    if writes else "–") +
                   f" | {fmt(up)} | {fmt(cap)} | {same_text} |")
    out.append("")
    if notes:
        out += [f"- {n}" for n in notes]
        out.append("")
    return "\n".join(out)


def svg(runs, meta):
    """Threads (log 2) against GB/s (log 10), one panel per input: the scan,
    the view, and where the view's target puts it (0.85 x the scan's speed-up
    over the view's 1-thread rate)."""
    threads = sorted(set(thread_counts(runs, "view")) | set(thread_counts(runs, "scan")))
    panels = [i for i in INPUTS if any((c, i, t) in runs for c in ("view", "scan")
                                       for t in threads)]
    pw, ph, ml, mt, mb_, mr, cols = 300, 210, 52, 30, 36, 14, 3
    rows_ = max(1, math.ceil(len(panels) / cols))
    # The legend takes a second line for DuckDB's entry.
    width, top = cols * (pw + ml + mr) + 10, 80 if has_duckdb(runs) else 64
    height = top + rows_ * (ph + mt + mb_) + 10
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="11">',
             '<rect width="100%" height="100%" fill="white"/>',
             f'<text x="10" y="20" font-size="14" font-weight="bold">Many cores on one file: '
             f'GB/s by the wall clock against threads (median of {meta.rounds} rounds, '
             f'{meta.mb:g} MB inputs, cores {meta.cpus})</text>']
    legend = [("#d62728", "", "trivial parallel scan (pread + memchr), the limit"),
              ("#1f77b4", "", "libCSV view over N parts (split included)"),
              ("#9467bd", "", "libCSV view over 4N parts taken in turn"),
              ("#1f77b4", "4 3", f"view target: 1-thread view × {VIEW_LIMIT} × scan speed-up")]
    if has_duckdb(runs):
        legend.append((DUCKDB_COLOUR, "", "DuckDB read_csv (reported, not judged)"))
    x, y = 10, 40
    for colour_, dash, label in legend:
        if x + 30 + 6.2 * len(label) > width:
            x, y = 10, y + 16
        d = f' stroke-dasharray="{dash}"' if dash else ""
        parts.append(f'<line x1="{x}" y1="{y}" x2="{x + 24}" y2="{y}" stroke="{colour_}" '
                     f'stroke-width="2"{d}/>')
        parts.append(f'<text x="{x + 30}" y="{y + 4}">{label}</text>')
        x += 40 + 6.2 * len(label)
    if not threads or not panels:
        parts.append('<text x="10" y="80">no measurements</text></svg>')
        return "\n".join(parts) + "\n"
    tmin, tmax = min(threads), max(threads)
    for n, input_ in enumerate(panels):
        ox = 10 + (n % cols) * (pw + ml + mr) + ml
        oy = top + (n // cols) * (ph + mt + mb_) + mt
        scan = {t: rate(runs, "scan", input_, t) for t in threads}
        view = {t: rate(runs, "view", input_, t) for t in threads}
        duck = {t: rate(runs, "duckdb", input_, t) for t in threads}
        queue = {t: rate(runs, "queue", input_, t) for t in threads if t != 1}
        target = {}
        if view.get(1):
            for t in threads:
                su = median_of_rounds(list(speedups(runs, "scan", input_, t).values()))
                if su is not None:
                    target[t] = view[1] * VIEW_LIMIT * su
        values = [v for d in (scan, view, target, duck, queue) for v in d.values() if v]
        if not values:
            continue
        lo = 10 ** math.floor(math.log10(min(values)))
        hi = 10 ** math.ceil(math.log10(max(values)))
        if hi <= lo:
            hi = lo * 10

        def px(t):
            span = math.log2(tmax / tmin) if tmax > tmin else 1
            return ox + (math.log2(t / tmin) / span) * pw

        def py(v):
            return oy + ph - (math.log10(v / lo) / math.log10(hi / lo)) * ph

        parts.append(f'<text x="{ox}" y="{oy - 8}" font-size="13" font-weight="bold">{input_}'
                     f'</text>')
        parts.append(f'<rect x="{ox}" y="{oy}" width="{pw}" height="{ph}" fill="none" '
                     f'stroke="#999"/>')
        decade = lo
        while decade <= hi * 1.0001:
            for k in (1, 2, 5):
                v = decade * k
                if lo <= v <= hi * 1.0001:
                    y = py(v)
                    parts.append(f'<line x1="{ox}" y1="{y:.1f}" x2="{ox + pw}" y2="{y:.1f}" '
                                 f'stroke="#e5e5e5"/>')
                    parts.append(f'<text x="{ox - 4}" y="{y + 4:.1f}" text-anchor="end">'
                                 f'{v:g}</text>')
            decade *= 10
        for t in threads:
            parts.append(f'<line x1="{px(t):.1f}" y1="{oy}" x2="{px(t):.1f}" y2="{oy + ph}" '
                         f'stroke="#e5e5e5"/>')
            parts.append(f'<text x="{px(t):.1f}" y="{oy + ph + 14}" text-anchor="middle">{t}'
                         f'</text>')
        parts.append(f'<text x="{ox + pw / 2}" y="{oy + ph + 28}" text-anchor="middle">threads'
                     f'</text>')
        parts.append(f'<text x="{ox - 38}" y="{oy + ph / 2}" text-anchor="middle" '
                     f'transform="rotate(-90 {ox - 38} {oy + ph / 2})">GB/s</text>')
        for series, colour_, dash in ((target, "#1f77b4", "4 3"), (duck, DUCKDB_COLOUR, ""),
                                      (scan, "#d62728", ""), (queue, "#9467bd", ""),
                                      (view, "#1f77b4", "")):
            points = [(px(t), py(v)) for t, v in sorted(series.items()) if v]
            if not points:
                continue
            d = f' stroke-dasharray="{dash}"' if dash else ""
            parts.append('<polyline fill="none" stroke-width="2" stroke="' + colour_ + '"' + d +
                         ' points="' + " ".join(f"{a:.1f},{b:.1f}" for a, b in points) + '"/>')
            if not dash:
                for a, b in points:
                    parts.append(f'<circle cx="{a:.1f}" cy="{b:.1f}" r="2.5" fill="{colour_}"/>')
                last_t = max(t for t, v in series.items() if v)
                last = series[last_t]
                parts.append(f'<text x="{px(last_t) - 4:.1f}" y="{py(last) - 6:.1f}" '
                             f'text-anchor="end" fill="{colour_}">'
                             f'{last:.{1 if last >= 1 else 2}f}</text>')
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
    p.add_argument("--cpus", default="?")
    p.add_argument("--cpu", default="unknown")
    p.add_argument("--compiler", default="unknown")
    p.add_argument("--outputs", default="?")
    p.add_argument("--elapsed", default="?")
    meta = p.parse_args()
    runs = parse(meta.results)
    failures, notes = check(runs)
    text = markdown(runs, meta, failures, notes)
    with open(meta.md, "w") as f:
        f.write("# Parallel benchmark results\n\n" + text)
    with open(meta.svg, "w") as f:
        f.write(svg(runs, meta))
    print(text)
    if failures:
        print("run.sh --parallel: CHECKS FAILED", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
