#!/bin/sh
# Checks the manual pages: groff formats each without a warning, and every
# function the header exports is named in one of them.
#
#   man_page_check.sh HEADER PAGE... (GROFF=path of groff, or empty to skip
#   the formatting check)
set -eu
header=$1
shift
status=0
if [ -n "${GROFF:-}" ]; then
    for page in "$@"; do
        warnings=$("$GROFF" -man -ww -z "$page" 2>&1) || status=1
        if [ -n "$warnings" ]; then
            echo "groff -man -ww -z $page:" >&2
            echo "$warnings" >&2
            status=1
        fi
    done
fi
names=$(sed -n 's/^CSV_API[^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p' "$header")
[ -n "$names" ] || { echo "no CSV_API declarations found in $header" >&2; exit 1; }
for name in $names; do
    if ! cat "$@" | grep -q -w -- "$name"; then
        echo "$name is exported but named in no manual page" >&2
        status=1
    fi
done
exit $status
