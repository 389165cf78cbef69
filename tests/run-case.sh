#!/bin/bash
# Runs one row of a case table against the program and checks the exact bytes
# it writes and its exit status.
#
# usage: run-case.sh [--crlf] TABLE NAME COMMAND [ARG...]
#   TABLE is tab-separated: name, stdin, expected stdout, expected status, and
#   optionally expected stderr, where stdout goes ('full' or 'closed') and
#   where stdin comes from ('dir' for a directory, or 'closed'; otherwise
#   the row's stdin bytes).
#   COMMAND (with an emulator in front, if any) is the program under test.
#   --crlf: the program writes text-mode line ends (a Windows build), so each
#   expected line end is CR LF.
set -u

crlf=0
if [ "${1-}" = --crlf ]; then
	crlf=1
	shift
fi
[ $# -ge 3 ] || { echo "usage: run-case.sh [--crlf] TABLE NAME COMMAND [ARG...]" >&2; exit 2; }
table=$1 name=$2
shift 2

# The row's seven fields, each ended by a NUL: awk keeps empty fields, which a
# read with a tab IFS would fold together.
mapfile -d '' -t f < <(awk -F'\t' -v name="$name" \
	'$1 == name { for (i = 1; i <= 7; i++) printf "%s%c", $i, 0; exit }' "$table")
if [ ${#f[@]} -ne 7 ]; then
	echo "no case named '$name' in $table" >&2
	exit 2
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Expected output: the escapes decoded, with \n widened to \r\n for --crlf.
expect() {
	if [ $crlf = 1 ]; then
		printf '%b' "${1//'\n'/'\r\n'}"
	else
		printf '%b' "$1"
	fi
}
printf '%b' "${f[1]}" >"$dir/in"
expect "${f[2]}" >"$dir/want-out"
expect "${f[4]}" >"$dir/want-err"
want_status=${f[3]}
sink=${f[5]}
source=${f[6]}

# with_stdin / with_stdout COMMAND...: run COMMAND with the row's standard
# input or output in place.
with_stdin() {
	case $source in
	"") "$@" <"$dir/in" ;;
	dir) "$@" <"$dir" ;;
	closed) "$@" <&- ;;
	esac
}
with_stdout() {
	case $sink in
	"") "$@" >"$dir/out" ;;
	full) "$@" >/dev/full ;;
	closed) "$@" >&- ;;
	esac
}
case $source in "" | dir | closed) ;; *) echo "case '$name': unknown stdin source '$source'" >&2; exit 2 ;; esac
case $sink in "" | full | closed) ;; *) echo "case '$name': unknown stdout target '$sink'" >&2; exit 2 ;; esac

with_stdin with_stdout "$@" 2>"$dir/err"
status=$?

ok=1
if [ "$status" != "$want_status" ]; then
	echo "exit status: want $want_status, got $status"
	ok=0
fi
if [ -z "$sink" ] && ! cmp -s "$dir/want-out" "$dir/out"; then
	echo "stdout: want [$(od -An -c "$dir/want-out")], got [$(od -An -c "$dir/out")]"
	ok=0
fi
if ! cmp -s "$dir/want-err" "$dir/err"; then
	echo "stderr: want [$(od -An -c "$dir/want-err")], got [$(od -An -c "$dir/err")]"
	ok=0
fi
[ $ok = 1 ] && echo "case '$name': ok"
[ $ok = 1 ]
