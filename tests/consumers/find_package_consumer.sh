#!/bin/sh
# Configures and builds the CMake project in find_package/ against an installed
# libCSV (find_package(CSV) through CMAKE_PREFIX_PATH), with LeakSanitizer on
# the consumer, runs it on a CSV file and compares its output.
#
#   find_package_consumer.sh CMAKE CC GENERATOR PREFIX WORKDIR CSV_FILE EXPECTED
set -eu
cmake=$1 cc=$2 generator=$3 prefix=$4 work=$5 input=$6 expected=$7
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
"$cmake" -S "$here/find_package" -B "$work" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Debug -DCONSUMER_LEAK_CHECK=ON
"$cmake" --build "$work"
# The imported target carries the installed library's directory into the
# consumer's build RPATH: no LD_LIBRARY_PATH here.
ASAN_OPTIONS=detect_leaks=1 "$work/consumer" "$input" >"$work/output.txt"
diff -u "$expected" "$work/output.txt"
