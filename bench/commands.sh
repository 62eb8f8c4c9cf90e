# The benchmark's commands, sourced by run.sh and counts.sh once $all holds
# the inputs: name|program|mode|inputs|hosts. A command runs once with each of
# its hosts, named NAME (full), NAME-light and NAME-nohost (bench_common.h
# says what each host does). A conversion has no host: its output is tallied
# afterwards. bench_costs measures what some targets add to a reader: a plain
# copy of the text, and writing the conversion's output (the output that
# csv-convert wrote earlier in the same round, run.sh keeps it for this); and
# the row API's allocations alone, for its rows.
# shellcheck shell=bash disable=SC2034
both="full light"
commands=(
  "csv-file|bench_csv|file|$all|$both"
  "csv-string|bench_csv|string|$all|$both"
  "copy-string|bench_costs|copy|$all|full"
  "csv-convert|bench_csv|convert|$all|full"
  "write-output|bench_costs|write|$all|full"
  "view-file|bench_view|file|$all|$both"
  "view-string|bench_view|string|$all|$both"
  "libcsv-file|bench_libcsv|file|$all|$both"
  "libcsv-string|bench_libcsv|string|$all|$both"
  "libcsv-view-file|bench_libcsv_view|file|$all|$both"
  "libcsv-view-string|bench_libcsv_view|string|$all|$both"
  "zsv-file|bench_zsv|file|$all|$both"
  "zsv-view-file|bench_zsv_view|file|$all|$both"
  "reference-file|bench_reference|file|$all|$both"
  "reference-string|bench_reference|string|$all|$both"
  "reference-convert|bench_reference|convert|$all|full"
  "floor-file|bench_floor|file|mixed num|$both"
  "row-mallocs|bench_costs|mallocs|$all|full"
  "floor-string|bench_floor|string|mixed num|$both"
  "separators-file|bench_separators|file|$all|none $both"
  "separators-string|bench_separators|string|$all|none $both"
)

# The name a command runs under with a host.
command_name() { # command_name BASE HOST
  case "$2" in
    full) echo "$1" ;;
    none) echo "$1-nohost" ;;
    *) echo "$1-$2" ;;
  esac
}
