#!/bin/bash
# Checks that a build given its flags the common way, through
# CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS, gives a program that runs:
# configures the sources with COMPILER and FLAGS (every other option at its
# default), builds, and runs the worked example 10 2 from the case table.
#
# usage: check-flags-build.sh SOURCE-DIR COMPILER FLAGS
set -u
[ $# -eq 3 ] || { echo "usage: check-flags-build.sh SOURCE-DIR COMPILER FLAGS" >&2; exit 2; }
src=$1 compiler=$2 flags=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$work" -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$compiler" \
	-DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/configure.log" 2>&1 ||
	{ cat "$work/configure.log"; exit 1; }
# The configure line that says how the program is linked, if any.
grep 'static PIE' "$work/configure.log"
cmake --build "$work" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
bash "$src/tests/run-case.sh" "$src/tests/cases.tsv" example-10-2 "$work/square-sum-windows"
