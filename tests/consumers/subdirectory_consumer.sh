#!/bin/sh
# Configures and builds the CMake project in subdirectory/, which adds this
# source tree with add_subdirectory(), checks that no compile command of the
# library or the consumer got the project's warning flags, then runs the
# consumer on a CSV file and compares its output.
#
#   subdirectory_consumer.sh CMAKE CC CXX GENERATOR SOURCE_DIR WORKDIR CSV_FILE EXPECTED
set -eu
cmake=$1 cc=$2 cxx=$3 generator=$4 source=$5 work=$6 input=$7 expected=$8
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
"$cmake" -S "$here/subdirectory" -B "$work" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE= -DCSV_SOURCE_DIR="$source"
"$cmake" --build "$work"
grep -q '"file": ".*get_row.cpp"' "$work/compile_commands.json" ||
    { echo "the library's sources are missing from compile_commands.json" >&2; exit 1; }
if grep -E -e '-W(error|all|extra)( |")' "$work/compile_commands.json"; then
    echo "add_subdirectory(CSV) passed the project's warning flags to a host's build" >&2
    exit 1
fi
"$work/consumer" "$input" >"$work/output.txt"
diff -u "$expected" "$work/output.txt"
