#!/usr/bin/env bash
# The benchmark in one command: builds the drivers (Release, build/bench),
# generates the three inputs into a temporary directory, runs every command on
# every input in turn, round after round, checks that the readers agree, and
# writes bench/results.md and bench/results.svg.
#
#   bench/run.sh [--mb N] [--rounds N] [--quick] [--tmp DIR] [--out DIR] [--keep]
#
#   --mb N       size of each input in MB (10^6 bytes); default 100
#   --rounds N   rounds of every command; default 7 (at least 1; 5 or more for
#                figures worth quoting)
#   --quick      20 MB and 3 rounds, results written to build/bench/quick
#                instead of bench/
#   --tmp DIR    where the inputs and conversion outputs go (default: a new
#                directory under ${TMPDIR:-/tmp}, removed at the end)
#   --out DIR    where results.md and results.svg go
#   --keep       keep the temporary directory
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mb=100
rounds=7
out="$root/bench"
tmp=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --mb) mb="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --quick) mb=20; rounds=3; out="$root/build/bench/quick"; shift ;;
    --tmp) tmp="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$rounds" -ge 1 ] || { echo "run.sh: --rounds must be at least 1" >&2; exit 2; }

# Peer library: Debian's libcsv.
if [ ! -f /usr/include/csv.h ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "== installing libcsv-dev"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libcsv-dev >/dev/null 2>&1 ||
    { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libcsv-dev; }
fi

echo "== building (Release, build/bench)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCSV_BUILD_BENCH=ON \
  -DCSV_BUILD_TESTS=OFF -DCSV_BUILD_DEMO=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
bin="$build/bench"

if [ -z "$tmp" ]; then
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/csv-bench.XXXXXX")"
  [ "$keep" -eq 1 ] || trap 'rm -rf "$tmp"' EXIT
else
  mkdir -p "$tmp"
fi

# Room: three inputs and two conversion outputs (about 1.3 times an input each)
# on disk; the input twice over plus a margin in memory for string mode.
need_kib=$(awk -v mb="$mb" 'BEGIN { printf "%d", mb * 6 * 1e6 / 1024 + 65536 }')
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "run.sh: $tmp has $((free_kib / 1024)) MiB free, the run needs $((need_kib / 1024)) MiB" >&2
  exit 1
fi
mem_kib=$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)
need_mem=$(awk -v mb="$mb" 'BEGIN { printf "%d", mb * 3 * 1e6 / 1024 + 65536 }')
if [ "$mem_kib" -lt "$need_mem" ]; then
  echo "run.sh: $((mem_kib / 1024)) MiB of memory available, the run needs $((need_mem / 1024)) MiB" >&2
  exit 1
fi

echo "== generating 3 inputs of $mb MB in $tmp"
"$bin/bench_gen" --mb "$mb" "$tmp"

# name|program|mode|inputs
commands=(
  "csv-file|bench_csv|file|mixed text num"
  "csv-string|bench_csv|string|mixed text num"
  "csv-convert|bench_csv|convert|mixed text num"
  "libcsv-file|bench_libcsv|file|mixed text num"
  "libcsv-string|bench_libcsv|string|mixed text num"
  "reference-file|bench_reference|file|mixed text num"
  "reference-string|bench_reference|string|mixed text num"
  "reference-convert|bench_reference|convert|mixed text num"
  "floor-file|bench_floor|file|mixed num"
  "floor-string|bench_floor|string|mixed num"
)

results="$tmp/results.txt"
: >"$results"
start=$(date +%s)
for round in $(seq 1 "$rounds"); do
  echo "== round $round of $rounds"
  for input in mixed text num; do
    for entry in "${commands[@]}"; do
      IFS='|' read -r name program mode inputs <<<"$entry"
      case " $inputs " in *" $input "*) ;; *) continue ;; esac
      output="$tmp/out-$name-$input.txt"
      rm -f "$output"
      args=("$mode" "$tmp/$input.csv")
      [ "$mode" = convert ] && args+=("$output")
      if ! line=$("$bin/$program" "${args[@]}"); then
        echo "run.sh: $name on $input failed" >&2
        exit 1
      fi
      rm -f "$output"
      echo "round=$round command=$name set=$input $line" >>"$results"
      printf '   %-18s %-6s %s\n' "$name" "$input" "$(sed 's/.* ms=\([^ ]*\).*/\1 ms/' <<<"$line")"
    done
  done
done
elapsed=$(($(date +%s) - start))

mkdir -p "$out"
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
python3 "$root/bench/report.py" --results "$results" --md "$out/results.md" --svg "$out/results.svg" \
  --mb "$mb" --rounds "$rounds" --cores "$(nproc)" --cpu "${cpu:-unknown}" \
  --compiler "$(${CC:-cc} --version | head -n 1)" \
  --libcsv "$(dpkg-query -W -f '${Version}' libcsv-dev 2>/dev/null || echo unknown)" \
  --elapsed "$elapsed"
cp "$results" "$out/results.txt"
echo "== results in $out/results.md and $out/results.svg (runs took ${elapsed} s)"
