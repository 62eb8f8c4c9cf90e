#!/bin/sh
# Builds consumer.c against an installed libCSV found through pkg-config only,
# as a strict C99 program, runs it on a CSV file and compares its output.
#
#   pkgconfig_consumer.sh CC PKG_CONFIG_DIR WORKDIR VERSION CSV_FILE EXPECTED
set -eu
cc=$1 pcdir=$2 work=$3 version=$4 input=$5 expected=$6
here=$(cd "$(dirname "$0")" && pwd)

export PKG_CONFIG_PATH="$pcdir"
unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR || true

pkg-config --validate csv || { echo "pkg-config rejects csv.pc" >&2; exit 1; }
grep -qx 'License: MIT' "$pcdir/csv.pc" || { echo "csv.pc names no MIT licence" >&2; exit 1; }
got=$(pkg-config --modversion csv)
[ "$got" = "$version" ] || { echo "pkg-config version $got, expected $version" >&2; exit 1; }
libdir=$(pkg-config --variable=libdir csv)
includedir=$(pkg-config --variable=includedir csv)
[ -f "$includedir/CSV.h" ] || { echo "no CSV.h in includedir $includedir" >&2; exit 1; }
[ -L "$libdir/libCSV.so" ] || { echo "no libCSV.so link in libdir $libdir" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work"
# shellcheck disable=SC2046 # the flags are meant to split into words
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/consumer" "$here/consumer.c" \
    $(pkg-config --cflags --libs csv)
LD_LIBRARY_PATH="$libdir" "$work/consumer" "$input" >"$work/output.txt"
diff -u "$expected" "$work/output.txt"
