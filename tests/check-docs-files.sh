#!/bin/bash
# Checks the documents' lists of the release files against the release
# table of packaging/release.sh, in both directions:
#   - every file of the table at the top of a release is named in code
#     (`...`) in docs/install.md's section "The release files" or in
#     docs/checking.md's "What a release holds to check it", and every
#     folder at the top that holds files of the table (apt/, rpm/,
#     winget/, scoop/) in the first;
#   - every signature file of the table, by its path or its name, and
#     FILE.sha256, in the second;
#   - every file named in the first column of install.md's table, and
#     every file named in checking.md's list, is one of the table's.
# The table's words are written as the documents write them: VERSION for
# the version, the revision as it is.
#
# Prints what does not match, one line each; exits 0 when both agree, 1
# when they do not, 2 on a usage error.
#
# usage: check-docs-files.sh [SOURCE-DIR]     (default: the tree this script is in)
set -u
[ $# -le 1 ] || {
	echo "usage: check-docs-files.sh [SOURCE-DIR]" >&2
	exit 2
}
cd "${1:-$(dirname "$0")/..}" || exit 2

# section FILE HEADING: the lines of FILE's section HEADING, to the next
# heading of that level or above.
section() {
	awk -v heading="$2" '/^#/ { if (on && $0 ~ /^## /) on = 0; if ($0 == heading) on = 1; next } on' "$1"
}
# spans: the code spans of standard input, one a line.
# shellcheck disable=SC2016 # the backquotes are Markdown's, not the shell's
spans() { grep -o '`[^`]*`' | tr -d '`'; }

main() {
	local install checking table_files=() folders=() signatures=() named listed file signature pattern folder i bad=0
	# shellcheck source=packaging/release.sh
	# shellcheck disable=SC1091 # sourced at run time from the checkout under test
	. packaging/release.sh || exit 2
	load_table square-sum-windows-VERSION
	install=$(section docs/install.md '## The release files')
	checking=$(section docs/checking.md '## What a release holds to check it')
	if [ -z "$install" ] || [ -z "$checking" ]; then
		echo "docs/install.md or docs/checking.md has no section listing the release files"
		exit 1
	fi
	# shellcheck disable=SC2154 # set by packaging/release.sh (load_table)
	for i in "${!row_file[@]}"; do
		pattern=${row_file[i]}
		case $pattern in
		*/*)
			folder=${pattern%%/*}/
			[[ " ${folders[*]} " == *" $folder "* ]] || folders+=("$folder")
			;;
		*) table_files+=("$pattern") ;;
		esac
	done
	while read -r signature file; do
		signatures+=("$signature")
	done < <(signatures)
	named=$(printf '%s\n%s\n' "$install" "$checking" | spans)
	for file in "${table_files[@]}" "${folders[@]}"; do
		grep -q -x -F -- "$file" <<<"$named" || {
			echo "the release file $file is named in neither docs/install.md nor docs/checking.md"
			bad=1
		}
	done
	listed=$(spans <<<"$checking")
	for signature in "${signatures[@]}" FILE.sha256; do
		grep -q -x -F -e "$signature" -e "${signature##*/}" <<<"$listed" || {
			echo "the signature file $signature is not named in docs/checking.md's list"
			bad=1
		}
	done
	# The documents' names, back: the first column of install.md's table,
	# and the file names of checking.md's list.
	for file in $(grep '^| `' <<<"$install" | cut -d'|' -f2 | spans) \
		$(grep '^- ' <<<"$checking" | spans | grep -E '^[A-Za-z0-9_./-]+\.[a-z0-9]+$|^SHA256SUMS$'); do
		[[ " ${table_files[*]} ${signatures[*]} ${signatures[*]##*/} FILE.sha256 " == *" $file "* ]] || {
			echo "the documents name $file, which the release table does not hold"
			bad=1
		}
	done
	[ $bad = 0 ] && echo "the documents name the ${#table_files[@]} files, ${#folders[@]} folders and ${#signatures[@]} signatures of the release table, and no other"
	return $bad
}

main
