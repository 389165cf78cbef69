#!/bin/bash
# Builds square-sum-windows and runs every test, one leg at a time:
#   linux     g++ Release build of the static PIE, warnings as errors: the
#             case table, the in-process and whole-process tests, the
#             manual page's lint
#   sanitize  clang build with AddressSanitizer and UndefinedBehaviorSanitizer
#             (no recovery): the same tests, plus a bounded libFuzzer run,
#             and builds given the sanitizers through CMAKE_CXX_FLAGS, whose
#             program must start, and whose static PIE configure must refuse
#   analyze   clang-tidy and cppcheck over the program and its tests
#   windows   MinGW-w64 cross build: the .exe's imports and version resource,
#             then the case table under Wine
#   aarch64   64-bit ARM Linux cross build of the static PIE, warnings (the
#             linker's too) as errors: the case table under qemu-aarch64
#   package   the release command, then every file it writes into dist/:
#             the checksums; lintian on the .deb, which is installed with
#             dpkg and tried from PATH, then purged; the portable archives'
#             files, and their programs alone in a chroot (x86-64) or under
#             qemu-aarch64 with no library path; the .zip's files,
#             and its program under Wine; the source release's files, built
#             on its own; a second release, elsewhere, byte for byte; and
#             a rehearsal of the README's steps for the next release
#
# The linux, sanitize, windows and aarch64 legs are the CMake workflow presets of the
# same names (CMakePresets.json); this script adds what presets cannot do:
# installing the Debian packages a leg needs when missing (as root).  Without
# root, a leg whose tools are missing is skipped with a line saying so; under
# CI (CI=true) nothing is skipped, and a missing tool fails the run.
#
# usage: tests/run-all.sh [LEG...]     (default: every leg)
# Build trees go under build-test/; the package leg makes the release in
# build-release/ and dist/.
set -uo pipefail

cd "$(dirname "$0")/.." || exit 2
src=$PWD
out=$src/build-test
all_legs=(linux sanitize analyze windows aarch64 package)
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=("${all_legs[@]}")
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL

say() { printf '\n=== %s\n' "$*"; }

# A leg returns 0 when it passes, $skip when it is skipped, and any other
# status when it fails.
skip=77

# ensure LEG PACKAGE...: installs the missing packages.  Returns 0 when all
# are there, $skip when the leg must be skipped, 1 on failure.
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
		return $skip
	fi
	echo "leg $leg: installing ${missing[*]}"
	if [ $apt_updated = 0 ]; then
		apt-get update -qq || return 1
		apt_updated=1
	fi
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
}

leg_linux() {
	ensure linux cmake g++ libgtest-dev mandoc || return
	cmake --workflow --preset linux
}

leg_sanitize() {
	ensure sanitize cmake clang libclang-rt-dev libgtest-dev || return
	cmake --workflow --preset sanitize
}

leg_analyze() {
	ensure analyze cmake g++ libgtest-dev clang-tidy cppcheck || return
	local db=$out/analyze
	cmake -S "$src" -B "$db" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || return
	local sources=(square-sum-windows.cpp tests/count_test.cpp tests/process_test.cpp)
	echo "clang-tidy: ${sources[*]}"
	# The checks are in .clang-tidy, where editors find them too.
	clang-tidy -p "$db" --quiet "${sources[@]}" 2>/dev/null || return
	echo "cppcheck: ${sources[*]} tests/fuzz_count.cpp"
	cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
		--error-exitcode=1 --inline-suppr --quiet -I . "${sources[@]}" tests/fuzz_count.cpp
}

leg_aarch64() {
	ensure aarch64 cmake g++-aarch64-linux-gnu qemu-user || return
	cmake --workflow --preset aarch64
}

