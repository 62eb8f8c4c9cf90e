#!/usr/bin/env bash
# The parallel mode of bench/run.sh (run.sh --parallel builds the drivers and
# then runs this): many cores on one file, by the wall clock.
#
# Writes the six inputs (bench_gen's kinds) once, of --mb MB each, into the
# temporary directory (kept and reused when --tmp names one that already holds
# them at that size), and reads them from the page cache: each is read once
# before its first measurement in every round, and how much of it is resident
# is recorded. In every round, for every input, back to back: the trivial
# parallel scan, the compute limit (the same parts, register-only arithmetic
# on each thread: what the machine gives work bound by its cores), the
# library's view over parts (split included) and the view
# over four times as many parts taken in turn by the threads, at each thread
# count, the split's pre-pass alone at each thread count, the serial
# view, then the serial conversion, as many bytes as its output written by 8
# threads to one file (what any conversion's output costs), and the parallel
# conversion at each conversion thread count, whose output is compared with the
# serial one byte for byte in the first round. bench/report_parallel.py judges
# the targets by the median of the rounds' own ratios and writes
# results_parallel.md, results_parallel.txt and results_parallel.svg.
#
# With --duckdb, DuckDB's read_csv (bench/duckdb_read.mjs, through its Node
# binding) reads each input too, after the view at each thread count, reported
# beside it and not judged. Its binding comes from the npm registry, installed
# once into build/bench/duckdb-VERSION; without node, npm or the package the
# run says in one line that DuckDB was skipped and why, and goes on.
#
#   bench/run.sh --parallel [--mb N] [--rounds N] [--threads "1 2 4 8 15"]
#                [--convert-threads "8"] [--cpus LIST] [--tmp DIR] [--keep]
#                [--out DIR] [--duckdb]
#
#   --mb N       size of each input in MB (10^6 bytes); default 1000
#   --rounds N   rounds; default 7
#   --threads    thread counts of the scan, the view and the pre-pass; the
#                speed-ups are over the 1-thread figures, so 1 belongs there
#   --convert-threads  thread counts of the parallel conversion; default 8
#   --cpus LIST  the cores every command runs on (taskset -c); default all the
#                cores this shell may use. The machine's load average is
#                printed beside every figure: a busy machine caps the curve.
#   --tmp DIR    where the inputs go (default a new directory under
#                ${TMPDIR:-/tmp}, removed at the end unless --keep)
#   --out DIR    where the results go (default bench/)
#   --duckdb     DuckDB's read_csv beside the view (needs node and, the first
#                time, the npm registry)
#
# Conversion outputs go to /dev/shm when it has room (a tmpfs: no disk
# writeback in the timings), else to the temporary directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$root/build/bench/bench"

mb=1000
rounds=7
threads="1 2 4 8 15"
convert_threads="8"
cpus=""
tmp=""
keep=0
out="$root/bench"
duckdb=0
while [ $# -gt 0 ]; do
  case "$1" in
    --mb) mb="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --convert-threads) convert_threads="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --tmp) tmp="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --out) out="$2"; shift 2 ;;
    --duckdb) duckdb=1; shift ;;
    *) echo "parallel.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$rounds" -ge 1 ] || { echo "parallel.sh: --rounds must be at least 1" >&2; exit 2; }
[ -x "$bin/bench_parallel" ] || { echo "parallel.sh: $bin/bench_parallel is not built" >&2; exit 1; }

pin=()
if command -v taskset >/dev/null; then
  [ -n "$cpus" ] || cpus=$(taskset -pc $$ | sed 's/.*: *//')
  pin=(taskset -c "$cpus")
  echo "== every command pinned to cores $cpus"
else
  echo "== taskset not found: commands run unpinned"
  cpus="unpinned"
fi

# A directory named with --tmp is the caller's, and kept; one made here is
# removed at the end unless --keep.
drop_tmp=0
if [ -z "$tmp" ]; then
  tmp="$(mktemp -d "${TMPDIR:-/tmp}/csv-parallel.XXXXXX")"
  [ "$keep" -eq 1 ] || drop_tmp=1
else
  mkdir -p "$tmp"
fi
conv=""
trap '[ -z "$conv" ] || [ "$conv" = "$tmp" ] || rm -rf "$conv"; [ "$drop_tmp" -eq 0 ] || rm -rf "$tmp"' EXIT
inputs=(mixed text num quoted tiny short)
stamp="$tmp/inputs-mb"
have=0
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$mb" ] && have=1

