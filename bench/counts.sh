#!/usr/bin/env bash
# Instructions and mispredicted branches per field of every reader, counted by
# valgrind's cachegrind with its branch predictor model (--branch-sim=yes
# --cache-sim=no), for machines without hardware counters to read (this VM has
# none). Builds the drivers as run.sh does (run.sh --build-only), generates the
# inputs small, runs every file and string command of run.sh with each of its
# hosts under cachegrind, once on the input and once on its first row alone,
# and divides the difference of the counts by the difference of the fields, so
# that starting the process, loading the library and setting up the reader do
# not count. Conversions are left out: their output is tallied after the clock
# but within the counts.
#
#   bench/counts.sh [--mb N] [--input NAME|all] [--only PATTERN] [--out DIR]
#                   [--tmp DIR]
#
#   --mb N        size of each input in MB (10^6 bytes); default 1
#                 (cachegrind runs a reader some 50 times slower)
#   --input NAME  mixed, text, num, quoted, tiny, short or all (default all)
#   --only PAT    only the commands whose name matches the extended regular
#                 expression PAT (say 'view|separators')
#   --out DIR     where counts.md and counts.txt go (default build/bench/counts)
#   --tmp DIR     where the inputs and cachegrind's files go (default: a new
#                 directory under ${TMPDIR:-/tmp}, removed at the end)
#
# The model is cachegrind's, one typical of processors of about 2004 (for
# conditional branches 16 384 2-bit counters indexed by the branch's address
# and the outcomes of the last few branches; for indirect ones the last target
# by address): its mispredictions show where a reader branches on the data,
# not what a given processor would do.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mb=1
want_input=all
only=""
out="$root/build/bench/counts"
tmp=""
while [ $# -gt 0 ]; do
  case "$1" in
    --mb) mb="$2"; shift 2 ;;
    --input) want_input="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --tmp) tmp="$2"; shift 2 ;;
    -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "counts.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
command -v valgrind >/dev/null ||
  { echo "counts.sh: valgrind not found (apt-get install valgrind)" >&2; exit 1; }

"$root/bench/run.sh" --build-only
bin="$root/build/bench/bench"

if [ -z "$tmp" ]; then
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/csv-counts.XXXXXX")"
  trap 'rm -rf "$tmp"' EXIT
else
  mkdir -p "$tmp"
fi
# The inputs, and each one's first row (the generator stops at the first row
# end at or past the size asked for: one byte asks for one row).
mkdir -p "$tmp/full" "$tmp/row"
"$bin/bench_gen" --mb "$mb" "$tmp/full"
"$bin/bench_gen" --mb 0.000001 "$tmp/row"

inputs=(mixed text num quoted tiny short)
[ "$want_input" = all ] || inputs=("$want_input")
all="${inputs[*]}"
# shellcheck source=bench/commands.sh
. "$root/bench/commands.sh"

# count PROGRAM HOST MODE INPUT: "Ir Bc Bcm Bi Bim fields bytes" of one run.
count() {
  local file="$tmp/cachegrind.out" line
  rm -f "$file"
  if ! line=$(valgrind --tool=cachegrind --branch-sim=yes --cache-sim=no \
      --cachegrind-out-file="$file" "$bin/$1" --host "$2" "$3" "$4" 2>"$tmp/valgrind.log"); then
    echo "counts.sh: $1 --host $2 $3 $4 failed under valgrind:" >&2
    tail -n 5 "$tmp/valgrind.log" >&2
    return 1
  fi
  local fields bytes
  fields=$(sed 's/.* fields=\([0-9]*\).*/\1/' <<<"$line")
  bytes=$(sed 's/.* bytes=\([0-9]*\).*/\1/' <<<"$line")
  awk -v fields="$fields" -v bytes="$bytes" '
    /^events:/ { for (i = 2; i <= NF; i++) name[i - 1] = $i }
    /^summary:/ { for (i = 2; i <= NF; i++) v[name[i - 1]] = $i }
    END { printf "%s %s %s %s %s %s %s\n", v["Ir"], v["Bc"], v["Bcm"], v["Bi"] + 0, v["Bim"] + 0,
          fields, bytes }' "$file"
}

