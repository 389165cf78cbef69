#!/bin/bash
# Checks that a built .exe runs on a bare Windows: a PE32+ x86-64 console
# program whose imported DLLs all ship with Windows itself.  Given VERSION,
# also checks its version resource: the file and product versions, names, a
# description, and LICENSE's copyright line and holder (LegalCopyright,
# CompanyName), as Windows shows them in the file's properties.
#
# usage: check-windows-exe.sh OBJDUMP EXE [VERSION]    (from the source tree)
set -u
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: check-windows-exe.sh OBJDUMP EXE [VERSION]" >&2; exit 2; }
objdump=$1 exe=$2 version=${3-}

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

# The resource's strings are UTF-16: each key is followed by its value.
if [ -n "$version" ]; then
	copyright=$(grep -m1 '^Copyright (c) ' "$(dirname "$0")/../LICENSE")
	strings -e l "$exe" | awk -v version="$version" -v copyright="$copyright" '
		/^VS_VERSION_INFO$/ { found = 1 }
		found && key != "" { value[key] = $0; key = "" }
		found && /^(FileDescription|FileVersion|ProductName|ProductVersion|OriginalFilename|LegalCopyright|CompanyName)$/ { key = $0 }
		END {
			want["FileVersion"] = version; want["ProductVersion"] = version
			want["ProductName"] = "square-sum-windows"
			want["OriginalFilename"] = "square-sum-windows.exe"
			want["LegalCopyright"] = copyright
			company = copyright; sub(/^Copyright \(c\) [0-9]+ /, "", company)
			want["CompanyName"] = company
			if (!found) { print "no version resource"; exit 1 }
			bad = 0
			for (k in want)
				if (value[k] != want[k]) { printf "%s: want %s, got %s\n", k, want[k], value[k]; bad = 1 }
			if (value["FileDescription"] == "") { print "no FileDescription"; bad = 1 }
			if (!bad) printf "version resource: %s %s, \"%s\", %s, company %s\n", value["ProductName"], value["FileVersion"], value["FileDescription"], value["LegalCopyright"], value["CompanyName"]
			exit bad
		}' || { echo "$exe: version resource wrong"; ok=0; }
fi
[ $ok = 1 ]
