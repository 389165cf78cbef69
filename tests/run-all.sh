#!/bin/bash
# Builds square-sum-windows and runs every test, one leg at a time:
#   linux     g++ Release build, warnings as errors: the case table, the
#             in-process and whole-process tests, the manual page's lint and
#             a repeated build and its packages compared byte for byte
#   sanitize  clang build with AddressSanitizer and UndefinedBehaviorSanitizer
#             (no recovery): the same tests, plus a bounded libFuzzer run,
#             and builds given the sanitizers through CMAKE_CXX_FLAGS, whose
#             program must start
#   analyze   clang-tidy and cppcheck over the program and its tests
#   windows   MinGW-w64 cross build: the .exe's imports and version resource,
#             a repeated build and its .zip compared, then the case table
#             under Wine
#   package   the .deb, .tar.gz and Windows .zip and their checksum files:
#             lintian on the .deb, which is installed with dpkg and tried
#             from PATH, its copyright file, changelog and manual page
#             checked, then removed; the .tar.gz's files and LICENSE; the
#             .zip's LICENSE and documents, and its program run under Wine
#
# The linux, sanitize and windows legs are the CMake workflow presets of the
# same names (CMakePresets.json); this script adds what presets cannot do:
# installing the Debian packages a leg needs when missing (as root).  Without
# root, a leg whose tools are missing is skipped with a line saying so; under
# CI (CI=true) nothing is skipped, and a missing tool fails the run.
#
# usage: tests/run-all.sh [LEG...]     (default: every leg)
# Build trees go under build-test/, and the release build under build/.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
src=$PWD
out=$src/build-test
all_legs=(linux sanitize analyze windows package)
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=("${all_legs[@]}")
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL

say() { printf '\n=== %s\n' "$*"; }

# ensure LEG PACKAGE...: installs the missing packages.  Returns 0 when all
# are there, 2 when the leg must be skipped, 1 on failure.
apt_updated=0
ensure() {
	local leg=$1 pkg missing=()
	shift
	for pkg in "$@"; do
		dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
			missing+=("$pkg")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	if [ "$(id -u)" != 0 ]; then
		if [ "${CI:-}" = true ]; then
			echo "leg $leg: missing ${missing[*]} and not root to install them" >&2
			return 1
		fi
		echo "SKIPPED leg $leg: missing ${missing[*]}; run as root to install them"
		return 2
	fi
	echo "leg $leg: installing ${missing[*]}"
	if [ $apt_updated = 0 ]; then
		apt-get update -qq || return 1
		apt_updated=1
	fi
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
}

leg_linux() {
	ensure linux cmake g++ libgtest-dev mandoc git || return
	cmake --workflow --preset linux
}

leg_sanitize() {
	ensure sanitize cmake clang libclang-rt-dev libgtest-dev || return
	cmake --workflow --preset sanitize
}

# clang-tidy checks: bug patterns, the static analyser, CERT rules, narrowing
# and implicit bool conversions, performance and portability.  Left out:
# fixed seeds and system() in the tests are deliberate (cert-msc32-c,
# cert-msc51-cpp, cert-env33-c), and easily-swappable-parameters flags every
# (n, k) pair, which is this program's whole vocabulary.
tidy_checks='-*,bugprone-*,cert-*,clang-analyzer-*,performance-*,portability-*,misc-*'
tidy_checks+=',readability-implicit-bool-conversion,cppcoreguidelines-narrowing-conversions'
tidy_checks+=',-cert-msc32-c,-cert-msc51-cpp,-cert-env33-c,-bugprone-easily-swappable-parameters'

leg_analyze() {
	ensure analyze cmake g++ libgtest-dev clang-tidy cppcheck || return
	local db=$out/analyze
	cmake -S "$src" -B "$db" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || return
	local sources=(square-sum-windows.cpp tests/count_test.cpp tests/process_test.cpp)
	echo "clang-tidy: ${sources[*]}"
	clang-tidy -p "$db" --quiet --warnings-as-errors='*' --checks="$tidy_checks" \
		--header-filter='.*/(window_count|brute_force)\.h' "${sources[@]}" 2>/dev/null || return
	echo "cppcheck: ${sources[*]} tests/fuzz_count.cpp"
	cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
		--error-exitcode=1 --inline-suppr --quiet -I . "${sources[@]}" tests/fuzz_count.cpp
}