raw="$tmp/counts.txt"
: >"$raw"
echo "== cachegrind, $mb MB inputs (each command also on the input's first row)"
for input in "${inputs[@]}"; do
  for entry in "${commands[@]}"; do
    IFS='|' read -r base program mode sets hosts <<<"$entry"
    [ "$mode" = convert ] && continue
    # The costs beside the readers (a copy, a write, the allocations alone)
    # read no fields of their own to count per field.
    [ "$program" = bench_costs ] && continue
    case " $sets " in *" $input "*) ;; *) continue ;; esac
    [ -x "$bin/$program" ] || continue
    for host in $hosts; do
      name=$(command_name "$base" "$host")
      if [ -n "$only" ] && ! grep -Eq -- "$only" <<<"$name"; then
        continue
      fi
      big=$(count "$program" "$host" "$mode" "$tmp/full/$input.csv")
      small=$(count "$program" "$host" "$mode" "$tmp/row/$input.csv")
      echo "command=$name set=$input $big $small" | awk '{
        printf "command=%s set=%s", substr($1, 9), substr($2, 5)
        split("ir bc bcm bi bim fields bytes", key, " ")
        for (i = 1; i <= 7; i++) printf " %s=%s row_%s=%s", key[i], $(i + 2), key[i], $(i + 9)
        printf "\n" }' >>"$raw"
      tail -n 1 "$raw" | awk '{
        for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
        f = v["fields"] - v["row_fields"]
        if (f <= 0) { printf "   %-26s %-6s no fields\n", v["command"], v["set"]; exit }
        printf "   %-26s %-6s %8.1f instructions, %6.3f mispredicted branches per field\n",
          v["command"], v["set"], (v["ir"] - v["row_ir"]) / f,
          (v["bcm"] + v["bim"] - v["row_bcm"] - v["row_bim"]) / f }'
    done
  done
done

mkdir -p "$out"
cp "$raw" "$out/counts.txt"
python3 - "$raw" "$mb" "$(valgrind --version)" >"$out/counts.md" <<'EOF'
import sys

raw, mb, version = sys.argv[1:4]
rows = []
for line in open(raw):
    v = dict(item.split("=", 1) for item in line.split())
    rows.append(v)
print("# Instruction and branch counts\n")
print(f"Counted by {version}'s cachegrind (`--branch-sim=yes --cache-sim=no`) on inputs of "
      f"{mb} MB, each figure the difference between the run over the input and the run over "
      f"its first row alone, per field of that difference (a field end or row end for the "
      f"`-nohost` commands). The mispredictions are those of cachegrind's predictor model, "
      f"conditional and indirect branches together: they show where a reader branches on the "
      f"data, not what a given processor does.\n")
print("| Command | Input | Instructions per field | Instructions per byte | Branches per field | "
      "Mispredicted per field | Mispredicted per branch |")
print("|---|---|---:|---:|---:|---:|---:|")
for v in rows:
    d = {k: float(v[k]) - float(v["row_" + k]) for k in ("ir", "bc", "bcm", "bi", "bim",
                                                         "fields", "bytes")}
    if d["fields"] <= 0:
        continue
    branches = d["bc"] + d["bi"]
    missed = d["bcm"] + d["bim"]
    rate = missed / branches if branches > 0 else 0.0
    print(f"| `{v['command']}` | {v['set']} | {d['ir'] / d['fields']:.1f} | "
          f"{d['ir'] / d['bytes']:.2f} | {branches / d['fields']:.2f} | "
          f"{missed / d['fields']:.3f} | {rate:.3f} |")
EOF
echo "== counts in $out/counts.md and counts.txt"
