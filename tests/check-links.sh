#!/bin/bash
# Checks the relative links of the project's documents: README.md,
# CONTRIBUTING.md, CHANGELOG.md and docs/*.md.  Each link, inline
# [text](target) or an image, or a reference definition [name]: target,
# must name a file or folder that exists, relative to the document (or to
# the top of the tree for a target that starts with /).  A target with a
# #fragment must be a Markdown file, and the fragment the anchor of one of
# its headings, by GitHub's rule: the heading's text, its links' text
# kept, lower-cased, every character but letters, digits, '_', '-' and
# spaces dropped, each space made a '-', and "-1", "-2", ... added to a
# heading that repeats an earlier one.  A fragment alone names a heading of
# the document itself.  Links with a scheme (https:, mailto:) are not
# followed.  Links in code, fenced or indented, and in code spans are not
# links; only ATX headings (# Title) are read.
#
# Prints each broken link as FILE:LINE: TARGET: what is wrong, then a count.
# Exits 0 when every link holds, 1 when one does not, 2 on a usage error.
#
# usage: check-links.sh [SOURCE-DIR]     (default: the tree this script is in)
set -u
export LC_ALL=C.UTF-8
[ $# -le 1 ] || { echo "usage: check-links.sh [SOURCE-DIR]" >&2; exit 2; }
cd "${1:-$(dirname "$0")/..}" || exit 2

# outside_code FILE: FILE's lines as LINE<TAB>TEXT, with the lines of code
# blocks left out and code spans cut out of the rest.  An indented code
# block is a line after a blank one, indented four or more beyond the
# content of the list item it stands in (none outside a list).
outside_code() {
	awk '
	BEGIN { fence = ""; blank = 1; code = 0; indent = 0; open = 0 }
	{
		line = $0
		match(line, /^ */); n = RLENGTH
		if (fence != "") {
			if (n < 4 && index(substr(line, n + 1), fence) == 1) fence = ""
			next
		}
		if (n < 4 && match(substr(line, n + 1), /^(```+|~~~+)/)) {
			fence = substr(line, n + 1, RLENGTH)
			open = 0
			next
		}
		if (line ~ /^[ \t]*$/) { blank = 1; open = 0; next }
		if (code && n >= indent + 4) next
		code = 0
		if (blank && n >= indent + 4) { code = 1; blank = 0; next }
		if (match(line, /^ *([-*+]|[0-9]+[.)]) +/)) indent = RLENGTH
		else if (blank && n < indent) indent = n
		blank = 0
		# A code span left open on the line before closes at the first backtick.
		if (open) {
			p = index(line, "`")
			if (p == 0) next
			line = substr(line, p + 1); open = 0
		}
		gsub(/`[^`]*`/, "", line)
		p = index(line, "`")
		if (p) { line = substr(line, 1, p - 1); open = 1 }
		print NR "\t" line
	}' "$1"
}

# anchor TEXT: the anchor GitHub gives a heading of TEXT.
anchor() {
	local h=$1 link='^(.*)\[([^]]*)\]\([^)]*\)(.*)$'
	while [[ $h =~ $link ]]; do
		h=${BASH_REMATCH[1]}${BASH_REMATCH[2]}${BASH_REMATCH[3]}
	done
	h=${h,,}
	h=${h//[^[:alnum:]_ -]/}
	printf '%s\n' "${h// /-}"
}

# anchors FILE: the anchors of FILE's headings, one a line.
declare -A anchors_of
anchors() {
	local number text a n list=''
	local -A seen=()
	while IFS=$'\t' read -r number text; do
		[[ $text =~ $heading ]] || continue
		text=${BASH_REMATCH[1]}
		text=$(sed -E 's/[[:space:]]+#+[[:space:]]*$//; s/[[:space:]]+$//' <<<"$text")
		a=$(anchor "$text")
		if [ -n "${seen[x$a]+x}" ]; then
			n=$((${seen[x$a]} + 1))
			seen[x$a]=$n
			a=$a-$n
		else
			seen[x$a]=0
		fi
		list+=$a$'\n'
	done < <(awk '
		{ match($0, /^ */) }
		RLENGTH < 4 && substr($0, RLENGTH + 1) ~ /^(```|~~~)/ { fence = !fence; next }
		!fence { print NR "\t" $0 }' "$1")
	anchors_of[$1]=$list
}

# An inline link's target, with an optional title, and what follows it; a
# reference definition's target.
inline='\]\(([^)[:space:]]*)([[:space:]]+"[^"]*")?\)(.*)$'
definition='^ ? ? ?\[[^]]+\]:[[:space:]]+([^[:space:]]+)'
heading='^ ? ? ?#{1,6}[[:space:]]+(.*)$'
links=0 broken=0
report() { echo "$1:$2: $3: $4"; broken=$((broken + 1)); }

documents=(README.md CONTRIBUTING.md CHANGELOG.md docs/*.md)
for doc in "${documents[@]}"; do
	[ -f "$doc" ] || { report "$doc" 0 "$doc" "no such document"; continue; }
	dir=$(dirname "$doc")
	while IFS=$'\t' read -r number text; do
		targets=()
		rest=$text
		while [[ $rest =~ $inline ]]; do
			targets+=("${BASH_REMATCH[1]}")
			rest=${BASH_REMATCH[3]}
		done
		[[ $text =~ $definition ]] && targets+=("${BASH_REMATCH[1]}")
		for target in "${targets[@]}"; do
			target=${target#<}; target=${target%>}
			[[ $target =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]] && continue
			links=$((links + 1))
			path=${target%%#*} fragment=''
			[[ $target == *#* ]] && fragment=${target#*#}
			if [ -z "$path" ]; then
				file=$doc
			elif [[ $path == /* ]]; then
				file=${path#/}
			elif [ "$dir" = . ]; then
				file=$path
			else
				file=$dir/$path
			fi
			if [ -z "$target" ]; then
				report "$doc" "$number" "()" "an empty link"
				continue
			fi
			[ -e "$file" ] || { report "$doc" "$number" "$target" "no such file"; continue; }
			[ -n "$fragment" ] || continue
			if [[ $file != *.md ]] || [ ! -f "$file" ]; then
				report "$doc" "$number" "$target" "a #fragment on a file that is not Markdown"
				continue
			fi
			[ -n "${anchors_of[$file]+x}" ] || anchors "$file"
			grep -qxF -- "$fragment" <<<"${anchors_of[$file]}" ||
				report "$doc" "$number" "$target" "no heading of that anchor in $file"
		done
	done < <(outside_code "$doc")
done
echo "links: $links relative links in ${#documents[@]} documents, $broken broken"
[ $broken = 0 ]
