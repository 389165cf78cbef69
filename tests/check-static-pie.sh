#!/bin/bash
# Checks that a built program is a static PIE: position-independent (so its
# address is randomised), with no program interpreter and no shared library
# to load.
#
# usage: check-static-pie.sh READELF PROGRAM
set -u
[ $# -eq 2 ] || { echo "usage: check-static-pie.sh READELF PROGRAM" >&2; exit 2; }
readelf=$1 program=$2

header=$("$readelf" -h "$program") || exit 1
segments=$("$readelf" -l "$program") || exit 1
dynamic=$("$readelf" -d "$program") || exit 1
ok=1
grep -q 'Type:[[:space:]]*DYN' <<<"$header" || { echo "$program: not position-independent"; ok=0; }
grep -q 'INTERP' <<<"$segments" && { echo "$program: has a program interpreter"; ok=0; }
grep -q '(NEEDED)' <<<"$dynamic" && { echo "$program: needs $(grep '(NEEDED)' <<<"$dynamic")"; ok=0; }
[ $ok = 1 ] && echo "$program: a static PIE"
[ $ok = 1 ]
