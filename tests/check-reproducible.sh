#!/bin/bash
# Checks that the release is byte-reproducible: copies the tracked files of
# the source tree, and its git metadata, into a folder of another name and
# depth, on another file system where the machine has a tmpfs, touches them
# all, runs the release command there, and compares every file it writes
# into dist/ with the same file in the source tree's dist/.
#
# usage: check-reproducible.sh SOURCE-DIR     (after the release command ran there)
set -u
[ $# -eq 1 ] || { echo "usage: check-reproducible.sh SOURCE-DIR" >&2; exit 2; }
src=$1

# A second file system lists a directory's entries in another order.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/second/copy-of-the-sources
echo "file systems: $(stat -f -c %T "$src") and $(stat -f -c %T "$work")"
mkdir -p "$copy" &&
	(cd "$src" && git ls-files -z | xargs -0 cp --parents -t "$copy" && cp -r .git "$copy/") ||
	{ echo "cannot copy the sources"; exit 1; }
find "$copy" -exec touch {} +
cmake -P "$copy/cmake/release.cmake" >"$work/release.log" 2>&1 ||
	{ cat "$work/release.log"; echo "the second release failed"; exit 1; }

one=$(cd "$src/dist" && ls) two=$(cd "$copy/dist" && ls)
if [ "$one" != "$two" ]; then
	echo "the two releases made different files:" $one "/" $two
	exit 1
fi
ok=1
for file in $one; do
	cmp -s "$src/dist/$file" "$copy/dist/$file" || { echo "$file: the two releases differ"; ok=0; }
done
[ $ok = 1 ] && echo "the two releases are identical:" $one
[ $ok = 1 ]
