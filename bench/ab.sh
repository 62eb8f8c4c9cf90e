#!/usr/bin/env bash
# A/B speed of the library: the current tree (uncommitted changes included)
# against an older revision. Builds libCSV twice in Release with the flags of
# bench/run.sh, builds the drivers (bench_csv, bench_view) once from the current
# tree, and runs each driver against both libraries through LD_LIBRARY_PATH,
# base and new back to back in every round, pinned to one core.
#
#   bench/ab.sh [--base REV] [--mb N] [--rounds N] [--core N] [--repo DIR]
#               [--cachegrind] [--limit PCT] [--out DIR] [--keep]
#
#   --base REV    the revision to compare with; default HEAD~1 of --repo (so that
#                 a clean tree measures its last commit)
#   --mb N        size of each generated input in MB; default 20, or 2 with
#                 --cachegrind
#   --rounds N    rounds; default 11 (odd rounds run base first, even rounds new)
#   --core N      the core every run is pinned to (taskset -c); default the last
#                 core this shell may use
#   --repo DIR    the checkout to measure; default the repository ab.sh lives in
#   --cachegrind  instead of timing, run each (input, API, mode) once under
#                 valgrind's cachegrind for base and new, and compare instruction
#                 counts and mispredicted branches (deterministic, for when
#                 noise hides 2%)
#   --limit PCT   the slowdown that is flagged; default 2 (a median ratio new/base
#                 above 1.02)
#   --out DIR     where the tables go (ab.txt and rounds.txt, or cachegrind.txt
#                 and the cachegrind files, for cg_diff); default build/bench/ab
#                 of the repository ab.sh lives in
#   --keep        keep the temporary directory (the base tree, builds, inputs)
#
# The timing table gives, per input, API (row: bench_csv; view: bench_view) and
# mode (file, string; convert, bench_csv only: parseCSVFileToFile), the median
# over rounds of each round's own ratio of CPU time new/base, with its minimum
# and maximum. Exits 1 when a median (or, with --cachegrind, an instruction or
# mispredict ratio) is above the limit, or when base and new disagree on the
# rows, fields or checksum of an input. On a clean tree, --base HEAD compares
# the library with itself: its medians show the noise of the machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

base=""
mb=""
rounds=11
core=""
repo="$root"
cachegrind=0
limit=2
out="$root/build/bench/ab"
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base="$2"; shift 2 ;;
    --mb) mb="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --core) core="$2"; shift 2 ;;
    --repo) repo="$2"; shift 2 ;;
    --cachegrind) cachegrind=1; shift ;;
    --limit) limit="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    *) echo "ab.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$mb" ] || { [ "$cachegrind" -eq 1 ] && mb=2 || mb=20; }
awk -v m="$mb" 'BEGIN { exit !(m + 0 > 0) }' || { echo "ab.sh: --mb must be positive" >&2; exit 2; }
case "$rounds" in ''|*[!0-9]*) echo "ab.sh: --rounds must be a number" >&2; exit 2 ;; esac
[ "$rounds" -ge 1 ] || { echo "ab.sh: --rounds must be at least 1" >&2; exit 2; }
threshold=$(awk -v p="$limit" 'BEGIN { printf "%.4f", 1 + p / 100 }')
if [ "$cachegrind" -eq 1 ] && ! command -v valgrind >/dev/null; then
  echo "ab.sh: --cachegrind needs valgrind" >&2
  exit 2
fi

repo="$(git -C "$repo" rev-parse --show-toplevel)"
[ -n "$base" ] || base=HEAD~1
base_sha="$(git -C "$repo" rev-parse --verify --quiet "$base^{commit}")" ||
  { echo "ab.sh: $base is not a revision of $repo" >&2; exit 2; }
head_sha="$(git -C "$repo" rev-parse HEAD)"
dirty=""
[ -z "$(git -C "$repo" --no-optional-locks status --porcelain --untracked-files=no)" ] || dirty=" + uncommitted changes"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/csv-ab.XXXXXX")"
cleanup() { if [ "$keep" -eq 1 ]; then echo "== kept $tmp"; else rm -rf "$tmp"; fi; }
trap cleanup EXIT
# On a signal too (Ctrl-C, a closed pipe): exit, so that the EXIT trap runs.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 141' PIPE

