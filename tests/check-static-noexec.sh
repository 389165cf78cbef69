#!/bin/bash
# Configures the static PIE in a build folder on a file system mounted
# noexec, where the probe links but cannot run: configure must stop and
# name that cause, not missing libraries.  Mounting needs root; without it,
# or where the machine refuses the mount, the test says so and is skipped.
#
# usage: check-static-noexec.sh CMAKE SOURCE-DIR
set -u
[ $# -eq 2 ] || { echo "usage: check-static-noexec.sh CMAKE SOURCE-DIR" >&2; exit 2; }
cmake=$1 src=$2
skip=77

[ "$(id -u)" = 0 ] || { echo "skipped: mounting a noexec file system needs root"; exit $skip; }
work=$(mktemp -d)
mount -t tmpfs -o noexec,size=64m square-sum-windows-noexec "$work" 2>"$work.err" ||
	{ echo "skipped: cannot mount a tmpfs here: $(cat "$work.err")"; rm -rf "$work" "$work.err"; exit $skip; }
trap 'umount "$work"; rm -rf "$work" "$work.err"' EXIT
echo "build folder on $(findmnt -n -o FSTYPE,OPTIONS "$work")"

if "$cmake" -S "$src" -B "$work/build" -DSSW_STATIC=ON -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1; then
	echo "configure accepted a static PIE it cannot run on a noexec file system"
	exit 1
fi
grep -A6 'SSW_STATIC: ' "$work/configure.log"
ok=1
grep -q 'links with this compiler and these flags' "$work/configure.log" ||
	{ echo "configure does not say that the probe links"; ok=0; }
grep -q 'noexec' "$work/configure.log" || { echo "configure does not name noexec as a cause"; ok=0; }
grep -q 'static C and C++ libraries' "$work/configure.log" &&
	{ echo "configure blames the static libraries"; ok=0; }
[ $ok = 1 ]