# Room. Disk: the six inputs (unless already there). Memory: the six inputs in
# the page cache, and the conversion outputs (serial, parallel and the write
# check, up to about 1.5 times an input each) where they go to /dev/shm.
mib() { awk -v mb="$1" -v k="$2" 'BEGIN { printf "%d", mb * k * 1e6 / 1048576 + 512 }'; }
conv="$tmp"
shm_free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print int($4 / 1024) }' || echo 0)
if [ -w /dev/shm ] && [ "${shm_free:-0}" -gt "$(mib "$mb" 5)" ]; then
  conv="$(mktemp -d /dev/shm/csv-parallel.XXXXXX)"
fi
need_disk=$(( (1 - have) * $(mib "$mb" 6) ))
[ "$conv" = "$tmp" ] && need_disk=$((need_disk + $(mib "$mb" 4.5)))
free_disk=$(df -Pk "$tmp" | awk 'NR == 2 { print int($4 / 1024) }')
if [ "$free_disk" -lt "$need_disk" ]; then
  echo "parallel.sh: skipped: $tmp has $free_disk MiB free, the inputs (and outputs) need" \
    "$need_disk MiB; try a smaller --mb or another --tmp" >&2
  exit 1
fi
need_mem=$(mib "$mb" 6)
[ "$conv" != "$tmp" ] && need_mem=$((need_mem + $(mib "$mb" 4.5)))
mem=$(awk '/MemAvailable/ { print int($2 / 1024) }' /proc/meminfo)
if [ "$mem" -lt "$need_mem" ]; then
  echo "parallel.sh: skipped: $mem MiB of memory available, the inputs in the page cache" \
    "(and the outputs on /dev/shm) need $need_mem MiB; try a smaller --mb" >&2
  exit 1
fi

if [ "$have" -eq 1 ]; then
  echo "== reusing the ${#inputs[@]} inputs of $mb MB in $tmp"
else
  echo "== generating ${#inputs[@]} inputs of $mb MB in $tmp"
  rm -f "$stamp"
  "$bin/bench_gen" --mb "$mb" "$tmp"
  echo "$mb" >"$stamp"
fi
echo "== conversion outputs in $conv"

# DuckDB's Node binding, one pinned version, installed once into the build tree
# (never into the repository). Any step that fails skips DuckDB, not the run.
duckdb_package="@duckdb/node-api"
duckdb_version="2.0.0-r.1"
duckdb_dir="$root/build/bench/duckdb-$duckdb_version"
duckdb_skip() {
  echo "== DuckDB skipped: $*"
  duckdb=0
}
if [ "$duckdb" -eq 0 ]; then
  echo "== DuckDB not measured (it is opt-in: --duckdb)"
elif ! command -v node >/dev/null; then
  duckdb_skip "node is not installed"
else
  if [ ! -f "$duckdb_dir/node_modules/$duckdb_package/package.json" ]; then
    if ! command -v npm >/dev/null; then
      duckdb_skip "npm is not installed, and $duckdb_package is not in $duckdb_dir"
    else
      echo "== installing $duckdb_package@$duckdb_version into $duckdb_dir"
      mkdir -p "$duckdb_dir"
      if ! npm install --prefix "$duckdb_dir" --no-save --no-package-lock --no-audit --no-fund \
           --loglevel=error "$duckdb_package@$duckdb_version" >"$duckdb_dir/npm.log" 2>&1; then
        duckdb_skip "npm could not install $duckdb_package@$duckdb_version:" \
          "$(grep -v -e '^ *$' -e 'complete log' "$duckdb_dir/npm.log" | head -n 2 |
             sed 's/^npm error //' | paste -sd ' ') (log: $duckdb_dir/npm.log)"
      fi
    fi
  fi
  if [ "$duckdb" -eq 1 ]; then
    if about=$(node "$root/bench/duckdb_read.mjs" "$duckdb_dir" --version 2>&1); then
      echo "== DuckDB measured beside the view: $about"
    else
      duckdb_skip "$about"
    fi
  fi
fi

# Reads the file once (so that it is in the page cache) and says how much of it
# is resident afterwards, in percent (fincore; -1 where it is missing).
warm() {
  cat "$1" >/dev/null
  if command -v fincore >/dev/null; then
    fincore --bytes --noheadings --output RES,SIZE "$1" |
      awk '{ p = ($2 > 0) ? 100 * $1 / $2 : 100; if (p > 100) p = 100; printf "%d", p }'
  else
    echo -1
  fi
}

