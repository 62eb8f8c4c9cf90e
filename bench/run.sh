#!/usr/bin/env bash
# The benchmark in one command: builds the drivers (Release, build/bench) and
# zsv (a peer, from its sources), checks the separator pass against its
# bytewise rules, generates the six inputs into a temporary directory, runs
# every command on every input in turn, each reader once with each host (full:
# the checksum of every byte; light: each field's length and first byte; the
# separator pass also with none), then the small parses (a parser per two-row
# text, bench_small), round after round, each pinned to one core, checks that
# the readers agree, and writes results.md, results.txt and results.svg (by
# default into bench/, replacing the committed ones).
#
#   bench/run.sh [--mb N] [--rounds N] [--quick] [--core N] [--zsv DIR]
#                [--tmp DIR] [--out DIR] [--keep] [--build-only] [--install-peers]
#   bench/run.sh --parallel [--mb N] [--rounds N] [--threads LIST]
#                [--convert-threads LIST] [--cpus LIST] [--tmp DIR] [--out DIR]
#                [--keep] [--duckdb]
#
#   --parallel   many cores on one file instead (bench/parallel.sh says what it
#                runs and takes the options after --parallel): the trivial
#                parallel scan, the library's split, part parsers and parallel
#                conversion, by the wall clock; results_parallel.md, .txt and
#                .svg. Inputs of 1000 MB by default. With --duckdb, DuckDB's
#                read_csv beside the view (its Node binding from npm).
#   --mb N       size of each input in MB (10^6 bytes); default 100
#   --rounds N   rounds of every command; default 7 (at least 1; 5 or more for
#                figures worth quoting)
#   --quick      20 MB and 3 rounds, results written to build/bench/quick
#                instead of bench/
#   --core N     the core every command runs on (taskset -c); default the last
#                core this shell may use
#   --zsv DIR    zsv's sources (default ../shared/peers/zsv or
#                ../../shared/peers/zsv from the repository); zsv is skipped,
#                with a message, when they are missing or do not build
#   --tmp DIR    where the inputs and conversion outputs go (default: a new
#                directory under ${TMPDIR:-/tmp}, removed at the end)
#   --out DIR    where results.md, results.txt and results.svg go
#   --keep       keep the temporary directory
#   --rss-mb N   after the rounds, the file mode's peak RSS over one "mixed"
#                input of N MB (default ten times --mb; 0: not measured), to
#                compare with its RSS over the benchmark's input; skipped, with
#                a message, when the disk lacks room for it
#   --build-only build the drivers (and zsv) into build/bench and stop
#   --install-peers  install Debian's libcsv-dev with apt-get when it is
#                missing (otherwise the script prints the command and stops)
#
# Each driver times its own reading by CPU time (user + system). A round runs
# every command and host once, back to back, so the report judges every ratio
# by the median across rounds of each round's own ratio, all from this one run.
# A default run (100 MB, 7 rounds) takes about 20 minutes on a machine like the
# one of the committed results.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mb=100
rounds=7
out="$root/bench"
tmp=""
keep=0
build_only=0
core=""
zsv=""
install_peers=0
rss_mb=""
parallel=0
parallel_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --mb) mb="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --quick) mb=20; rounds=3; out="$root/build/bench/quick"; shift ;;
    --core) core="$2"; shift 2 ;;
    --zsv) zsv="$2"; shift 2 ;;
    --tmp) tmp="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --rss-mb) rss_mb="$2"; shift 2 ;;
    --build-only) build_only=1; shift ;;
    --install-peers) install_peers=1; shift ;;
    --parallel) parallel=1; shift; parallel_args=("$@"); break ;;
    -h|--help) sed -n '2,50p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$rounds" -ge 1 ] || { echo "run.sh: --rounds must be at least 1" >&2; exit 2; }
[ -n "$rss_mb" ] || rss_mb=$(awk -v mb="$mb" 'BEGIN { printf "%g", mb * 10 }')

