#!/bin/bash
# Checks that a built program is static: no program interpreter and no
# shared library to load; and that it is position-independent (so its
# address is randomised), or, with --fixed, that it is linked at a fixed
# address, where the C library has no static PIE.
#
# usage: check-static-pie.sh [--fixed] READELF PROGRAM
set -u
type=DYN what="a static PIE"
if [ "${1-}" = --fixed ]; then
	type=EXEC what="static, at a fixed address"
	shift
fi
[ $# -eq 2 ] || { echo "usage: check-static-pie.sh [--fixed] READELF PROGRAM" >&2; exit 2; }
readelf=$1 program=$2

header=$("$readelf" -h "$program") || exit 1
segments=$("$readelf" -l "$program") || exit 1
dynamic=$("$readelf" -d "$program") || exit 1
ok=1
grep -q "Type:[[:space:]]*$type" <<<"$header" || { echo "$program: not of ELF type $type"; ok=0; }
grep -q 'INTERP' <<<"$segments" && { echo "$program: has a program interpreter"; ok=0; }
grep -q '(NEEDED)' <<<"$dynamic" && { echo "$program: needs $(grep '(NEEDED)' <<<"$dynamic")"; ok=0; }
[ $ok = 1 ] && echo "$program: $what"
[ $ok = 1 ]
