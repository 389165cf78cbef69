#!/bin/bash
# Rehearses the README's "Releasing" steps on a copy of the source tree's
# tracked files, for the next patch version, and checks what they give:
#   1. an item is written under "## [Unreleased]", as work goes on;
#   2. the version in CMakeLists.txt is raised: configure must refuse it,
#      since the changelog has no section for it yet;
#   3. the Unreleased items move under a new heading "## [VERSION] - DATE",
#      dated today (UTC);
#   4. the .deb is built: it has the new version, its changelog's newest
#      entry is the new one, of that date and holding the item, with the
#      previous release below it, and lintian finds no error or warning.
#
# usage: rehearse-release.sh SOURCE-DIR
set -u
[ $# -eq 1 ] || { echo "usage: rehearse-release.sh SOURCE-DIR" >&2; exit 2; }
src=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree" && (cd "$src" && git ls-files -z | xargs -0 cp --parents -t "$tree") ||
	{ echo "cannot copy the sources"; exit 1; }
cd "$tree" || exit 1

old=$(sed -n 's/^project(square-sum-windows VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
new=${old%.*}.$((${old##*.} + 1))
today=$(date -u +%F)
item='A rehearsed fix, moved from Unreleased at release time.'
echo "rehearsing $old -> $new, dated $today"

# 1. Work goes on: an item under Unreleased.
grep -q '^## \[Unreleased\]$' CHANGELOG.md || { echo "CHANGELOG.md: no '## [Unreleased]' section"; exit 1; }
sed -i "/^## \[Unreleased\]\$/a\\
\\
### Fixed\\
\\
- $item" CHANGELOG.md

# 2. The version goes up first; configure refuses it without its section.
sed -i "s/^project(square-sum-windows VERSION $old/project(square-sum-windows VERSION $new/" CMakeLists.txt
if cmake -S . -B refused -DBUILD_TESTING=OFF >"$work/refused.log" 2>&1; then
	echo "configure accepted version $new, which CHANGELOG.md has no section for"
	exit 1
fi
grep -A2 'CHANGELOG.md: the newest section' "$work/refused.log" ||
	{ cat "$work/refused.log"; echo "configure failed without naming the changelog"; exit 1; }

# 3. The Unreleased items move under the new release's heading.
sed -i "/^## \[Unreleased\]\$/a\\
\\
## [$new] - $today" CHANGELOG.md
sed -n '/^## \[Unreleased\]/,/^## \['"$old"'\]/p' CHANGELOG.md

# 4. The .deb.
cmake --workflow --preset deb >"$work/deb.log" 2>&1 || { cat "$work/deb.log"; exit 1; }
deb=build-release/deb/square-sum-windows_${new}_amd64.deb
[ "$(dpkg-deb --field "$deb" Version)" = "$new" ] || { echo "$deb: not version $new"; exit 1; }
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/square-sum-windows/changelog.gz |
	zcat >"$work/changelog" || exit 1
echo "dpkg-parsechangelog, the two newest entries:"
dpkg-parsechangelog -l "$work/changelog" --count 2 --format rfc822 | grep -E '^(Version|Date):'
ok=1
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$new" ] || { echo "newest entry: not $new"; ok=0; }
[ "$(date -u -d "@$(dpkg-parsechangelog -l "$work/changelog" -S Timestamp)" +%F)" = "$today" ] ||
	{ echo "newest entry: not dated $today"; ok=0; }
dpkg-parsechangelog -l "$work/changelog" -S Changes | grep -qF "* $item" ||
	{ echo "newest entry: the item is not in it"; ok=0; }
[ "$(dpkg-parsechangelog -l "$work/changelog" --offset 1 --count 1 -S Version)" = "$old" ] ||
	{ echo "the entry below the newest is not $old"; ok=0; }
report=$(lintian --fail-on error,warning --pedantic "$deb" 2>&1) ||
	{ printf '%s\n' "$report"; echo "lintian: errors or warnings"; ok=0; }
[ $ok = 1 ] && echo "rehearsed: $new's .deb, its changelog entry of $today above $old's, lintian clean"
[ $ok = 1 ]