leg_windows() {
	ensure windows cmake g++-mingw-w64-x86-64 wine wine64 git zip || return
	cmake --workflow --preset windows
}

# The case table's worked examples, run against installed programs.
example_cases=(example-10-2 example-10-1 example-8-8 example-50-3 example-100-7 k-zero max-n-k1)

# run_examples [--crlf] COMMAND...: runs COMMAND on each worked example, as
# tests/run-case.sh does for the build tree's program.
run_examples() {
	local options=() name bad=0
	if [ "$1" = --crlf ]; then
		options=(--crlf)
		shift
	fi
	for name in "${example_cases[@]}"; do
		bash tests/run-case.sh "${options[@]}" tests/cases.tsv "$name" "$@" || bad=1
	done
	[ $bad = 0 ]
}

# check_gzip_n FILE: FILE is gzip'd at the highest level (-9), with no file
# name and no time in its header (-n), so that it is the same on every build.
check_gzip_n() {
	local header
	header=$(od -An -tx1 -N10 "$1" | tr -d ' \n') || return
	# ID1 ID2 CM=8 FLG, MTIME (4 bytes), XFL=2 (slowest), OS.
	case $header in
	1f8b08[0-9a-f][0-9a-f]0000000002??)
		(($((16#${header:6:2})) & 8)) && { echo "$1: gzip header holds a file name"; return 1; }
		return 0 ;;
	esac
	echo "$1: not made with gzip -9n (header $header)"
	return 1
}

# licence_text FILE: the text of the licence in LICENSE-like FILE, without
# the lines up to its copyright line and the empty lines after that.
licence_text() {
	sed '1,/^Copyright (c) /d' "$1" | sed '/./,$!d'
}

# check_copyright FILE: FILE is Debian's machine-readable copyright file for
# the package, and its copyright and licence are LICENSE's, word for word.
check_copyright() {
	local file=$1 line text bad=0
	for line in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
		'Upstream-Name: square-sum-windows' 'Files: *' \
		"Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" 'License: MIT'; do
		grep -qxF "$line" "$file" || { echo "$file: no line '$line'"; bad=1; }
	done
	# The licence paragraph: lines indented by one space, " ." for an empty one.
	text=$(awk '/^License: MIT$/ { inside = 1; next }
		inside && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next }
		{ inside = 0 }' "$file")
	if [ "$text" != "$(licence_text LICENSE)" ]; then
		echo "$file: the licence text is not LICENSE's:"
		diff <(licence_text LICENSE) <(printf '%s\n' "$text")
		bad=1
	fi
	[ $bad = 0 ] && echo "$file: machine-readable, LICENSE's copyright and text"
	[ $bad = 0 ]
}

# release_date: the date of CHANGELOG.md's newest section, YYYY-MM-DD.
release_date() {
	sed -n '0,/^## /s/^## .* - //p' CHANGELOG.md
}

# check_changelog FILE VERSION: FILE is a Debian changelog, gzip -9n'd, whose
# entries are CHANGELOG.md's sections, the newest VERSION with its date.
check_changelog() {
	local file=$1 version=$2 plain heading sections entries got_version got_date date
	check_gzip_n "$file" || return
	plain=$(mktemp)
	zcat "$file" >"$plain"
	heading=$(grep -m1 '^## ' CHANGELOG.md)
	sections=$(grep -c '^## ' CHANGELOG.md)
	entries=$(grep -c '^square-sum-windows (' "$plain")
	got_version=$(dpkg-parsechangelog -l "$plain" -S Version)
	got_date=$(dpkg-parsechangelog -l "$plain" -S Date)
	rm -f "$plain"
	date=$(date -u -d "$got_date" +%F)
	# The entry's date in full, weekday too, as date(1) writes it.
	if [ "$got_date" = "$(LC_ALL=C date -u -d "$(release_date)" '+%a, %d %b %Y 00:00:00 +0000')" ] &&
		[ "$got_version" = "$version" ] && [ "$heading" = "## $version - $date" ] &&
		[ "$entries" = "$sections" ]; then
		echo "$file: the newest entry $version of $date, $entries in all"
		return 0
	fi
	echo "$file: want $sections entries, the newest '${heading#'## '}'; got $entries, $got_version of $date"
	return 1
}

# check_manual FILE: FILE is the manual page, gzip -9n'd.
check_manual() {
	check_gzip_n "$1" || return
	zcat "$1" | cmp -s - square-sum-windows.1 || { echo "$1: not square-sum-windows.1"; return 1; }
	echo "$1: the manual page, gzip -9n"
}

# installed NAME: the Debian package NAME is installed here.
installed() {
	dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q installed
}

# check_deb DEB: checks the package with lintian; installs it, tries the
# installed program, its manual page and its documents; removes the package
# (whatever happened) and checks that nothing of it is left.
check_deb() {
	local deb=$1 name file files left=0 doc
	name=$(dpkg-deb --field "$deb" Package) || return
	dpkg-deb --field "$deb" Package Version Architecture Section Installed-Size Maintainer Depends Description
	echo "lintian $deb:"
	lintian --fail-on error,warning --display-info --pedantic "$deb" || { echo "lintian: errors or warnings"; return 1; }
	echo "lintian: no error and no warning"
	if installed "$name"; then
		echo "$name is already installed here; remove it before this leg" >&2
		return 1
	fi
	files=$(dpkg-deb --contents "$deb" | awk '/^-/ { sub(/^\./, "", $6); print $6 }')
	doc=/usr/share/doc/$name
	(
		trap 'dpkg --purge "$name" >/dev/null' EXIT
		dpkg -i "$deb" >/dev/null || exit
		hash -r
		[ "$(command -v square-sum-windows)" = /usr/bin/square-sum-windows ] ||
			{ echo "square-sum-windows is not /usr/bin/square-sum-windows on PATH"; exit 1; }
		run_examples square-sum-windows || exit
		echo "man -w: $(man -w square-sum-windows)"
		[ "$(man -w square-sum-windows)" = /usr/share/man/man1/square-sum-windows.1.gz ] ||
			{ echo "man -w does not find the compressed page"; exit 1; }
		man -P cat square-sum-windows 2>/dev/null | grep -q 'cannot read the input' ||
			{ echo "man square-sum-windows does not show the page"; exit 1; }
		check_manual /usr/share/man/man1/square-sum-windows.1.gz || exit
		check_copyright "$doc/copyright" || exit
		check_changelog "$doc/changelog.gz" "$(dpkg-deb --field "$deb" Version)" || exit
		[ -f "$doc/README.md" ] || { echo "no README in $doc"; exit 1; }
	) || return
	if installed "$name"; then
		echo "$name is still installed"
		left=1
	fi
	for file in $files "$doc"; do
		[ -e "$file" ] && { echo "left behind: $file"; left=1; }
	done
	[ $left = 0 ] && echo "removed: nothing of $name left"
	[ $left = 0 ]
}

# check_tgz TGZ: the archive holds the program, the compressed manual page,
# the README, the changelog and LICENSE.
check_tgz() {
	local tgz=$1 list want when times dir top bad=0
	list=$(tar -tzf "$tgz") || return
	for want in bin/square-sum-windows share/man/man1/square-sum-windows.1.gz \
		share/doc/square-sum-windows/README.md share/doc/square-sum-windows/changelog.gz \
		share/doc/square-sum-windows/LICENSE; do
		grep -q "/$want\$" <<<"$list" || { echo "$tgz: no $want"; bad=1; }
	done
	[ $bad = 0 ] || return 1
	# Every entry is timed at SOURCE_DATE_EPOCH, by default midnight UTC of
	# the newest release's date.
	when=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date -u -d "$(release_date)" +%s)}" '+%F %T')
	times=$(TZ=UTC tar --full-time -tvzf "$tgz" | awk '{ print $4, $5 }' | sort -u)
	[ "$times" = "$when" ] || { echo "$tgz: entries timed $times, not $when"; return 1; }
	dir=$(mktemp -d)
	tar -xzf "$tgz" -C "$dir" && top=$(echo "$dir"/*) &&
		cmp "$top/share/doc/square-sum-windows/LICENSE" LICENSE &&
		check_manual "$top/share/man/man1/square-sum-windows.1.gz"
	bad=$?
	rm -rf "$dir"
	[ $bad = 0 ] && echo "$(basename "$tgz"): program, manual page, README, changelog and LICENSE, timed $when"
	[ $bad = 0 ]
}

# check_zip ZIP VERSION: unpacked, the archive holds the .exe beside the
# README, CHANGELOG.md and LICENSE; the .exe carries VERSION and answers the
# worked examples under Wine.
check_zip() {
	local zip=$1 version=$2 dir exe here file status
	dir=$(mktemp -d)
	(cd "$dir" && cmake -E tar xf "$zip") || { rm -rf "$dir"; return 1; }
	exe=$(find "$dir" -name square-sum-windows.exe)
	here=$(dirname "${exe:-$dir/none}")
	for file in README.md CHANGELOG.md LICENSE; do
		if [ -z "$exe" ] || ! cmp -s "$here/$file" "$file"; then
			echo "$zip: want square-sum-windows.exe and this tree's $file side by side"
			rm -rf "$dir"
			return 1
		fi
	done
	echo "$(basename "$zip"): square-sum-windows.exe beside README.md, CHANGELOG.md and LICENSE"
	(
		bash tests/check-windows-exe.sh x86_64-w64-mingw32-objdump "$exe" "$version" || exit
		# The prefix of the windows leg, and its server.
		export WINEPREFIX=$out/windows/tests/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
		bash tests/wine-server.sh start
		run_examples --crlf wine "$exe"
		status=$?
		bash tests/wine-server.sh stop
		exit $status
	)
	status=$?
	rm -rf "$dir"
	return $status
}

# check_checksums FILE...: each package's checksum file, beside it, holds its
# SHA-256 as sha256sum -c reads it.
check_checksums() {
	local file
	for file in "$@"; do
		(cd "$(dirname "$file")" && sha256sum -c "$(basename "$file").sha256") || return
	done
}

leg_package() {
	ensure package cmake g++ dpkg-dev man-db lintian zip g++-mingw-w64-x86-64 wine wine64 || return
	if [ "$(id -u)" != 0 ]; then
		[ "${CI:-}" = true ] && { echo "leg package: installing the .deb needs root" >&2; return 1; }
		echo "SKIPPED leg package: installing the .deb needs root"
		return 2
	fi
	cmake --workflow --preset package && cmake --workflow --preset package-windows || return
	local deb tgz zip
	deb=$(ls "$src"/build/*.deb) && tgz=$(ls "$src"/build/*.tar.gz) && zip=$(ls "$out"/windows/*.zip) || return
	ls -l "$deb" "$tgz" "$zip" | awk '{ print $5, $NF }'
	check_checksums "$deb" "$tgz" "$zip" && check_deb "$deb" && check_tgz "$tgz" &&
		check_zip "$zip" "$(dpkg-deb --field "$deb" Version)"
}

passed=() failed=() skipped=()
for leg in "${legs[@]}"; do
	if ! declare -F "leg_$leg" >/dev/null; then
		echo "unknown leg '$leg' (legs: ${all_legs[*]})" >&2
		exit 2
	fi
	say "leg $leg"
	"leg_$leg"
	case $? in
	0) passed+=("$leg") ;;
	2) skipped+=("$leg") ;;
	*) failed+=("$leg") ;;
	esac
done

say "summary"
echo "passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
echo "legs: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
[ ${#failed[@]} -eq 0 ]
