#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the committed seed corpus, then fuzzes
# each target for a bounded time and prints the executions per target.
#
#   fuzz/run.sh           build, replay, fuzz (FUZZ_SECONDS per target, default 60)
#   fuzz/run.sh replay    build and replay the corpus only
#   fuzz/run.sh corpus    regenerate fuzz/corpus from the case tables
#
# FUZZ_JOBS targets run at once (default: the number of cores).
# Work files go to build/fuzz (override with FUZZ_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${FUZZ_BUILD:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
cxx=${FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}
mode=${1:-fuzz}
mkdir -p "$out"

if [ "$mode" = corpus ]; then
  g++ -std=c++20 -O1 -I"$root/tests" -o "$out/make_corpus" "$root/fuzz/make_corpus.cpp"
  rm -rf "$root/fuzz/corpus"
  "$out/make_corpus" "$root/fuzz/corpus"
  echo "corpus written: $(find "$root/fuzz/corpus" -type f | wc -l) files"
  exit 0
fi

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fno-exceptions
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -Werror -I"$root/include" -I"$root/src" -I"$root/tests")

echo "== building the library and the reference reader with $cxx"
# Two builds of the library: with the vector scanner, and with the portable
# one that the reader targets are also run against.
objs=(); portable=(); compiling=()
mkdir -p "$out/portable"
for src in "$root"/src/*.cpp "$root/tests/reference_reader.cpp"; do
  obj="$out/$(basename "$src" .cpp).o"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj" & compiling+=($!)
  objs+=("$obj")
  obj="$out/portable/$(basename "$src" .cpp).o"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -DCSV_PORTABLE_SCANNER -c "$src" -o "$obj" &
  compiling+=($!)
  portable+=("$obj")
done
for p in "${compiling[@]}"; do wait "$p"; done

targets=(string_reader file_reader string_reader_portable file_reader_portable scanners replace
         entry_points)
# The entry points build only where the library defines them.
symbols=$(nm --defined-only "${objs[@]}")
if ! grep -q ' T parseCSVFileToFile$' <<<"$symbols"; then
  echo "!! the library defines no entry points yet: fuzz_entry_points skipped"
  targets=("${targets[@]/entry_points}")
fi
for t in ${targets[@]}; do
  case $t in
    *_portable) "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/fuzz_${t%_portable}.cpp" \
                  "${portable[@]}" -o "$out/fuzz_$t" ;;
    *) "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/fuzz/fuzz_$t.cpp" "${objs[@]}" -o "$out/fuzz_$t" ;;
  esac
done
targets=(${targets[@]})

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

echo "== replaying the seed corpus"
# The seeds of a target; the scanners target reads the file reader's layout.
seeds_of() {
  local t=${1%_portable}
  [ "$t" = scanners ] && t=file_reader
  echo "$root/fuzz/corpus/$t"
}
for t in "${targets[@]}"; do
  seeds=$(seeds_of "$t")
  n=$(find "$seeds" -type f | wc -l)
  "$out/fuzz_$t" -runs=1 "$seeds"/* >"$out/replay_$t.log" 2>&1 ||
    { cat "$out/replay_$t.log"; echo "!! replay of $t failed"; exit 1; }
  echo "$t: $n seeds replayed clean"
done
[ "$mode" = replay ] && exit 0

echo "== fuzzing each target for ${seconds}s ($jobs at once)"
run_one() {
  local t=$1 work="$out/work/$1"
  mkdir -p "$work"
  "$out/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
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