# Peer library: Debian's libcsv, installed only when asked (--install-peers).
if [ ! -f /usr/include/csv.h ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  if [ "$install_peers" -eq 0 ]; then
    echo "run.sh: the peer library libcsv is not installed; install it with" >&2
    echo "  $SUDO apt-get install libcsv-dev" >&2
    echo "or run bench/run.sh --install-peers to have it installed" >&2
    exit 2
  fi
  echo "== installing libcsv-dev"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libcsv-dev >/dev/null 2>&1 ||
    { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libcsv-dev; }
fi

build="$root/build/bench"
mkdir -p "$build"

# zsv as one object, as its SOURCE.md says; AVX2 only where this machine has it.
if [ -z "$zsv" ]; then
  for d in "$root/../shared/peers/zsv" "$root/../../shared/peers/zsv"; do
    [ -f "$d/src/zsv.c" ] && { zsv="$d"; break; }
  done
fi
zsv_object=""
zsv_include=""
zsv_info="zsv skipped: sources not found"
if [ "$parallel" -eq 1 ]; then
  zsv_info="zsv not used by the parallel mode"
elif [ -z "$zsv" ] || [ ! -f "$zsv/src/zsv.c" ]; then
  echo "== zsv: sources not found (../shared/peers/zsv); skipping zsv and leaving its targets"
  echo "   unmeasured. Its sources are in its public repository, and the committed results used"
  echo "   commit e89322a:"
  echo "     git clone https://github.com/liquidaty/zsv build/zsv-src"
  echo "     git -C build/zsv-src checkout e89322a"
  echo "   then run bench/run.sh --zsv build/zsv-src"
else
  zsv="$(cd "$zsv" && pwd)"
  simd=-msse2
  grep -qw avx2 /proc/cpuinfo 2>/dev/null && simd="-mavx2 -msse2"
  zsv_flags="-O3 $simd -fsigned-char -std=gnu11 -D_GNU_SOURCE -DNDEBUG -DNO_THREADING"
  mkdir -p "$build/zsv/stub"
  # zsv.h always turns on ZSV_EXTRAS, which includes <sqlite3.h> though the
  # parser uses none of it: an empty stand-in where the header is missing.
  : >"$build/zsv/stub/sqlite3.h"
  echo "== building zsv ($simd) from $zsv"
  # shellcheck disable=SC2086
  if gcc $zsv_flags -I "$zsv/include" -I "$zsv/src" -c "$zsv/src/zsv.c" \
       -o "$build/zsv/zsv.o" 2>"$build/zsv/build.log" ||
     gcc $zsv_flags -I "$zsv/include" -I "$zsv/src" -I "$build/zsv/stub" -c "$zsv/src/zsv.c" \
       -o "$build/zsv/zsv.o" 2>"$build/zsv/build.log"; then
    zsv_object="$build/zsv/zsv.o"
    zsv_include="$zsv/include"
    commit=$(sed -n 's/.*commit \([0-9a-f]\{6,\}\).*/\1/p' "$zsv/SOURCE.md" 2>/dev/null | head -n 1)
    zsv_info="zsv ${commit:-unknown} ($zsv_flags)"
  else
    echo "== zsv: does not build here (see $build/zsv/build.log); skipping zsv"
    sed -n '1,5p' "$build/zsv/build.log" | sed 's/^/   /'
    zsv_info="zsv skipped: it did not build here"
  fi
fi

echo "== building (Release, build/bench)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCSV_BUILD_BENCH=ON \
  -DCSV_BUILD_TESTS=OFF -DCSV_BUILD_DEMO=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
  -DCSV_BENCH_ZSV_OBJECT="$zsv_object" -DCSV_BENCH_ZSV_INCLUDE="$zsv_include" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
bin="$build/bench"

# The row view: only when the library exports it.
view_info="skipped: the library does not export CsvParser_getRowView"
lib="$(find "$build" -maxdepth 1 -name 'libCSV.so' | head -n 1)"
if [ -z "$lib" ] || ! nm -D --defined-only "$lib" | grep -qw CsvParser_getRowView; then
  echo "== view: the library does not export CsvParser_getRowView; skipping the view driver"
  rm -f "$bin/bench_view"
elif ! cmake --build "$build" --target bench_view >"$build/bench_view.log" 2>&1; then
  echo "== view: the driver does not build (see $build/bench_view.log); skipping it"
  view_info="skipped: the driver did not build against include/CSV.h"
  rm -f "$bin/bench_view"
else
  view_info="built"
fi
[ -n "$zsv_object" ] || rm -f "$bin/bench_zsv" "$bin/bench_zsv_view"

# Small parses: only when the library exports the view and the position too.
small_info="built"
if [ -z "$lib" ] || ! nm -D --defined-only "$lib" | grep -qw CsvParser_getRowView ||
   ! nm -D --defined-only "$lib" | grep -qw CsvParser_getRowPosition; then
  echo "== small: the library lacks CsvParser_getRowView or CsvParser_getRowPosition; skipping them"
  small_info="skipped: the library does not export CsvParser_getRowView and CsvParser_getRowPosition"
  rm -f "$bin/bench_small"
elif ! cmake --build "$build" --target bench_small >"$build/bench_small.log" 2>&1; then
  echo "== small: the driver does not build (see $build/bench_small.log); skipping it"
  small_info="skipped: the driver did not build against include/CSV.h"
  rm -f "$bin/bench_small"
fi

[ "$build_only" -eq 0 ] || { echo "== drivers in $bin"; exit 0; }

# The parallel mode: only when the library exports the split, the part parser
# and the parallel conversion.
if [ "$parallel" -eq 1 ]; then
  for call in CsvSplit_newFromFile CsvSplit_scan CsvParser_newPart parseCSVFileToFileParallel; do
    if [ -z "$lib" ] || ! nm -D --defined-only "$lib" | grep -qw "$call"; then
      echo "run.sh: the library does not export $call; the parallel mode has nothing to measure" >&2
      exit 1
    fi
  done
  if ! cmake --build "$build" --target bench_parallel >"$build/bench_parallel.log" 2>&1; then
    echo "run.sh: bench_parallel does not build (see $build/bench_parallel.log)" >&2
    exit 1
  fi
  exec bash "$root/bench/parallel.sh" "${parallel_args[@]}"
fi

# One core for every command.
pin=()
if command -v taskset >/dev/null; then
  if [ -z "$core" ]; then
    core=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')
  fi
  pin=(taskset -c "$core")
  echo "== every command pinned to core $core"
else
  echo "== taskset not found: commands run unpinned"
  core="unpinned"
fi

if [ -z "$tmp" ]; then
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/csv-bench.XXXXXX")"
  [ "$keep" -eq 1 ] || trap 'rm -rf "$tmp"' EXIT
else
  mkdir -p "$tmp"
fi

# Room: six inputs, the six conversion outputs kept for write-output and two
# more being written (about 1.3 times an input each) on disk; the input twice
# over plus a margin in memory for string mode.
need_kib=$(awk -v mb="$mb" 'BEGIN { printf "%d", mb * 17 * 1e6 / 1024 + 65536 }')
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

# The separator pass against its bytewise rules, both kernels and modes.
if [ -x "$bin/bench_separators" ]; then
  echo "== checking the separator pass"
  "$bin/bench_separators" check | sed 's/^/   /'
else
  echo "== separators: no driver on this processor; its targets stay unmeasured"
fi

inputs=(mixed text num quoted tiny short)
echo "== generating ${#inputs[@]} inputs of $mb MB in $tmp"
"$bin/bench_gen" --mb "$mb" "$tmp"

all="${inputs[*]}"
# shellcheck source=bench/commands.sh
. "$root/bench/commands.sh"

results="$tmp/results.txt"
: >"$results"
start=$(date +%s)
for round in $(seq 1 "$rounds"); do
  echo "== round $round of $rounds"
  for input in "${inputs[@]}"; do
    for entry in "${commands[@]}"; do
      IFS='|' read -r base program mode sets hosts <<<"$entry"
      case " $sets " in *" $input "*) ;; *) continue ;; esac
      [ -x "$bin/$program" ] || continue
      for host in $hosts; do
        name=$(command_name "$base" "$host")
        output="$tmp/out-$name-$input.txt"
        rm -f "$output"
        args=(--host "$host" "$mode" "$tmp/$input.csv")
        [ "$mode" = convert ] && args+=("$output")
        # Writing the conversion's output again: what writing it costs.
        [ "$mode" = write ] && args=(--host "$host" write "$tmp/converted-$input.txt" "$output")
        if ! line=$("${pin[@]}" "$bin/$program" "${args[@]}"); then
          echo "run.sh: $name on $input failed" >&2
          exit 1
        fi
        if [ "$name" = csv-convert ]; then
          mv -f "$output" "$tmp/converted-$input.txt"
        fi
        rm -f "$output"
        echo "round=$round command=$name set=$input $line" >>"$results"
        printf '   %-25s %-6s %s\n' "$name" "$input" "$(sed 's/.* ms=\([^ ]*\).*/\1 ms/' <<<"$line")"
      done
    done
  done
  # Small parses: the three variants back to back in every round, so that each
  # round gives its own ratios.
  for variant in row view position; do
    [ -x "$bin/bench_small" ] || break
    if ! line=$("${pin[@]}" "$bin/bench_small" "$variant"); then
      echo "run.sh: small-$variant failed" >&2
      exit 1
    fi
    echo "round=$round command=small-$variant set=small $line" >>"$results"
    printf '   %-25s %-6s %s\n' "small-$variant" small \
      "$(sed 's/.*us_per_parse=\([^ ]*\).*/\1 us per parse/' <<<"$line")"
  done
