#!/usr/bin/env bash
# The parallel calls on a machine of two cores: are they ever slower than the
# serial ones? Pins every command to two cores and, for each input kind and
# size, runs back to back in pairs, in alternating order: one parser over the
# whole file through the view (`bench_parallel serial`) against the split into
# 2 parts read on 2 threads (`bench_parallel view ... 2`, split included), and
# the serial conversion against parseCSVFileToFileParallel on 2 threads. Each
# figure is the median of the pairs' own ratios of wall time (a speed-up is
# elapsed time), with the smallest and largest; a single read here takes a few
# milliseconds, so many pairs are needed. Below 8 MiB the library's parallel
# calls use one thread (the split's scan and the conversion); the host's two
# part threads still run, so the view's figure there is the host's choice.
#
#   bench/two_cores.sh [--cores A,B] [--sizes "4 9 17"] [--pairs N] [--out DIR]
#
#   --cores A,B  the two cores (taskset -c); default the first two this shell
#                may use
#   --sizes      input sizes in MB (10^6 bytes); default "4 9 17"
#   --pairs N    pairs per figure; default 21
#   --out DIR    where results.md goes; default build/bench/two-cores
#
# Exits 1 when the view over 2 parts is slower than the serial read (a median
# ratio above 1) on an input of 8 MiB or more. The conversion's figures are
# reported beside it: its output is written on one thread, so on two cores it
# gains little where writing is most of the work.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bench/bench"

cores=""
sizes="4 9 17"
pairs=21
out="$root/build/bench/two-cores"
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --pairs) pairs="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "two_cores.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$pairs" -ge 1 ] || { echo "two_cores.sh: --pairs must be at least 1" >&2; exit 2; }
command -v taskset >/dev/null || { echo "two_cores.sh: needs taskset (util-linux)" >&2; exit 1; }
if [ -z "$cores" ]; then
  cores=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[:2])))')
fi
case "$cores" in
  *,*) ;;
  *) echo "two_cores.sh: --cores needs two cores, as A,B (this machine gave: $cores)" >&2; exit 1 ;;
esac

"$root/bench/run.sh" --build-only >/dev/null
cmake --build "$root/build/bench" --target bench_parallel >/dev/null

tmp="$(mktemp -d "${TMPDIR:-/tmp}/csv-two-cores.XXXXXX")"
conv="$tmp"
[ -w /dev/shm ] && conv="$(mktemp -d /dev/shm/csv-two-cores.XXXXXX)"
trap 'rm -rf "$tmp"; [ "$conv" = "$tmp" ] || rm -rf "$conv"' EXIT
mkdir -p "$out"
pin=(taskset -c "$cores")
inputs=(mixed text num quoted tiny short)

wall() { sed -n 's/.* wall_ms=\([0-9.]*\).*/\1/p'; }
rows_of() { sed -n 's/.* rows=\([0-9]*\) .*/\1/p'; }

echo "== two cores ($cores), $pairs pairs a figure, sizes $sizes MB"
raw="$out/pairs.txt"
: >"$raw"
for mb in $sizes; do
  mkdir -p "$tmp/$mb"
  "$bin/bench_gen" --mb "$mb" "$tmp/$mb" >/dev/null
  for input in "${inputs[@]}"; do
    file="$tmp/$mb/$input.csv"
    bytes=$(stat -c %s "$file")
    cat "$file" >/dev/null # into the page cache
    for ((i = 1; i <= pairs; i++)); do
      # Odd pairs run the serial call first, even pairs the parallel one.
      if ((i % 2)); then
        s=$("${pin[@]}" "$bin/bench_parallel" serial "$file")
        p=$("${pin[@]}" "$bin/bench_parallel" view "$file" 2)
        cs=$("${pin[@]}" "$bin/bench_parallel" convert "$file" 0 "$conv/serial.txt")
        cp=$("${pin[@]}" "$bin/bench_parallel" convert "$file" 2 "$conv/parallel.txt")
      else
        p=$("${pin[@]}" "$bin/bench_parallel" view "$file" 2)
        s=$("${pin[@]}" "$bin/bench_parallel" serial "$file")
        cp=$("${pin[@]}" "$bin/bench_parallel" convert "$file" 2 "$conv/parallel.txt")
        cs=$("${pin[@]}" "$bin/bench_parallel" convert "$file" 0 "$conv/serial.txt")
      fi
      if [ "$i" -eq 1 ]; then
        # The parallel reads must find the serial rows and bytes.
        [ "$(rows_of <<<"$s")" = "$(rows_of <<<"$p")" ] ||
          { echo "!! $input $mb MB: the view over 2 parts found other rows" >&2; exit 1; }
        cmp -s "$conv/serial.txt" "$conv/parallel.txt" ||
          { echo "!! $input $mb MB: the parallel conversion wrote other bytes" >&2; exit 1; }
      fi
      echo "$mb $input $bytes $(wall <<<"$s") $(wall <<<"$p") $(wall <<<"$cs") $(wall <<<"$cp")" >>"$raw"
    done
    rm -f "$conv/serial.txt" "$conv/parallel.txt"
  done
  rm -rf "${tmp:?}/$mb"
done

python3 - "$raw" "$out/results.md" "$cores" "$pairs" <<'EOF'
import statistics, sys
raw, md, cores, pairs = sys.argv[1:]
rows = {}
for line in open(raw):
    mb, kind, size, s, p, cs, cp = line.split()
    rows.setdefault((int(mb), kind, int(size)), []).append(tuple(map(float, (s, p, cs, cp))))
threshold = 8 << 20
out = [
    f"# Two cores ({cores}): the parallel calls against the serial ones",
    "",
    f"Wall time; each ratio is the median of {pairs} pairs' own ratios (smallest–largest), "
    "the two calls of a pair back to back in alternating order. Below 8 MiB the library's "
    "parallel calls use one thread. Judged, for inputs of 8 MiB or more: the view over 2 "
    "parts is never slower than the serial read (median ratio ≤ 1). The conversion is "
    "reported beside it, not judged.",
    "",
    "| Input | MB | Serial view, ms | View over 2 parts / serial | Serial conversion, ms "
    "| Parallel conversion (2 threads) / serial | Judged | Met |",
    "|---|---:|---:|---:|---:|---:|:---:|:---:|",
]
failed = []
order = ["mixed", "text", "num", "quoted", "tiny", "short"]
for (mb, kind, size), runs in sorted(rows.items(), key=lambda r: (r[0][0], order.index(r[0][1]))):
    view = [p / s for s, p, _, _ in runs]
    conv = [cp / cs for _, _, cs, cp in runs]
    judged = size >= threshold
    met = statistics.median(view) <= 1
    if judged and not met:
        failed.append(f"{kind} {mb} MB")
    out.append(
        f"| {kind} | {mb} | {statistics.median(s for s, _, _, _ in runs):.1f} "
        f"| {statistics.median(view):.3f} ({min(view):.2f}–{max(view):.2f}) "
        f"| {statistics.median(cs for _, _, cs, _ in runs):.1f} "
        f"| {statistics.median(conv):.3f} ({min(conv):.2f}–{max(conv):.2f}) "
        f"| {'yes' if judged else 'no'} | {('yes' if met else 'NO') if judged else ''} |")
open(md, "w").write("\n".join(out) + "\n")
print("\n".join(out))
if failed:
    print("!! slower than the serial call: " + ", ".join(failed))
    sys.exit(1)
EOF