leg_windows() {
	ensure windows cmake g++-mingw-w64-x86-64 wine wine64 || return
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

# check_copyright FILE: the copyright and licence in Debian's copyright file
# FILE are LICENSE's, word for word (lintian checks the file's format).
check_copyright() {
	local file=$1 text
	grep -qxF "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$file" ||
		{ echo "$file: not LICENSE's copyright line"; return 1; }
	# The licence paragraph: lines indented by one space, " ." for an empty one.
	text=$(awk '/^License: MIT$/ { inside = 1; next }
		inside && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next }
		{ inside = 0 }' "$file")
	if [ "$text" != "$(licence_text LICENSE)" ]; then
		echo "$file: the licence text is not LICENSE's:"
		diff <(licence_text LICENSE) <(printf '%s\n' "$text")
		return 1
	fi
	echo "$file: LICENSE's copyright and text"
}

# released_headings FILE: the headings of FILE's released sections, newest
# first, as "VERSION DATE".
released_headings() {
	sed -n 's/^## \[\{0,1\}\([0-9][^] ]*\)\]\{0,1\} - \([0-9-]*\) *$/\1 \2/p' "$1"
}

# check_changelog FILE VERSION: the Debian changelog FILE has an entry for
# each released section of CHANGELOG.md, the newest VERSION, of its date
# (lintian checks the format and that each entry is later than the one below).
check_changelog() {
	local file=$1 version=$2 headings want got entries
	headings=$(released_headings CHANGELOG.md)
	entries=$(dpkg-parsechangelog -l "$file" --format rfc822 --all | grep -c '^Version:')
	want=$(head -n1 <<<"$headings")
	got="$(dpkg-parsechangelog -l "$file" -S Version) $(date -u -d "@$(dpkg-parsechangelog -l "$file" -S Timestamp)" +%F)"
	if [ "$got" = "$want" ] && [ "${want%% *}" = "$version" ] &&
		[ "$entries" = "$(wc -l <<<"$headings")" ]; then
		echo "$file: the newest entry $got, $(wc -l <<<"$headings") in all, as in CHANGELOG.md"
		return 0
	fi
	echo "$file: want the newest entry '$want' of $(wc -l <<<"$headings"); got '$got' of $entries"
	return 1
}

# installed NAME: the Debian package NAME is installed here (and not merely
# known, as "not-installed" or "config-files").
installed() {
	dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# check_deb DEB: checks the package with lintian and its dependencies;
# installs it, tries the installed program, its manual page and its documents;
# removes the package (whatever happened) and checks that nothing is left.
check_deb() {
	local deb=$1 name file files left=0 doc report depends
	name=$(dpkg-deb --field "$deb" Package) || return
	dpkg-deb --field "$deb" Package Version Architecture Depends
	echo "lintian $deb:"
	report=$(lintian --fail-on error,warning --display-info --pedantic "$deb" 2>&1) ||
		{ printf '%s\n' "$report"; echo "lintian: errors or warnings"; return 1; }
	printf '%s\n' "$report"
	grep -q 'hardening-' <<<"$report" && { echo "lintian: the program lacks some hardening"; return 1; }
	echo "lintian: no error, no warning, no hardening tag"
	# A dynamically linked program, with the libraries dpkg-shlibdeps found.
	depends=$(dpkg-deb --field "$deb" Depends)
	for file in libc6 libstdc++6; do
		[[ ", $depends," == *", $file "[\(,]* ]] || { echo "$deb: does not depend on $file"; return 1; }
	done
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
		[ "$(man -w square-sum-windows)" = /usr/share/man/man1/square-sum-windows.1.gz ] ||
			{ echo "man -w does not find the compressed page"; exit 1; }
		man -P cat square-sum-windows 2>/dev/null | grep -q 'cannot read the input' ||
			{ echo "man square-sum-windows does not show the page"; exit 1; }
		zcat /usr/share/man/man1/square-sum-windows.1.gz | cmp -s - square-sum-windows.1 ||
			{ echo "the installed manual page is not square-sum-windows.1"; exit 1; }
		echo "man square-sum-windows: the manual page"
		check_copyright "$doc/copyright" || exit
		zcat "$doc/changelog.gz" >"$work/changelog" &&
			check_changelog "$work/changelog" "$(dpkg-deb --field "$deb" Version)" || exit
		cmp -s "$doc/README.md" README.md || { echo "no README.md in $doc"; exit 1; }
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

# check_portable TGZ WHEN: the portable archive holds, under one folder, the
# static PIE for the archive's architecture, the manual page (gzip -9n),
# README.md, CHANGELOG.md and LICENSE as they are, every entry timed WHEN.
# The program answers the worked examples with nothing from the system: on
# x86-64 alone in an empty root, on aarch64 under qemu-aarch64 given no
# library path.
check_portable() {
	local tgz=$1 when=$2 top arch machine want file times dir bad=0
	top=$(basename "$tgz" .tar.gz)
	arch=${top##*-linux-}
	case $arch in
	x86_64) machine='Advanced Micro Devices X86-64' ;;
	aarch64) machine=AArch64 ;;
	*) echo "$tgz: no architecture known by the name '$arch'"; return 1 ;;
	esac
	want=$(printf '%s\n' "$top/bin/square-sum-windows" "$top/share/man/man1/square-sum-windows.1.gz" \
		"$top/share/doc/square-sum-windows/"{CHANGELOG.md,LICENSE,README.md} | sort)
	[ "$(tar -tzf "$tgz" | grep -v '/$' | sort)" = "$want" ] ||
		{ echo "$tgz: want exactly these files:"; echo "$want"; echo "got:"; tar -tzf "$tgz"; return 1; }
	times=$(TZ=UTC tar --full-time -tvzf "$tgz" | awk '{ print $4, $5 }' | sort -u)
	[ "$times" = "$(date -u -d "@$when" '+%F %T')" ] || { echo "$tgz: entries timed $times, not @$when"; return 1; }
	dir=$work/$arch
	mkdir -p "$dir" && tar -xzf "$tgz" -C "$dir" || return
	for file in CHANGELOG.md LICENSE README.md; do
		cmp "$dir/$top/share/doc/square-sum-windows/$file" "$file" || bad=1
	done
	check_gzip_n "$dir/$top/share/man/man1/square-sum-windows.1.gz" &&
		zcat "$dir/$top/share/man/man1/square-sum-windows.1.gz" | cmp - square-sum-windows.1 || bad=1
	file=$dir/$top/bin/square-sum-windows
	readelf -h "$file" | grep -q "Machine: *$machine\$" || { echo "$file: not built for $arch"; bad=1; }
	bash tests/check-static-pie.sh readelf "$file" || bad=1
	[ $bad = 0 ] || return 1
	echo "$(basename "$tgz"): the $arch static PIE, its manual page (gzip -9n), README.md, CHANGELOG.md, LICENSE"
	if [ "$arch" = aarch64 ]; then
		run_examples qemu-aarch64 "$file"
	else
		# Nothing but the program in the root it runs in.
		mkdir "$dir/root" && cp "$file" "$dir/root/" &&
			echo "in a root holding nothing else: $(ls -A "$dir/root")" &&
			run_examples chroot "$dir/root" /square-sum-windows
	fi
}

# check_zip ZIP VERSION: unpacked, the archive holds the .exe beside the
# README, CHANGELOG.md and LICENSE; the .exe carries VERSION and answers the
# worked examples under Wine.
check_zip() {
	local zip=$1 version=$2 dir=$work/zip exe here file status
	mkdir -p "$dir" && (cd "$dir" && cmake -E tar xf "$zip") || return
	exe=$(find "$dir" -name square-sum-windows.exe)
	here=$(dirname "${exe:-$dir/none}")
	for file in README.md CHANGELOG.md LICENSE; do
		if [ -z "$exe" ] || ! cmp -s "$here/$file" "$file"; then
			echo "$zip: want square-sum-windows.exe and this tree's $file side by side"
			return 1
		fi
	done
	echo "$(basename "$zip"): square-sum-windows.exe beside README.md, CHANGELOG.md and LICENSE"
	bash tests/check-windows-exe.sh x86_64-w64-mingw32-objdump "$exe" "$version" || return
	(
		export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
		bash tests/wine-server.sh start
		run_examples --crlf wine "$exe"
		status=$?
		bash tests/wine-server.sh stop
		exit $status
	)
}

# check_source TGZ VERSION: the source release holds exactly the files git
# tracks, under square-sum-windows-VERSION/.  Unpacked on its own, the
# README's build command builds a program that answers 1; then the plain
# CMake path, without GoogleTest, configures, builds and passes its tests,
# the case table among them.
check_source() {
	local tgz=$1 top=square-sum-windows-$2 dir=$work/source command log
	[ "$(tar -tzf "$tgz" | sort)" = "$(git ls-files | sed "s|^|$top/|" | sort)" ] ||
		{ echo "$tgz: not the files git tracks:"; diff <(git ls-files | sed "s|^|$top/|" | sort) <(tar -tzf "$tgz" | sort); return 1; }
	echo "$(basename "$tgz"): the $(git ls-files | wc -l) files git tracks, under $top/"
	mkdir -p "$dir" && tar -xzf "$tgz" -C "$dir" || return
	command=$(sed -n '/^Build, then run/,/^    /{s/^    //p}' README.md)
	echo "the README's build command: $command"
	[ "$(cd "$dir/$top" && bash -c "$command" 2>&1 | tail -c 1)" = 1 ] ||
		{ echo "the README's build command does not print 1 in the source release"; return 1; }
	log=$work/source.log
	(cd "$dir/$top" && cmake -S . -B plain -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON &&
		cmake --build plain && ctest --test-dir plain --output-on-failure) >"$log" 2>&1 ||
		{ cat "$log"; echo "cmake, build and ctest fail in the source release"; return 1; }
	grep 'GoogleTest not found' "$log" && grep -E 'tests? passed|Test +#.*case\.example-10-2 .*Passed' "$log"
}

leg_package() {
	ensure package cmake g++ git dpkg-dev man-db lintian zip g++-mingw-w64-x86-64 wine wine64 \
		g++-aarch64-linux-gnu qemu-user || return
	if [ "$(id -u)" != 0 ]; then
		[ "${CI:-}" = true ] && { echo "leg package: installing the .deb needs root" >&2; return 1; }
		echo "SKIPPED leg package: installing the .deb needs root"
		return $skip
	fi
	# The source release is made of the files git tracks, and the checks
	# compare against them.
	if ! git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
		[ "${CI:-}" = true ] && { echo "leg package: the release needs a git checkout" >&2; return 1; }
		echo "SKIPPED leg package: the release needs a git checkout (the source release is the files git tracks)"
		return $skip
	fi
	cmake -P cmake/release.cmake || return
	local dist=$src/dist version deb when status
	deb=$(echo "$dist"/square-sum-windows_*_amd64.deb) && version=$(dpkg-deb --field "$deb" Version) || return
	ls -l "$dist" | awk 'NR > 1 { print $5, $NF }'
	(cd "$dist" && sha256sum -c ./*.sha256) || return
	work=$(mktemp -d)
	# The release's time: that of the newest entry of the .deb's changelog.
	dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/square-sum-windows/changelog.gz |
		zcat >"$work/release-changelog" && when=$(dpkg-parsechangelog -l "$work/release-changelog" -S Timestamp)
	check_deb "$deb" &&
		check_portable "$dist/square-sum-windows-$version-linux-x86_64.tar.gz" "$when" &&
		check_portable "$dist/square-sum-windows-$version-linux-aarch64.tar.gz" "$when" &&
		check_zip "$dist/square-sum-windows-$version-win64.zip" "$version" &&
		check_source "$dist/square-sum-windows-$version.tar.gz" "$version" &&
		bash tests/check-reproducible.sh "$src" &&
		bash tests/rehearse-release.sh "$src"
	status=$?
	rm -rf "$work"
	return $status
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
	"$skip") skipped+=("$leg") ;;
	*) failed+=("$leg") ;;
	esac
done

say "summary"
echo "passed: ${passed[*]:-none}; failed: ${failed[*]:-none}; skipped: ${skipped[*]:-none}"
echo "legs: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
[ ${#failed[@]} -eq 0 ]