done
# File mode's peak RSS over a large input: the same as over the benchmark's
# input when the parser's memory is bounded by its window.
if [ "$rss_mb" != 0 ]; then
  big="$tmp/big"
  need=$(awk -v mb="$rss_mb" 'BEGIN { printf "%d", mb * 1e6 / 1024 + 65536 }')
  if [ "$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')" -lt "$need" ]; then
    echo "== peak RSS over $rss_mb MB: skipped, $tmp lacks $((need / 1024)) MiB free"
  else
    echo "== peak RSS over one input of $rss_mb MB"
    mkdir -p "$big"
    "$bin/bench_gen" --mb "$rss_mb" --only mixed "$big"
    for entry in "csv-file|bench_csv" "view-file|bench_view"; do
      IFS='|' read -r name program <<<"$entry"
      [ -x "$bin/$program" ] || continue
      if ! line=$("${pin[@]}" "$bin/$program" file "$big/mixed.csv"); then
        echo "run.sh: $name on the $rss_mb MB input failed" >&2
        exit 1
      fi
      echo "round=0 command=$name-big set=mixed $line" >>"$results"
      printf '   %-25s %-6s %s\n' "$name-big" mixed "$(sed 's/.* rss_kib=\([^ ]*\).*/\1 KiB peak RSS/' <<<"$line")"
    done
    rm -rf "$big"
  fi
