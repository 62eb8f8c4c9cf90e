#!/usr/bin/env bash
# Builds the fuzz targets with CMake (CSV_BUILD_FUZZERS: clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer), replays the committed seed
# corpus, then fuzzes each target for a bounded time and prints the
# executions per target.
#
#   fuzz/run.sh           build, replay, fuzz (FUZZ_SECONDS per target, default 60)
#   fuzz/run.sh replay    build and replay the corpus only
#   fuzz/run.sh corpus    regenerate fuzz/corpus from the case tables
#
# FUZZ_JOBS targets run at once (default 2). The build and the work files go
# to build/fuzz (override with FUZZ_BUILD); FUZZ_CC and FUZZ_CXX name the
# compilers (default clang and clang++).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${FUZZ_BUILD:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}
mode=${1:-fuzz}
targets=(string_reader file_reader string_reader_portable file_reader_portable scanners replace
         entry_points split split_file)

echo "== building the fuzz targets (build directory $out)"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCSV_WERROR=ON \
  -DCMAKE_C_COMPILER="${FUZZ_CC:-clang}" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" \
  -DCSV_BUILD_FUZZERS=ON -DCSV_BUILD_TESTS=OFF -DCSV_BUILD_DEMO=OFF \
  -DCSV_BUILD_EXAMPLES=OFF -DCSV_INSTALL=OFF >/dev/null

if [ "$mode" = corpus ]; then
  cmake --build "$out" --target csv_make_corpus
  rm -rf "$root/fuzz/corpus"
  "$out/fuzz/csv_make_corpus" "$root/fuzz/corpus"
  echo "corpus written: $(find "$root/fuzz/corpus" -type f | wc -l) files"
  exit 0
fi
cmake --build "$out" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
bin="$out/fuzz"

echo "== replaying the seed corpus"
# The seeds of a target; the scanners target reads the file reader's layout,
# the split targets the string and file readers'.
seeds_of() {
  local t=${1%_portable}
  [ "$t" = scanners ] && t=file_reader
  [ "$t" = split ] && t=string_reader
  [ "$t" = split_file ] && t=file_reader
  echo "$root/fuzz/corpus/$t"
}
for t in "${targets[@]}"; do
  seeds=$(seeds_of "$t")
  n=$(find "$seeds" -type f | wc -l)
  "$bin/fuzz_$t" -runs=1 "$seeds"/* >"$out/replay_$t.log" 2>&1 ||
    { cat "$out/replay_$t.log"; echo "!! replay of $t failed"; exit 1; }
  echo "$t: $n seeds replayed clean"
done
[ "$mode" = replay ] && exit 0

echo "== fuzzing each target for ${seconds}s ($jobs at once)"
run_one() {
  local t=$1 work="$out/work/$1"
  mkdir -p "$work"
  "$bin/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
    -artifact_prefix="$out/crash_${t}_" "$work" "$(seeds_of "$t")" \
    >"$out/fuzz_$t.log" 2>&1
}
pids=(); names=(); failed=0
for t in "${targets[@]}"; do
  run_one "$t" & pids+=($!); names+=("$t")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || { echo "!! fuzz_${names[0]} found a fault:"; tail -40 "$out/fuzz_${names[0]}.log"; failed=1; }
    pids=("${pids[@]:1}"); names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "!! fuzz_${names[$i]} found a fault:"; tail -40 "$out/fuzz_${names[$i]}.log"; failed=1; }
done
for t in "${targets[@]}"; do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz_$t.log" | tail -1)
  printf '%-22s %12s executions in %ss\n' "$t" "${execs:-?}" "$seconds"
done
exit $failed
