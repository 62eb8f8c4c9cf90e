#!/usr/bin/env bash
# What the place of a file parser's stream buffer in its page costs the view.
# The kernel copies a file's bytes out of the page cache into the buffer; a
# buffer a few bytes past the file's place in a page makes that copy several
# times slower, and malloc may put the buffer there, the same place every run
# of a given host. The library places the buffer itself; this puts its block
# 16 bytes past a page's start (where malloc put it in the slow case) and at
# 2048, and compares the view's CPU time on long text fields, the input where
# the copy weighs most.
#
#   bench/placement.sh [--mb N] [--rounds N] [--core N]
#
# Prints each round and the median of the rounds' own ratios (16 / 2048);
# exits 1 when that median is above 1.3 (a buffer left where malloc put it
# gave 2.2) or when no block was placed (the library no longer asks for a
# block of the size below).
set -euo pipefail
mb=50 rounds=11 core=$(($(nproc) - 1))
while [ $# -gt 0 ]; do
  case "$1" in
    --mb) mb=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    *) echo "placement.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build/bench"
"$here/run.sh" --build-only >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -O2 -shared -fPIC -o "$tmp/place_buffer.so" "$here/place_buffer.c" -ldl
"$build/bench/bench_gen" --mb "$mb" --only text "$tmp" >/dev/null
# The stream buffer's block: 64 KiB and the 64 bytes of room to place it in.
size=$((64 * 1024 + 64))
run() {
  CSV_PLACE_SIZE=$size CSV_PLACE_AT=$1 LD_PRELOAD="$tmp/place_buffer.so" \
    taskset -c "$core" "$build/bench/bench_view" --host light file "$tmp/text.csv" 2>"$tmp/err"
}
ratios=()
for ((r = 1; r <= rounds; r++)); do
  slow=$(run 16 | sed -n 's/.* ms=\([^ ]*\).*/\1/p')
  grep -q "placed [1-9]" "$tmp/err" || { echo "placement.sh: no block of $size bytes was placed" >&2; exit 1; }
  fine=$(run 2048 | sed -n 's/.* ms=\([^ ]*\).*/\1/p')
  ratio=$(awk -v a="$slow" -v b="$fine" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$ratio")
  echo "round $r: at 16: $slow ms, at 2048: $fine ms, ratio $ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "median ratio (16 / 2048): $median (limit 1.3)"
awk -v m="$median" 'BEGIN { exit !(m <= 1.3) }'