fi
elapsed=$(($(date +%s) - start))

mkdir -p "$out"
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
# The library's kernels on this processor, by the check its kernel choice makes.
kernels=$(printf '%s\n' '#include <stdio.h>' 'int main(void) {' \
  '#if defined(__x86_64__)' '  __builtin_cpu_init();' \
  '  puts(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&' \
  '       __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&' \
  '       __builtin_cpu_supports("pclmul") ? "avx2" : "sse2");' \
  '#else' '  puts("portable");' '#endif' '  return 0; }' |
  ${CC:-cc} -x c -o "$build/kernels_here" - 2>/dev/null && "$build/kernels_here" || echo unknown)
cpu="${cpu:-unknown}, the library's $kernels kernels"
python3 "$root/bench/report.py" --results "$results" --md "$out/results.md" --svg "$out/results.svg" \
  --mb "$mb" --rounds "$rounds" --cores "$(nproc)" --core "$core" --cpu "${cpu:-unknown}" \
  --compiler "$(${CC:-cc} --version | head -n 1)" \
  --libcsv "$(dpkg-query -W -f '${Version}' libcsv-dev 2>/dev/null || echo unknown)" \
  --zsv "$zsv_info" --view "$view_info" \
  --small "$small_info" --elapsed "$elapsed" || status=$?
cp "$results" "$out/results.txt"
echo "== results in $out/results.md, results.txt and results.svg (runs took ${elapsed} s)"
exit "${status:-0}"
