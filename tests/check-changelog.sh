#!/bin/bash
# Runs the changelog reader (cmake/changelog.cmake) on one fixture, NAME.md
# in FIXTURE-DIR, and checks what it does: with NAME.debian beside it, the
# Debian changelog it writes must be that file, byte for byte; with
# NAME.error, it must fail with a message holding that text (the file, the
# line and what is wrong) and listing the forms it accepts.
#
# usage: check-changelog.sh CMAKE SOURCE-DIR FIXTURE-DIR NAME
set -u
[ $# -eq 4 ] || { echo "usage: check-changelog.sh CMAKE SOURCE-DIR FIXTURE-DIR NAME" >&2; exit 2; }
cmake=$1 src=$2 dir=$3 name=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" -DCHANGELOG="$dir/$name.md" -DOUTPUT="$work/changelog" -DPACKAGE=square-sum-windows \
	-DMAINTAINER='Test <test@example.invalid>' -P "$src/cmake/changelog.cmake" >"$work/log" 2>&1
status=$?
# CMake wraps its messages; the text is checked with the lines joined.
message=$(tr -s ' \n' '  ' <"$work/log")

if [ -f "$dir/$name.debian" ]; then
	[ $status = 0 ] || { cat "$work/log"; echo "$name.md: the reader failed"; exit 1; }
	diff -u "$dir/$name.debian" "$work/changelog" || { echo "$name.md: not $name.debian"; exit 1; }
	echo "$name.md: read as $name.debian"
elif [ -f "$dir/$name.error" ]; then
	[ $status != 0 ] || { echo "$name.md: the reader accepted it"; exit 1; }
	want=$(cat "$dir/$name.error")
	[[ $message == *"$want"* ]] || { cat "$work/log"; echo "$name.md: no message '$want'"; exit 1; }
	[[ $message == *'take these forms: "## [Unreleased]"'* ]] ||
		{ cat "$work/log"; echo "$name.md: the message does not list the accepted forms"; exit 1; }
	echo "$name.md: refused: $want"
else
	echo "$name.md: neither $name.debian nor $name.error beside it" >&2
	exit 2
fi