# The base from git archive rather than a worktree: nothing is added to the
# repository's worktree list, which other checkouts of it share.
echo "== base: $(git -C "$repo" log -1 --format='%h %s' "$base_sha")"
echo "== new:  $(git -C "$repo" log -1 --format='%h %s' "$head_sha")$dirty ($repo)"
mkdir -p "$tmp/base-src"
git -C "$repo" archive "$base_sha" | tar -x -C "$tmp/base-src"

# The flags of bench/run.sh's build; no rpath, so that only LD_LIBRARY_PATH
# decides which library a driver loads.
flags=(-DCMAKE_BUILD_TYPE=Release -DCSV_BUILD_BENCH=ON -DCSV_BUILD_TESTS=OFF
  -DCSV_BUILD_DEMO=OFF -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g -DCMAKE_SKIP_RPATH=ON)
for side in base new; do
  src="$repo"
  [ "$side" = base ] && src="$tmp/base-src"
  echo "== building the $side library (Release)"
  if ! { cmake -S "$src" -B "$tmp/build-$side" "${flags[@]}" &&
         cmake --build "$tmp/build-$side" --target CSV -j"$(nproc)"; } >"$tmp/build-$side.log" 2>&1; then
    echo "ab.sh: the $side library does not build:" >&2
    tail -n 20 "$tmp/build-$side.log" >&2
    exit 1
  fi
done
echo "== building the drivers from the current tree"
cmake --build "$tmp/build-new" --target bench_gen bench_csv -j"$(nproc)" >>"$tmp/build-new.log" 2>&1 ||
  { echo "ab.sh: the drivers do not build:" >&2; tail -n 20 "$tmp/build-new.log" >&2; exit 1; }
drivers=(bench_csv)
# The view driver is declared only when the header has CsvParser_getRowView.
if cmake --build "$tmp/build-new" --target bench_view -j"$(nproc)" >>"$tmp/build-new.log" 2>&1; then
  drivers+=(bench_view)
else
  echo "== the current tree has no view driver; the view is not compared"
fi

