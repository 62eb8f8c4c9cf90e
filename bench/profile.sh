#!/usr/bin/env bash
# Where the library's reader spends its time: profiles bench_csv in file and
# string mode on each input and prints the top functions.
#
#   bench/profile.sh [--tool perf|callgrind] [--mb N] [--input NAME] [--mode MODE]
#
#   --tool    perf (sampling; the default when perf can record here) or
#             callgrind (instruction counts; slow, so keep --mb small)
#   --mb N    input size; default 20 for perf, 2 for callgrind
#   --input   mixed, text, num, quoted, tiny, short or all (default all)
#   --mode    file, string or both (default both)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

tool=""
mb=""
inputs="mixed text num quoted tiny short"
modes="file string"
while [ $# -gt 0 ]; do
  case "$1" in
    --tool) tool="$2"; shift 2 ;;
    --mb) mb="$2"; shift 2 ;;
    --input) [ "$2" = all ] || inputs="$2"; shift 2 ;;
    --mode) [ "$2" = both ] || modes="$2"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "profile.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$tool" ]; then
  if command -v perf >/dev/null && perf record -q -o /dev/null true >/dev/null 2>&1; then
    tool=perf
  else
    tool=callgrind
  fi
fi
[ -n "$mb" ] || { [ "$tool" = perf ] && mb=20 || mb=2; }

build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCSV_BUILD_BENCH=ON \
  -DCSV_BUILD_TESTS=OFF -DCSV_BUILD_DEMO=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
bin="$build/bench"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/csv-profile.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
"$bin/bench_gen" --mb "$mb" "$tmp"

for input in $inputs; do
  for mode in $modes; do
    echo "== $tool: bench_csv $mode $input.csv ($mb MB)"
    case "$tool" in
      perf)
        perf record -q -o "$tmp/perf.data" "$bin/bench_csv" "$mode" "$tmp/$input.csv" >/dev/null
        perf report -i "$tmp/perf.data" --stdio --no-children --sort dso,symbol \
          --percent-limit 1.5 2>/dev/null | grep -v '^#' | grep -v '^$' | awk 'NR <= 20'
        ;;
      callgrind)
        valgrind --tool=callgrind --callgrind-out-file="$tmp/callgrind.out" \
          "$bin/bench_csv" "$mode" "$tmp/$input.csv" >/dev/null 2>"$tmp/valgrind.log"
        callgrind_annotate "$tmp/callgrind.out" 2>/dev/null | sed -n '/^Ir/,$p' | awk 'NR <= 22'
        ;;
      *) echo "profile.sh: unknown tool $tool" >&2; exit 2 ;;
    esac
  done
done
