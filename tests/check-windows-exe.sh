#!/bin/bash
# Checks that a built .exe runs on a bare Windows: a PE32+ x86-64 console
# program whose imported DLLs all ship with Windows itself.
#
# usage: check-windows-exe.sh OBJDUMP EXE
set -u
[ $# -eq 2 ] || { echo "usage: check-windows-exe.sh OBJDUMP EXE" >&2; exit 2; }
objdump=$1 exe=$2

headers=$("$objdump" -p "$exe") || exit 1
ok=1
grep -q 'file format pei-x86-64' <<<"$headers" || { echo "$exe: not a PE32+ x86-64 image"; ok=0; }
grep -q 'Subsystem.*Windows CUI' <<<"$headers" || { echo "$exe: not a console program"; ok=0; }

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[ -n "$dlls" ] || { echo "$exe: no imported DLLs found"; ok=0; }
while read -r dll; do
	[ -n "$dll" ] || continue
	case ${dll,,} in
	kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) echo "imports $dll" ;;
	*) echo "$exe: imports $dll, which Windows does not ship"; ok=0 ;;
	esac
done <<<"$dlls"
[ $ok = 1 ]