results="$tmp/results_parallel.txt"
: >"$results"
record() { # record ROUND NAME INPUT LINE: a driver's line into the results and on screen
  local round=$1 name=$2 input=$3 line=$4
  echo "round=$round command=$name set=$input $line" >>"$results"
  printf '   %-16s %-6s %3s threads %10s ms  (load %s)\n' "$name" "$input" \
    "$(sed 's/.* threads=\([^ ]*\).*/\1/' <<<"$line")" \
    "$(sed 's/.* wall_ms=\([^ ]*\).*/\1/' <<<"$line")" \
    "$(sed 's/.* load1=\([^ ]*\).*/\1/' <<<"$line")"
}
run() { # run ROUND NAME INPUT COMMAND...: one measurement, recorded; a failure ends the run
  local round=$1 name=$2 input=$3 line
  shift 3
  if ! line=$("${pin[@]}" "$@"); then
    echo "parallel.sh: $name on $input failed: $*" >&2
    exit 1
  fi
  record "$round" "$name" "$input" "$line"
}
# DuckDB's read of FILE on THREADS threads. DuckDB is a peer, reported and not
# judged: when it refuses an input, the refusal is recorded (its text
# percent-encoded, one word in the results line) and the run goes on.
run_duckdb() { # run_duckdb ROUND INPUT FILE THREADS
  local round=$1 input=$2 file=$3 threads=$4 line why
  if line=$("${pin[@]}" node "$root/bench/duckdb_read.mjs" "$duckdb_dir" "$file" "$threads" \
              2>"$tmp/duckdb.err"); then
    record "$round" duckdb "$input" "$line"
    return
  fi
  why=$(grep -v '^ *$' "$tmp/duckdb.err" | tail -n 1 | sed 's/^duckdb_read: //')
  echo "round=$round command=duckdb set=$input threads=$threads failed=1 why=$(
    python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$why")" \
    >>"$results"
  printf '   %-16s %-6s %3s threads     failed: %s\n' duckdb "$input" "$threads" "$why"
}

start=$(date +%s)
for round in $(seq 1 "$rounds"); do
  echo "== round $round of $rounds (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  for input in "${inputs[@]}"; do
    f="$tmp/$input.csv"
    echo "round=$round command=warm set=$input resident_pct=$(warm "$f")" >>"$results"
    for t in $threads; do
      run "$round" scan "$input" "$bin/bench_parallel" scan "$f" "$t"
      run "$round" compute "$input" "$bin/bench_parallel" compute "$f" "$t"
      run "$round" view "$input" "$bin/bench_parallel" view "$f" "$t"
      [ "$t" -eq 1 ] || run "$round" queue "$input" "$bin/bench_parallel" queue "$f" "$t"
      [ "$duckdb" -eq 0 ] || run_duckdb "$round" "$input" "$f" "$t"
    done
    for t in $threads; do
      run "$round" prepass "$input" "$bin/bench_parallel" prepass "$f" "$t"
    done
    run "$round" serial "$input" "$bin/bench_parallel" serial "$f"
    run "$round" convert-serial "$input" "$bin/bench_parallel" convert "$f" 0 "$conv/serial.txt"
    run "$round" write "$input" "$bin/bench_parallel" write "$conv/serial.txt" 8 "$conv/write.txt"
    rm -f "$conv/write.txt"
    for t in $convert_threads; do
      run "$round" convert "$input" "$bin/bench_parallel" convert "$f" "$t" "$conv/parallel.txt"
      if [ "$round" -eq 1 ]; then
        same=1
        cmp -s "$conv/serial.txt" "$conv/parallel.txt" || same=0
        echo "round=$round command=compare set=$input threads=$t same=$same" >>"$results"
        [ "$same" -eq 1 ] || echo "   !! the $t-thread conversion of $input differs from the serial one"
      fi
      rm -f "$conv/parallel.txt"
    done
    rm -f "$conv/serial.txt"
  done
done
elapsed=$(($(date +%s) - start))

mkdir -p "$out"
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
python3 "$root/bench/report_parallel.py" --results "$results" --md "$out/results_parallel.md" \
  --svg "$out/results_parallel.svg" --mb "$mb" --rounds "$rounds" --cores "$(nproc)" \
  --cpus "$cpus" --cpu "${cpu:-unknown}" --compiler "$(${CC:-cc} --version | head -n 1)" \
  --outputs "$(df --output=fstype "$conv" 2>/dev/null | tail -n 1 | sed "s|^|${conv%/*} (|; s|$|)|")" \
  --elapsed "$elapsed" || status=$?
cp "$results" "$out/results_parallel.txt"
echo "== results in $out/results_parallel.md, results_parallel.txt and results_parallel.svg" \
  "(runs took ${elapsed} s)"
exit "${status:-0}"
