#!/bin/sh
# Checks the shared library's dynamic interface: it exports exactly the
# functions declared CSV_API in the header, all as functions, binds its own
# calls to them inside itself (no dynamic relocation names one of them, so a
# host's function of the same name cannot take a call over), has the SONAME
# libCSV.so.MAJOR and needs no library but libc at run time.
#
#   symbols_check.sh LIBRARY HEADER MAJOR
set -eu
lib=$1 header=$2 major=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

sed -n 's/^CSV_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort >"$work/declared"
[ -s "$work/declared" ] || { echo "no CSV_API declarations found in $header" >&2; exit 1; }
nm -D --defined-only "$lib" | awk '{print $3}' | sort >"$work/exported"
if ! diff -u "$work/declared" "$work/exported" >"$work/diff"; then
    echo "exported dynamic symbols differ from the header's functions (-header +library):" >&2
    cat "$work/diff" >&2
    status=1
fi
nm -D --defined-only "$lib" | awk '$2 != "T" {print}' >"$work/not_text"
if [ -s "$work/not_text" ]; then
    echo "exported symbols that are not functions:" >&2
    cat "$work/not_text" >&2
    status=1
fi

# A PLT slot or GOT entry naming an exported function would let a host's
# definition of that name answer the library's own calls.
readelf -rW "$lib" | awk 'NF >= 5 && $1 ~ /^[0-9a-f]+$/ {sub(/@.*/, "", $5); print $5}' |
    sort -u >"$work/relocated"
comm -12 "$work/exported" "$work/relocated" >"$work/self_relocated"
if [ -s "$work/self_relocated" ]; then
    echo "dynamic relocations against the library's own exports (link with -Bsymbolic-functions):" >&2
    cat "$work/self_relocated" >&2
    status=1
fi

# Nothing may be left for a C++ or GCC run-time library to supply.
nm -D --undefined-only "$lib" | awk '{
    name = $NF
    if (name ~ /@(GLIBCXX|CXXABI|GCC)_/ || name ~ /^(_Z|__gxx_|_Unwind_)/ ||
        (name ~ /^__cxa_/ && name !~ /^__cxa_finalize(@|$)/)) print name
}' >"$work/runtime"
if [ -s "$work/runtime" ]; then
    echo "undefined symbols of a C++ or GCC run-time library:" >&2
    cat "$work/runtime" >&2
    status=1
fi

readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
if [ "$(cat "$work/needed")" != "libc.so.6" ]; then
    echo "run-time dependencies (NEEDED) must be libc.so.6 alone, got:" >&2
    cat "$work/needed" >&2
    status=1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libCSV.so.$major" ]; then
    echo "SONAME is '$soname', expected libCSV.so.$major" >&2
    status=1
fi
exit $status
