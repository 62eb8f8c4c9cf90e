#!/usr/bin/env bash
# String mode's copy of a large text: builds bench_string_copy (Release,
# build/bench) and runs it pinned to one core, optionally after filling the
# page cache, so that free memory is scarce and fragmented as on a machine
# that has been up for a while (where asking for huge pages makes the kernel
# compact memory on the caller's thread).
#
#   bench/string_copy.sh [--runs N] [--mb N]... [--core N] [--fill-cache GB] [--tmp DIR]
#
#   --runs N         runs of every way and size; default 20
#   --mb N           a text size in MB (10^6 bytes), repeatable; default 20 and 100
#   --core N         the core to run on (taskset -c); default the last core this
#                    shell may use
#   --fill-cache GB  first write a file of GB GiB and read it back, so that the
#                    page cache fills the free memory; the file is removed at the end
#   --tmp DIR        where that file goes; default ${TMPDIR:-/tmp}
#
# It prints, for each size, the median and 95th percentile of system, CPU and
# wall time of each way to copy the text (bench/string_copy.c tells them), and
# the page cache and free memory before the runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

runs=20
sizes=()
core=""
fill=0
tmp="${TMPDIR:-/tmp}"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --mb) sizes+=(--mb "$2"); shift 2 ;;
    --core) core="$2"; shift 2 ;;
    --fill-cache) fill="$2"; shift 2 ;;
    --tmp) tmp="$2"; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "string_copy.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build="$root/build/bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCSV_BUILD_BENCH=ON \
    -DCSV_BUILD_TESTS=OFF -DCSV_BUILD_DEMO=OFF >/dev/null
fi
cmake --build "$build" --target bench_string_copy -j"$(nproc)" >/dev/null

if [ -z "$core" ]; then
  core=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')
fi

if [ "$fill" -gt 0 ]; then
  need_kib=$(((fill + 1) * 1024 * 1024))
  free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
  if [ "$free_kib" -lt "$need_kib" ]; then
    echo "string_copy.sh: $tmp has $((free_kib / 1024)) MiB free, filling the cache needs $((need_kib / 1024)) MiB" >&2
    exit 1
  fi
  filler="$(mktemp "$tmp/string-copy-cache.XXXXXX")"
  trap 'rm -f "$filler"' EXIT
  echo "== filling the page cache: writing and reading $fill GiB ($filler)"
  dd if=/dev/zero of="$filler" bs=1M count=$((fill * 1024)) status=none
  cat "$filler" >/dev/null
fi

awk '/^(MemFree|Cached|MemAvailable):/ { printf "%s %d MiB  ", $1, $2 / 1024 } END { print "" }' /proc/meminfo
echo "transparent huge pages: enabled $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo '?')," \
  "defrag $(cat /sys/kernel/mm/transparent_hugepage/defrag 2>/dev/null || echo '?')"
taskset -c "$core" "$build/bench/bench_string_copy" --runs "$runs" "${sizes[@]+"${sizes[@]}"}"
