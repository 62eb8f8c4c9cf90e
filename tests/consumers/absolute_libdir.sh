#!/bin/sh
# Configures, builds and installs the library alone with an absolute
# CMAKE_INSTALL_LIBDIR, then builds the pkg-config consumer against it: the
# .pc file must point at that directory.
#
#   absolute_libdir.sh CMAKE CC GENERATOR SOURCE_DIR WORKDIR VERSION CSV_FILE EXPECTED
set -eu
cmake=$1 cc=$2 generator=$3 source=$4 work=$5 version=$6 input=$7 expected=$8
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
prefix="$work/prefix"
libdir="$work/elsewhere/lib"
"$cmake" -S "$source" -B "$work/build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCSV_BUILD_TESTS=OFF -DCSV_BUILD_DEMO=OFF -DCSV_BUILD_EXAMPLES=OFF -DCSV_INSTALL=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$libdir"
"$cmake" --build "$work/build" --target CSV
"$cmake" --install "$work/build"
got=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --variable=libdir csv)
[ "$got" = "$libdir" ] || { echo "pkg-config libdir is $got, expected $libdir" >&2; exit 1; }
"$here/pkgconfig_consumer.sh" "$cc" "$libdir/pkgconfig" "$work/consumer" "$version" "$input" "$expected"