# Each library alone in its own directory under its SONAME, the name the
# drivers ask the loader for.
soname=$(readelf -d "$tmp/build-new/libCSV.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
base_soname=$(readelf -d "$tmp/build-base/libCSV.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "$base_soname" ]; then
  echo "ab.sh: the libraries' SONAMEs differ ($base_soname, $soname): one driver cannot load both" >&2
  exit 1
fi
for side in base new; do
  mkdir -p "$tmp/lib-$side"
  cp -L "$tmp/build-$side/libCSV.so" "$tmp/lib-$side/$soname"
done

# Which driver binary runs against each library: the current tree's, unless it
# calls a function the base library lacks; then the base tree's own.
declare -A exe srcdir
notes=()
for driver in "${drivers[@]}"; do
  exe[new-$driver]="$tmp/build-new/bench/$driver"
  srcdir[new-$driver]="$repo/bench/"
  exe[base-$driver]="$tmp/build-new/bench/$driver"
  srcdir[base-$driver]="$repo/bench/"
  missing=$(comm -23 \
    <(comm -12 <(nm -D --undefined-only "${exe[new-$driver]}" | awk '{ print $2 }' | sed 's/@.*//' | sort -u) \
               <(nm -D --defined-only "$tmp/lib-new/$soname" | awk '{ print $3 }' | sed 's/@.*//' | sort -u)) \
    <(nm -D --defined-only "$tmp/lib-base/$soname" | awk '{ print $3 }' | sed 's/@.*//' | sort -u) | tr '\n' ' ')
  if [ -n "$missing" ]; then
    note="$driver: the base library lacks ${missing% }; base runs use $driver built from the base tree"
    if ! cmake --build "$tmp/build-base" --target "$driver" -j"$(nproc)" >>"$tmp/build-base.log" 2>&1; then
      echo "== $driver: the base library lacks ${missing% } and the base tree's $driver does not build; skipping it"
      notes+=("$driver skipped: the base library lacks ${missing% }")
      unset "exe[new-$driver]" "exe[base-$driver]"
      continue
    fi
    exe[base-$driver]="$tmp/build-base/bench/$driver"
    srcdir[base-$driver]="$tmp/base-src/bench/"
    echo "== $note"
    notes+=("$note")
  fi
  # Proof of which library each run loads: the loader's own resolution.
  for side in base new; do
    got=$(LD_LIBRARY_PATH="$tmp/lib-$side${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" ldd "${exe[$side-$driver]}" |
      awk -v s="$soname" '$1 == s { print $3 }')
    if [ -z "$got" ] || [ "$(realpath "$got")" != "$(realpath "$tmp/lib-$side/$soname")" ]; then
      echo "ab.sh: $driver loads ${got:-no $soname} for $side, not $tmp/lib-$side/$soname" >&2
      exit 1
    fi
  done
done
echo "== ldd: every driver loads $tmp/lib-base/$soname for base and $tmp/lib-new/$soname for new"

pin=()
if command -v taskset >/dev/null; then
  [ -n "$core" ] || core=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')
  pin=(taskset -c "$core")
else
  echo "== taskset not found: runs are unpinned"
  core=unpinned
fi

# Room for the inputs on disk, and for one of them twice over in string mode.
need_kib=$(awk -v mb="$mb" 'BEGIN { printf "%d", mb * 5 * 1e6 / 1024 + 65536 }')
free_kib=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -ge "$need_kib" ] ||
  { echo "ab.sh: $tmp has $((free_kib / 1024)) MiB free, the inputs need $((need_kib / 1024)) MiB" >&2; exit 1; }
mkdir -p "$tmp/in"
echo "== generating the inputs ($mb MB each)"
"$tmp/build-new/bench/bench_gen" --mb "$mb" "$tmp/in"
inputs=()
for f in "$tmp/in"/*.csv; do inputs+=("$(basename "$f" .csv)"); done

# input|api|driver|mode, in table order.
cases=()
for input in "${inputs[@]}"; do
  for driver in "${drivers[@]}"; do
    [ -n "${exe[new-$driver]:-}" ] || continue
    api=row
    [ "$driver" = bench_view ] && api=view
    modes="file string"
    # bench_csv's convert: parseCSVFileToFile, its output tallied afterwards.
    [ "$driver" = bench_csv ] && modes="file string convert"
    for mode in $modes; do cases+=("$input|$api|$driver|$mode"); done
  done
done

# One run: the driver's result line. $1 side, $2 driver, $3 mode, $4 input;
# the rest is put before the driver (valgrind).
run() {
  local side=$1 driver=$2 mode=$3 input=$4
  shift 4
  local output=()
  [ "$mode" = convert ] && output=("$tmp/out-$side.txt") && rm -f "${output[0]}"
  LD_LIBRARY_PATH="$tmp/lib-$side${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$@" "${exe[$side-$driver]}" "$mode" "$tmp/in/$input.csv" "${output[@]+"${output[@]}"}"
}
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
what() { echo "rows=$(field rows "$1") fields=$(field fields "$1") fieldbytes=$(field fieldbytes "$1") sum=$(field sum "$1")"; }

mkdir -p "$out"
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
header() {
  echo "base: $(git -C "$repo" log -1 --format='%h %s' "$base_sha")"
  echo "new:  $(git -C "$repo" log -1 --format='%h %s' "$head_sha")$dirty"
  echo "repo: $repo; inputs $mb MB each; cpu ${cpu:-unknown}; $(${CC:-cc} --version | head -n 1)"
  for n in "${notes[@]+"${notes[@]}"}"; do echo "note: $n"; done
}
declare -A differs=()
flagged=0

if [ "$cachegrind" -eq 1 ]; then
  # The cachegrind files stay in the output directory, for cg_diff to show
  # which functions a difference comes from.
  cgdir="$out/cachegrind"
  rm -rf "$cgdir"
  mkdir -p "$cgdir"
  table="$out/cachegrind.txt"
  # Sums a cachegrind file: all instructions, all mispredicted branches
  # (conditional and indirect), and the instructions outside the driver's own
  # sources (the driver's work per field is the same on both sides and only
  # dilutes the ratio).
  cg_sum() {
    awk -v drv="$2" '
      /^events:/ { for (i = 2; i <= NF; ++i) col[$i] = i }
      /^fl=/ { mine = index(substr($0, 4), drv) == 1 }
      /^[0-9]/ { if (!mine) other += $col["Ir"] }
      /^summary:/ { ir = $col["Ir"]; bm = $col["Bcm"] + $col["Bim"] }
      END { printf "%.0f %.0f %.0f\n", ir, bm, other }' "$1"
  }
  echo "== cachegrind: ${#cases[@]} cases, base and new once each"
  {
    header
    echo "valgrind --tool=cachegrind --branch-sim=yes --cache-sim=no; ratios new/base; flagged above $threshold"
    echo "Ir: instructions executed, whole process; Ir lib: the same without the driver's own sources"
    echo "(its per-field checksum), libc included; mispred: Bcm + Bim (valgrind's branch model)"
    echo
    printf '%-8s %-5s %-7s %14s %14s %8s %8s %11s %11s %8s  %s\n' input api mode \
      "Ir base" "Ir new" Ir "Ir lib" "mispred b" "mispred n" mispred flag
  } >"$table"
  cat "$table"
  for c in "${cases[@]}"; do
    IFS='|' read -r input api driver mode <<<"$c"
    declare -A cg=()
    for side in base new; do
      f="$cgdir/$side-$input-$api-$mode.out"
      line=$(run "$side" "$driver" "$mode" "$input" valgrind -q --tool=cachegrind --branch-sim=yes \
        --cache-sim=no --cachegrind-out-file="$f" 2>"$f.log") ||
        { echo "ab.sh: $side $driver $mode on $input failed under valgrind:" >&2; cat "$f.log" >&2; exit 1; }
      cg[$side-what]=$(what "$line")
      read -r cg[$side-ir] cg[$side-bm] cg[$side-lib] < <(cg_sum "$f" "${srcdir[$side-$driver]}")
    done
    flag=""
    [ "${cg[base-what]}" = "${cg[new-what]}" ] || { flag="OUTPUT DIFFERS"; differs[$input $api $mode]=1; }
    row=$(awk -v ib="${cg[base-ir]}" -v in_="${cg[new-ir]}" -v lb="${cg[base-lib]}" -v ln="${cg[new-lib]}" \
      -v mb_="${cg[base-bm]}" -v mn="${cg[new-bm]}" -v t="$threshold" -v flag="$flag" '
      function r(n, b) { return b > 0 ? n / b : (n > 0 ? 99 : 1) }
      BEGIN {
        ri = r(in_, ib); rl = r(ln, lb); rm = r(mn, mb_)
        if (ri > t) flag = flag (flag ? ", " : "") "Ir"
        if (rl > t && ri <= t) flag = flag (flag ? ", " : "") "Ir lib"
        if (rm > t) flag = flag (flag ? ", " : "") "mispred"
        printf "%14.0f %14.0f %8.4f %8.4f %11.0f %11.0f %8.4f  %s\n", ib, in_, ri, rl, mb_, mn, rm, flag
      }')
    printf '%-8s %-5s %-7s %s\n' "$input" "$api" "$mode" "$row" | tee -a "$table"
    case "$row" in *Ir*|*mispred*|*DIFFERS*) flagged=1 ;; esac
    unset cg
  done
else
  table="$out/ab.txt"
  raw="$out/rounds.txt"
  : >"$raw"
  echo "== pinned to core $core; ${#cases[@]} cases, $rounds rounds"
  # A first run of each side, not timed: warms the caches and checks that both
  # libraries read every input alike.
  for c in "${cases[@]}"; do
    IFS='|' read -r input api driver mode <<<"$c"
    b=$(run base "$driver" "$mode" "$input" "${pin[@]}") || { echo "ab.sh: base $driver $mode on $input failed" >&2; exit 1; }
    n=$(run new "$driver" "$mode" "$input" "${pin[@]}") || { echo "ab.sh: new $driver $mode on $input failed" >&2; exit 1; }
    if [ "$(what "$b")" != "$(what "$n")" ]; then
      echo "== $input $api $mode: base and new disagree: base $(what "$b"), new $(what "$n")"
      differs[$input $api $mode]=1
    fi
  done
  start=$(date +%s)
  for round in $(seq 1 "$rounds"); do
    order=(base new)
    [ $((round % 2)) -eq 0 ] && order=(new base)
    for c in "${cases[@]}"; do
      IFS='|' read -r input api driver mode <<<"$c"
      declare -A ms=()
      for side in "${order[@]}"; do
        line=$(run "$side" "$driver" "$mode" "$input" "${pin[@]}") ||
          { echo "ab.sh: $side $driver $mode on $input failed" >&2; exit 1; }
        ms[$side]=$(field ms "$line")
      done
      awk -v b="${ms[base]}" -v n="${ms[new]}" -v r="$round" -v k="$input $api $mode" -v f="${order[0]}" \
        'BEGIN { printf "%s %d %s %.3f %.3f %.4f\n", k, r, f, b, n, (b > 0 ? n / b : 0) }' >>"$raw"
      unset ms
    done
    echo "   round $round of $rounds: $(awk -v r="$round" '$4 == r { s = s " " $8 } END { print s }' "$raw" | cut -c2-)"
  done
  elapsed=$(($(date +%s) - start))
  # Median of sorted numbers on stdin (the mean of the middle two for an even count).
  median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  {
    header
    echo "$rounds rounds pinned to core $core, base first in odd rounds; CPU time (ms=) of each driver's reading"
    echo "ratio: each round's new/base; median, min and max over rounds; flagged above $threshold"
    echo
    printf '%-8s %-5s %-7s %10s %10s %8s %8s %8s  %s\n' input api mode "base ms" "new ms" median min max flag
  } >"$table"
  echo
  cat "$table"
  for c in "${cases[@]}"; do
    IFS='|' read -r input api driver mode <<<"$c"
    sel() { awk -v k="$input $api $mode" -v c="$1" '$1 " " $2 " " $3 == k { print $c }' "$raw"; }
    med=$(sel 8 | median)
    flag=""
    awk -v m="$med" -v t="$threshold" 'BEGIN { exit !(m > t) }' && { flag="SLOWER"; flagged=1; }
    [ -z "${differs[$input $api $mode]:-}" ] || flag="${flag:+$flag, }OUTPUT DIFFERS"
    printf '%-8s %-5s %-7s %10.2f %10.2f %8.4f %8.4f %8.4f  %s\n' "$input" "$api" "$mode" \
      "$(sel 6 | median)" "$(sel 7 | median)" "$med" "$(sel 8 | sort -g | head -n 1)" \
      "$(sel 8 | sort -g | tail -n 1)" "$flag" | tee -a "$table"
  done
  echo "rounds took ${elapsed} s" >>"$table"
fi

{
  echo
  if [ "${#differs[@]}" -gt 0 ]; then
    echo "verdict: base and new read ${#differs[@]} case(s) differently (rows, fields or checksum)"
  fi
  if [ "$flagged" -eq 1 ]; then
    echo "verdict: at least one ratio is above $threshold: a slowdown of more than $limit% where flagged"
  else
    echo "verdict: no ratio above $threshold: no slowdown of more than $limit% measured"
  fi
} | tee -a "$table"
echo "== table in $table${raw:+ (every round in $raw)}"
if [ "$cachegrind" -eq 1 ]; then
  echo "== cachegrind files in $cgdir; where a case differs, by function:"
  echo "   cg_diff --mod-filename='s#^.*/(src|bench)/#\$1/#' $cgdir/base-CASE.out $cgdir/new-CASE.out >diff.out"
  echo "   cg_annotate --auto=no diff.out"
fi
[ "$flagged" -eq 0 ] && [ "${#differs[@]}" -eq 0 ]
